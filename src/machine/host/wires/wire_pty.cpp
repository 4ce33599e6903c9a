// A new pseudo-terminal as a wire; another program attaches to its slave, whose path name()
// gives.
//
// Hang-ups. A master whose slave was opened and then closed reads EIO and polls POLLHUP for as
// long as nobody has the slave open. That state is "lost": the idle wait does not watch the
// master (it would wake at once, for ever), and reads and writes move nothing. The master has
// no event for a new peer, so the slave's path is watched for opens (inotify IN_OPEN), with a
// look now and then besides; then tend() polls the master once without waiting: a new peer
// clears POLLHUP, a new connection begins and the wire carries bytes again. Before the first
// peer the master is simply quiet: no POLLHUP, and what the program writes waits in the pty
// (up to its buffer) for the peer.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "machine/host/wires/wire_fd.h"

namespace {

// How long bytes written to the master may take to show in the slave's input.
constexpr int64_t IN_FLIGHT_MS = 50;

class PtyWire : public FdWire {
 public:
  PtyWire(int fd, std::string slave) : FdWire(fd, false), slave_(std::move(slave)) {}
  ~PtyWire() override { stop_watching(); }

  std::string name() const override { return slave_; }
  std::string peer() const override { return slave_; }
  // While lost, the master is kept (the slave's path stays the same) but not watched.
  int fd() const override { return lost_ ? watch_fd_ : fd_; }
  int next_tend_ms() const override { return lost_ ? look_.ms_left() : -1; }

  void tend() override {
    if (!lost_) return;
    bool opened = false;
    char events[1024];
    while (watch_fd_ >= 0 && ::read(watch_fd_, events, sizeof events) > 0) opened = true;
    if (!opened && !look_.due()) return;
    look_.set_in(watch_fd_ >= 0 ? WIRE_WATCHED_LOOK_INTERVAL_MS : WIRE_LOOK_INTERVAL_MS);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP) != 0) return;
    stop_watching();
    lost_ = false;
    ++connection_;
    had_peer_ = true;
    look_.clear();
  }

  size_t read(uint8_t* buffer, size_t n) override {
    size_t got = FdWire::read(buffer, n);
    if (got > 0) had_peer_ = true;
    return got;
  }

  size_t write(const uint8_t* bytes, size_t n) override {
    size_t done = FdWire::write(bytes, n);
    if (done > 0) last_write_ms_ = wire_clock_ms();
    return done;
  }

  // What the master wrote waits in the slave's input until the peer reads it, and closing
  // the master throws it away: count it from the slave's side (for the drain at close only:
  // our own open and close of the slave would look like a peer that left). The kernel moves
  // written bytes there a moment later, so a write just made counts as waiting. Without a
  // peer seen, nobody is there to take it; a peer that holds the slave exclusively keeps us
  // out.
  size_t unsent() const override {
    if (lost_ || !had_peer_) return 0;
    int slave = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int waiting = 0;
    if (slave < 0 || ioctl(slave, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    if (slave >= 0) close(slave);
    if (waiting == 0 && wire_clock_ms() - last_write_ms_ < IN_FLIGHT_MS) waiting = 1;
    return static_cast<size_t>(waiting);
  }

 protected:
  void lose(int /*err*/) override {
    lost_ = true;
    if (watch_fd_ < 0) watch_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ >= 0 && inotify_add_watch(watch_fd_, slave_.c_str(), IN_OPEN) < 0) {
      stop_watching();
    }
    look_.set_in(watch_fd_ >= 0 ? WIRE_WATCHED_LOOK_INTERVAL_MS : WIRE_LOOK_INTERVAL_MS);
  }

 private:
  void stop_watching() {
    if (watch_fd_ >= 0) close(watch_fd_);
    watch_fd_ = -1;
  }

  std::string slave_;
  RetryTimer look_;
  int watch_fd_ = -1;      // inotify on the slave's path while lost
  bool had_peer_ = false;  // a peer has written, or came after a hang-up
  int64_t last_write_ms_ = INT64_MIN / 2;
};

}  // namespace

std::unique_ptr<Wire> open_pty_wire(std::string* why) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *why = wire_error("pty", errno);
    return nullptr;
  }
  char slave[128];
  termios t;
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, slave, sizeof slave) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 || tcgetattr(fd, &t) != 0) {
    *why = wire_error("pty", errno);
    close(fd);
    return nullptr;
  }
  // Settings made on the master are the slave's: raw, so bytes pass unchanged both ways until
  // the peer sets its own.
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return std::make_unique<PtyWire>(fd, slave);
}
