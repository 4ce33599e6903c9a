// TCP wires: "tcp:HOST:PORT" connects out; "listen:[HOST:]PORT" waits for one connection
// (on 127.0.0.1 unless a host is given) and takes it when it arrives, so the program runs on
// meanwhile: until then the line reads nothing and takes nothing.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "machine/host/wire_fd.h"

namespace {

constexpr int CONNECT_TIMEOUT_MS = 10000;

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits for a non-blocking connect; 0 or the errno it failed with.
int finish_connect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, CONNECT_TIMEOUT_MS);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ETIMEDOUT;
  if (r < 0) return errno;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

std::string address_text(const sockaddr* a, socklen_t len) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(a, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0) {
    return "";
  }
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + port;
}

addrinfo* resolve(const std::string& host, const std::string& port, bool passive,
                  const std::string& what, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* list = nullptr;
  int r = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (r != 0) {
    *why = what + ": " + gai_strerror(r);
    return nullptr;
  }
  return list;
}

class ListenWire : public FdWire {
 public:
  ListenWire(int listen_fd, std::string address)
      : FdWire(-1, true), listen_fd_(listen_fd), address_(std::move(address)) {}
  ~ListenWire() override {
    if (listen_fd_ >= 0) close(listen_fd_);
  }

  std::string name() const override { return address_; }
  int fd() const override {
    if (lost_) return -1;
    return fd_ >= 0 ? fd_ : listen_fd_;
  }
  size_t read(uint8_t* buffer, size_t n) override {
    take_connection();
    return FdWire::read(buffer, n);
  }
  size_t write(const uint8_t* bytes, size_t n) override {
    take_connection();
    return FdWire::write(bytes, n);
  }

 private:
  void take_connection() {
    if (fd_ >= 0 || listen_fd_ < 0) return;
    int c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    set_nodelay(c);
    fd_ = c;
    close(listen_fd_);  // one connection only
    listen_fd_ = -1;
  }

  int listen_fd_;
  std::string address_;
};

}  // namespace

std::unique_ptr<Wire> open_tcp_wire(const std::string& address, std::string* why) {
  std::string host, port;
  if (!split_host_port(address, false, &host, &port)) {
    *why = "tcp:" + address + ": expected tcp:HOST:PORT";
    return nullptr;
  }
  std::string what = "tcp:" + address;
  addrinfo* list = resolve(host, port, false, what, why);
  if (list == nullptr) return nullptr;
  int err = ECONNREFUSED;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) err = finish_connect(fd);
    if (err == 0) {
      freeaddrinfo(list);
      set_nodelay(fd);
      return std::make_unique<FdWire>(fd, true);
    }
    close(fd);
  }
  freeaddrinfo(list);
  *why = wire_error(what, err);
  return nullptr;
}

std::unique_ptr<Wire> open_listen_wire(const std::string& address, std::string* why) {
  std::string host, port;
  if (!split_host_port(address, true, &host, &port)) {
    *why = "listen:" + address + ": expected listen:[HOST:]PORT";
    return nullptr;
  }
  if (host.empty()) host = "127.0.0.1";
  std::string what = "listen:" + address;
  addrinfo* list = resolve(host, port, true, what, why);
  if (list == nullptr) return nullptr;
  int err = EADDRNOTAVAIL;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
      freeaddrinfo(list);
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      return std::make_unique<ListenWire>(fd,
                                          address_text(reinterpret_cast<sockaddr*>(&bound), len));
    }
    err = errno;
    close(fd);
  }
  freeaddrinfo(list);
  *why = wire_error(what, err);
  return nullptr;
}
