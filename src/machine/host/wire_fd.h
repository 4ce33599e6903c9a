// Host wires built on one file descriptor, and the openers of each wire form. Shared by the
// wire_*.cpp files only; the rest of the machine sees wire.h.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "machine/wire.h"

// A non-blocking descriptor as a wire. EOF and errors that mean the other end is gone
// (EIO, ECONNRESET, EPIPE, ENXIO, ...) make it lost; from then on it reads and writes nothing
// and leaves the idle wait's poll(), where a dead descriptor would report POLLHUP for ever.
class FdWire : public Wire {
 public:
  // Takes ownership of fd; `is_socket` writes with send(MSG_NOSIGNAL) so a closed peer
  // gives EPIPE rather than SIGPIPE.
  FdWire(int fd, bool is_socket);
  ~FdWire() override;
  FdWire(const FdWire&) = delete;
  FdWire& operator=(const FdWire&) = delete;

  size_t read(uint8_t* buffer, size_t n) override;
  size_t write(const uint8_t* bytes, size_t n) override;
  bool lost() const override { return lost_; }
  int fd() const override { return lost_ ? -1 : fd_; }

 protected:
  // The raw calls: >0 bytes moved, 0 nothing now, -1 the errno in *err says why.
  ssize_t raw_read(uint8_t* buffer, size_t n, int* err);
  ssize_t raw_write(const uint8_t* bytes, size_t n, int* err);
  // Closes the descriptor now (subclasses that must act after it is closed).
  void close_fd();

  int fd_;
  bool is_socket_;
  mutable bool lost_ = false;  // a pty may find a new peer from a const lost()
};

// "why" texts name the wire and the host's reason.
std::string wire_error(const std::string& what, int err);

std::unique_ptr<Wire> open_serial_wire(const std::string& path, std::string* why);
std::unique_ptr<Wire> open_pty_wire(std::string* why);
std::unique_ptr<Wire> open_tcp_wire(const std::string& address, std::string* why);
std::unique_ptr<Wire> open_listen_wire(const std::string& address, std::string* why);
std::unique_ptr<Wire> open_exec_wire(const std::string& command, std::string* why);
// "telnet:HOST:PORT", and with `com_port` "rfc2217:HOST:PORT" (wire_telnet.cpp).
std::unique_ptr<Wire> open_telnet_wire(const std::string& address, bool com_port, std::string* why);

// Splits "HOST:PORT" ("[v6]:PORT" too); `port_only_ok` accepts a bare "PORT" with host "".
bool split_host_port(const std::string& text, bool port_only_ok, std::string* host,
                     std::string* port);

// termios2 speeds the Bxxx constants do not cover (wire_serial_speed.cpp).
bool set_custom_speed(int fd, long bits_per_second);
