// Host wires built on one file descriptor, and the openers of each wire form. Shared by the
// wire_*.cpp files only; the rest of the machine sees wire.h.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/pc98/wire.h"

// Milliseconds of the monotonic clock, for the wires' retry timers.
int64_t wire_clock_ms();

// A moment on the monotonic clock at which a lost wire tries again; none when unset.
class RetryTimer {
 public:
  void set_in(int ms) { at_ms_ = wire_clock_ms() + ms; }
  void clear() { at_ms_ = -1; }
  bool due() const { return at_ms_ >= 0 && wire_clock_ms() >= at_ms_; }
  // Milliseconds left (0 when due), or -1 when unset.
  int ms_left() const;

 private:
  int64_t at_ms_ = -1;
};

// While a lost wire waits for something it cannot be told of, it looks this often: at most
// twice a second. Where inotify tells it, it looks only now and then besides, in case it
// was not told (a change it does not watch for).
constexpr int WIRE_LOOK_INTERVAL_MS = 500;
constexpr int WIRE_WATCHED_LOOK_INTERVAL_MS = 5000;

// Watches for a path to appear (again): inotify on the nearest directory of it that exists,
// so a device node or link made there (or its mode changed) wakes the idle wait at once;
// besides, a look every WIRE_WATCHED_LOOK_INTERVAL_MS, or every WIRE_LOOK_INTERVAL_MS when
// there is no watch.
class PathWatch {
 public:
  ~PathWatch() { stop(); }
  void start(const std::string& path);
  void stop();
  // The inotify descriptor, or -1.
  int fd() const { return inotify_fd_; }
  // Whether to look at the path now: something changed where it would appear, or the timer
  // ran out. Takes the events; the timer starts again.
  bool due();
  int ms_left() const { return timer_.ms_left(); }

 private:
  void watch_nearest_directory();
  void set_timer();

  std::string path_;
  int inotify_fd_ = -1;
  int watch_ = -1;
  std::string watched_dir_;
  std::string awaited_name_;  // the entry of watched_dir_ on the way to the path
  RetryTimer timer_;
};

// A non-blocking descriptor as a wire. EOF and errors that mean the other end is gone
// (EIO, ECONNRESET, EPIPE, ENXIO, ...) call lose(): by default the wire is lost from then on,
// reads and writes move nothing, and it leaves the idle wait's poll(), where a dead
// descriptor would report POLLHUP for ever. Wires that come back override lose() and tend().
class FdWire : public Wire {
 public:
  // Takes ownership of fd (-1: none yet); `is_socket` writes with send(MSG_NOSIGNAL) so a
  // closed peer gives EPIPE rather than SIGPIPE.
  FdWire(int fd, bool is_socket);
  ~FdWire() override;
  FdWire(const FdWire&) = delete;
  FdWire& operator=(const FdWire&) = delete;

  size_t read(uint8_t* buffer, size_t n) override;
  size_t write(const uint8_t* bytes, size_t n) override;
  bool lost() const override { return lost_; }
  uint32_t connection() const override { return connection_; }
  int fd() const override { return lost_ ? -1 : fd_; }
  // The host's output queue of the descriptor (TIOCOUTQ; SIOCOUTQ on a socket).
  size_t unsent() const override;

 protected:
  // The raw calls: >0 bytes moved, 0 nothing now, -1 the errno in *err says why (0: EOF).
  ssize_t raw_read(uint8_t* buffer, size_t n, int* err);
  ssize_t raw_write(const uint8_t* bytes, size_t n, int* err);
  // The other end is gone; err is the errno, 0 for end of file.
  virtual void lose(int err);
  // Closes the descriptor now (subclasses that must act after it is closed).
  void close_fd();

  int fd_;
  bool is_socket_;
  bool lost_ = false;
  uint32_t connection_ = 1;
};

// "why" texts name the wire and the host's reason.
std::string wire_error(const std::string& what, int err);

// Why a serial device was not opened: not there at all, someone's controlling terminal (a
// shell's pty: never ours to take), or anything else (permission, in use, not a terminal).
enum class SerialOpenFailure { NONE, ABSENT, SESSION_TERMINAL, OTHER };
// Opens a serial device exclusively (UUCP lock file, flock, TIOCEXCL) in raw mode, with
// RTS/CTS flow control by the host when asked: its descriptor, with the settings it had in
// *saved and the lock file taken in *lock_path; or -1 with *why and *failure set.
int open_serial_device(const std::string& path, bool rts_cts, struct termios* saved,
                       std::string* lock_path, std::string* why, SerialOpenFailure* failure);
std::unique_ptr<Wire> open_serial_wire(const std::string& path, const WireOptions& options,
                                       std::string* why);
// Where a serial wire tells what it refused while it waited (a terminal that came back as
// someone else's); false when `wire` is no serial wire.
bool set_serial_wire_notice(Wire& wire, std::function<void(const std::string&)> notice);
std::unique_ptr<Wire> open_pty_wire(std::string* why);
// A tcp client that reconnects by itself with back-off; the first connect may wait up to 10 s,
// later ones never block. Decorators (telnet:, rfc2217:) wrap what it returns.
std::unique_ptr<Wire> open_tcp_wire(const std::string& address, std::string* why);
std::unique_ptr<Wire> open_listen_wire(const std::string& address, std::string* why);
std::unique_ptr<Wire> open_exec_wire(const std::string& command, std::string* why);
// "telnet:HOST:PORT", and with `com_port` "rfc2217:HOST:PORT" (wire_telnet.cpp).
std::unique_ptr<Wire> open_telnet_wire(const std::string& address, bool com_port, std::string* why);

// Seconds a tcp client waits before its reconnect attempt number `attempt` (0, 1, ...):
// 1, 2, 4, ... up to 30.
int tcp_retry_delay_seconds(int attempt);

// One address a name resolved to, kept so that reconnecting never waits for the resolver.
struct SocketAddress {
  int family, type, protocol;
  sockaddr_storage storage;
  socklen_t length;
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// getaddrinfo() for a stream socket, bounded by the shutdown signals (wire_resolve.cpp): 0
// with the addresses, or getaddrinfo's error. A signal ends the program before it returns
// (or EAI_SYSTEM with errno EINTR, where the machine defers its shutdown).
int resolve_address(const std::string& host, const std::string& port, bool passive,
                    std::vector<SocketAddress>* out);

// Splits "HOST:PORT" ("[v6]:PORT" too); `port_only_ok` accepts a bare "PORT" with host "".
bool split_host_port(const std::string& text, bool port_only_ok, std::string* host,
                     std::string* port);

// termios2 speeds the Bxxx constants do not cover (wire_serial_speed.cpp).
bool set_custom_speed(int fd, long bits_per_second);
