// open_host_wire: which wire a KORIMENA_LINEn value names, and the descriptor wire they share.
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "machine/host/wires/wire_fd.h"
#include "machine/messages/messages.h"

namespace {

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Errors after which the descriptor will never move a byte again.
bool means_gone(int err) {
  return err != EAGAIN && err != EWOULDBLOCK && err != EINTR;
}

}  // namespace

int64_t wire_clock_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int RetryTimer::ms_left() const {
  if (at_ms_ < 0) return -1;
  int64_t left = at_ms_ - wire_clock_ms();
  return left < 0 ? 0 : static_cast<int>(left);
}

FdWire::FdWire(int fd, bool is_socket) : fd_(fd), is_socket_(is_socket) {}

FdWire::~FdWire() {
  close_fd();
}

void FdWire::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ssize_t FdWire::raw_read(uint8_t* buffer, size_t n, int* err) {
  ssize_t r = ::read(fd_, buffer, n);
  if (r < 0) {
    *err = errno;
    return means_gone(*err) ? -1 : 0;
  }
  if (r == 0) {
    *err = 0;  // end of file
    return -1;
  }
  return r;
}

ssize_t FdWire::raw_write(const uint8_t* bytes, size_t n, int* err) {
  ssize_t r = is_socket_ ? ::send(fd_, bytes, n, MSG_NOSIGNAL) : ::write(fd_, bytes, n);
  if (r < 0) {
    *err = errno;
    return means_gone(*err) ? -1 : 0;
  }
  return r;
}

void FdWire::lose(int /*err*/) {
  lost_ = true;
}

size_t FdWire::read(uint8_t* buffer, size_t n) {
  if (lost_ || fd_ < 0 || n == 0) return 0;
  int err = 0;
  ssize_t r = raw_read(buffer, n, &err);
  if (r < 0) lose(err);
  return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t FdWire::write(const uint8_t* bytes, size_t n) {
  if (lost_ || fd_ < 0 || n == 0) return 0;
  int err = 0;
  ssize_t r = raw_write(bytes, n, &err);
  if (r < 0) lose(err);
  return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t FdWire::unsent() const {
  int queued = 0;
  if (lost_ || fd_ < 0 || ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

std::string wire_error(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

bool split_host_port(const std::string& text, bool port_only_ok, std::string* host,
                     std::string* port) {
  size_t colon;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    *host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) {
      if (!port_only_ok) return false;
      *host = "";
      colon = static_cast<size_t>(-1);
    } else {
      *host = text.substr(0, colon);
    }
  }
  *port = text.substr(colon + 1);
  if (port->empty() || port->size() > 5) return false;
  for (char c : *port) {
    if (c < '0' || c > '9') return false;
  }
  return std::stol(*port) <= 65535 && (port_only_ok || !host->empty());
}

std::unique_ptr<Wire> open_host_wire(const std::string& wire_spec, const WireOptions& options,
                                     std::string* why) {
  if (wire_spec == "pty") return open_pty_wire(why);
  if (starts_with(wire_spec, "tcp:")) return open_tcp_wire(wire_spec.substr(4), why);
  if (starts_with(wire_spec, "listen:")) return open_listen_wire(wire_spec.substr(7), why);
  if (starts_with(wire_spec, "exec:")) return open_exec_wire(wire_spec.substr(5), why);
  if (starts_with(wire_spec, "telnet:")) return open_telnet_wire(wire_spec.substr(7), false, why);
  if (starts_with(wire_spec, "rfc2217:")) return open_telnet_wire(wire_spec.substr(8), true, why);
  if (wire_spec.find('/') != std::string::npos) return open_serial_wire(wire_spec, options, why);
  // Like every other reason, it starts with the wire's name.
  *why = wire_spec.empty() ? HOST_TEXT("回線の指定が空です")
                           : HOST_FORMAT("%s: 知らない回線の指定です", wire_spec.c_str());
  *why += HOST_TEXT(" (デバイスのパス、pty、tcp:、listen:、exec:、telnet:、rfc2217: のどれか)");
  return nullptr;
}
