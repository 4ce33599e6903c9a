// TCP wires. "tcp:HOST:PORT" connects out, and when the connection drops it connects again
// by itself after 1, 2, 4 ... up to 30 seconds, with non-blocking connects driven by tend()
// (only the first connect, at open, waits). "listen:[HOST:]PORT" (on 127.0.0.1 unless a host
// is given) takes one connection at a time: it listens until a peer comes, stops listening
// while connected, and listens again on the same address once the peer has left. The program
// runs on meanwhile: until a connection exists the line reads nothing and takes nothing.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "machine/host/wires/wire_fd.h"
#include "machine/messages/messages.h"
#include "machine/pc98/signal_wait.h"

namespace {

constexpr int CONNECT_TIMEOUT_MS = 10000;
constexpr int RETRY_DELAYS_SECONDS[] = {1, 2, 4, 8, 16, 30};

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A peer that does not set TCP_NODELAY (ser2net does not) holds the tail of what it sends
// until we acknowledge its head, and Linux delays that acknowledgement by up to 40 ms: every
// block of a transfer from such a peer would wait that long. Linux leaves quick-ack mode by
// itself, so it is asked for again after each read that brought data.
void ask_quick_ack(int fd) {
#ifdef TCP_QUICKACK
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
  (void)fd;
#endif
}

// 0 when a non-blocking connect has finished well, else the errno it failed with.
int connect_result(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Waits for a non-blocking connect, or a shutdown signal; 0 or the errno it failed with.
int finish_connect(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int r = poll_until_signal(&p, 1, CONNECT_TIMEOUT_MS);
  if (r == 0) return ETIMEDOUT;
  if (r < 0) return errno;
  return connect_result(fd);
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

std::string peer_text(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  return address_text(reinterpret_cast<sockaddr*>(&a), len);
}

bool resolve(const std::string& host, const std::string& port, bool passive,
             const std::string& what, std::vector<SocketAddress>* addresses, std::string* why) {
  int r = resolve_address(host, port, passive, addresses);
  if (r != 0) {
    *why = what + ": " + (r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r));
    return false;
  }
  return true;
}

using Address = SocketAddress;

// A non-blocking socket with its connect begun: the socket (connect_errno 0 when already
// connected, EINPROGRESS while under way), or -1 with connect_errno set.
int begin_connect(const Address& a, int* connect_errno) {
  int fd = socket(a.family, a.type | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
  if (fd < 0) {
    *connect_errno = errno;
    return -1;
  }
  *connect_errno = connect(fd, a.sa(), a.length) == 0 ? 0 : errno;
  if (*connect_errno != 0 && *connect_errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

class TcpWire : public FdWire {
 public:
  TcpWire(int fd, std::string what, std::vector<Address> addresses)
      : FdWire(fd, true), what_(std::move(what)), addresses_(std::move(addresses)) {
    peer_ = peer_text(fd);
  }
  ~TcpWire() override {
    if (connecting_fd_ >= 0) close(connecting_fd_);
  }

  std::string peer() const override { return peer_; }
  std::string lost_reason() const override {
    return lost_ ? HOST_FORMAT("%s に接続し直しています", what_.c_str()) : "";
  }
  size_t read(uint8_t* buffer, size_t n) override {
    size_t got = FdWire::read(buffer, n);
    if (got > 0) ask_quick_ack(fd_);
    return got;
  }
  int fd() const override { return lost_ ? connecting_fd_ : fd_; }
  int next_tend_ms() const override {
    if (!lost_) return -1;
    return connecting_fd_ >= 0 ? connect_deadline_.ms_left() : retry_.ms_left();
  }

  void tend() override {
    if (!lost_) return;
    if (connecting_fd_ >= 0) {
      check_connect();
    } else if (retry_.due()) {
      retry_.clear();
      next_address_ = 0;
      try_next_address();
    }
  }

 protected:
  void lose(int /*err*/) override {
    close_fd();
    lost_ = true;
    attempt_ = 0;
    schedule_retry();
  }

 private:
  void schedule_retry() {
    retry_.set_in(tcp_retry_delay_seconds(attempt_) * 1000);
    ++attempt_;
  }

  // Begins a connect to the next address; after the last one, the next round waits.
  void try_next_address() {
    while (next_address_ < addresses_.size()) {
      int err;
      int fd = begin_connect(addresses_[next_address_++], &err);
      if (fd < 0) continue;
      connecting_fd_ = fd;
      connect_deadline_.set_in(CONNECT_TIMEOUT_MS);
      if (err == 0) connected();
      return;
    }
    schedule_retry();
  }

  void check_connect() {
    pollfd p{connecting_fd_, POLLOUT, 0};
    bool over = poll(&p, 1, 0) > 0;
    if (!over && !connect_deadline_.due()) return;
    if (over && connect_result(connecting_fd_) == 0) {
      connected();
      return;
    }
    close(connecting_fd_);
    connecting_fd_ = -1;
    try_next_address();
  }

  void connected() {
    set_nodelay(connecting_fd_);
    fd_ = connecting_fd_;
    connecting_fd_ = -1;
    connect_deadline_.clear();
    peer_ = peer_text(fd_);
    lost_ = false;
    ++connection_;
  }

  std::string what_;
  std::vector<Address> addresses_;
  std::string peer_;
  size_t next_address_ = 0;
  int connecting_fd_ = -1;
  int attempt_ = 0;
  RetryTimer retry_;
  RetryTimer connect_deadline_;
};

class ListenWire : public FdWire {
 public:
  ListenWire(int listen_fd, const sockaddr_storage& bound, socklen_t bound_length)
      : FdWire(-1, true), listen_fd_(listen_fd), bound_(bound), bound_length_(bound_length) {
    address_ = address_text(reinterpret_cast<const sockaddr*>(&bound_), bound_length_);
    connection_ = 0;
  }
  ~ListenWire() override {
    if (listen_fd_ >= 0) close(listen_fd_);
  }

  std::string name() const override { return address_; }
  std::string peer() const override { return peer_; }
  std::string lost_reason() const override {
    return lost_ ? HOST_FORMAT("%s で接続を待っています", address_.c_str()) : "";
  }
  int fd() const override { return fd_ >= 0 ? fd_ : listen_fd_; }
  int next_tend_ms() const override { return listen_fd_ < 0 && fd_ < 0 ? relisten_.ms_left() : -1; }

  void tend() override {
    if (fd_ >= 0) return;
    if (listen_fd_ < 0 && relisten_.due()) listen_again();
    take_connection();
  }
  size_t read(uint8_t* buffer, size_t n) override {
    take_connection();
    size_t got = FdWire::read(buffer, n);
    if (got > 0) ask_quick_ack(fd_);
    return got;
  }
  size_t write(const uint8_t* bytes, size_t n) override {
    take_connection();
    return FdWire::write(bytes, n);
  }

 protected:
  void lose(int /*err*/) override {
    close_fd();
    lost_ = true;
    listen_again();
  }

 private:
  void take_connection() {
    if (fd_ >= 0 || listen_fd_ < 0) return;
    int c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    set_nodelay(c);
    fd_ = c;
    peer_ = peer_text(c);
    // One peer at a time: others are refused, not left waiting unserved in the backlog.
    close(listen_fd_);
    listen_fd_ = -1;
    lost_ = false;
    ++connection_;
  }

  // The same address again (with listen:0, the port first chosen); when it is taken for the
  // moment, another try later.
  void listen_again() {
    const sockaddr* a = reinterpret_cast<const sockaddr*>(&bound_);
    int fd = socket(a->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd >= 0 && bind(fd, a, bound_length_) == 0 && listen(fd, 1) == 0) {
      listen_fd_ = fd;
      relisten_.clear();
      return;
    }
    if (fd >= 0) close(fd);
    relisten_.set_in(WIRE_LOOK_INTERVAL_MS);
  }

  int listen_fd_;
  sockaddr_storage bound_;
  socklen_t bound_length_;
  std::string address_;
  std::string peer_;
  RetryTimer relisten_;
};

}  // namespace

int tcp_retry_delay_seconds(int attempt) {
  constexpr int count = sizeof RETRY_DELAYS_SECONDS / sizeof RETRY_DELAYS_SECONDS[0];
  if (attempt < 0) attempt = 0;
  return RETRY_DELAYS_SECONDS[attempt < count ? attempt : count - 1];
}

std::unique_ptr<Wire> open_tcp_wire(const std::string& address, std::string* why) {
  std::string host, port;
  if (!split_host_port(address, false, &host, &port)) {
    *why = HOST_FORMAT("%s: 形が違います (%s)", ("tcp:" + address).c_str(), "tcp:HOST:PORT");
    return nullptr;
  }
  std::string what = "tcp:" + address;
  std::vector<Address> addresses;
  if (!resolve(host, port, false, what, &addresses, why)) return nullptr;
  int err = ECONNREFUSED;
  for (const Address& a : addresses) {
    int fd = begin_connect(a, &err);
    if (fd < 0) continue;
    if (err == EINPROGRESS) err = finish_connect(fd);
    if (err == 0) {
      set_nodelay(fd);
      return std::make_unique<TcpWire>(fd, address, addresses);
    }
    close(fd);
    if (err == EINTR) {
      run_shutdown_now();
      break;
    }
  }
  *why = wire_error(what, err);
  return nullptr;
}

std::unique_ptr<Wire> open_listen_wire(const std::string& address, std::string* why) {
  std::string host, port;
  if (!split_host_port(address, true, &host, &port)) {
    *why =
        HOST_FORMAT("%s: 形が違います (%s)", ("listen:" + address).c_str(), "listen:[HOST:]PORT");
    return nullptr;
  }
  if (host.empty()) host = "127.0.0.1";
  std::string what = "listen:" + address;
  std::vector<Address> addresses;
  if (!resolve(host, port, true, what, &addresses, why)) return nullptr;
  int err = EADDRNOTAVAIL;
  for (const Address& a : addresses) {
    int fd = socket(a.family, a.type | SOCK_NONBLOCK | SOCK_CLOEXEC, a.protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a.sa(), a.length) == 0 && listen(fd, 1) == 0) {
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      return std::make_unique<ListenWire>(fd, bound, len);
    }
    err = errno;
    close(fd);
  }
  *why = wire_error(what, err);
  return nullptr;
}
