// A new pseudo-terminal as a wire; another program attaches to its slave, whose path name()
// gives.
//
// Hang-ups. A master whose slave was opened and then closed reads EIO and polls POLLHUP for as
// long as nobody has the slave open. That state is "lost": fd() is -1, so the idle wait does
// not watch the master (it would wake at once, for ever), and reads and writes move nothing.
// Each lost() check polls the master once without waiting; the line devices check at every
// pump, so at least at each whole-second wake. A new peer opening the slave clears POLLHUP and
// the wire carries bytes again. Before the first peer the master is simply quiet: no POLLHUP,
// and what the program writes waits in the pty (up to its buffer) for the peer to read.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "machine/host/wire_fd.h"

namespace {

class PtyWire : public FdWire {
 public:
  PtyWire(int fd, std::string slave) : FdWire(fd, false), slave_(std::move(slave)) {}

  std::string name() const override { return slave_; }

  bool lost() const override {
    if (lost_) recheck();
    return lost_;
  }

  size_t read(uint8_t* buffer, size_t n) override {
    if (lost_ && !recheck()) return 0;
    return FdWire::read(buffer, n);
  }

  size_t write(const uint8_t* bytes, size_t n) override {
    if (lost_ && !recheck()) return 0;
    return FdWire::write(bytes, n);
  }

 private:
  // True when a peer holds the slave again.
  bool recheck() const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP) != 0) return false;
    lost_ = false;
    return true;
  }

  std::string slave_;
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
