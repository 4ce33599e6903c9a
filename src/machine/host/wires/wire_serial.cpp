// A serial device as a wire: opened exclusively (UUCP lock file, TIOCEXCL, flock) so that no
// other terminal program can share it, raw 8N1, and speed, DTR, RTS, break and CTS on the
// real lines.
//
// When the device goes away (EIO, end of file on a hung-up tty: a USB adapter pulled, the
// far end of a pty closed) it is closed and its lock given up, and the wire waits for the
// same path to come back (PathWatch), then opens it again the same way and sets the speed,
// lines and break the program last asked for. A path that does not exist when the line is
// opened is waited for in the same way; one that exists but cannot be opened fails the open.
// A pseudo-terminal named by its own path (/dev/pts/N) is the exception: its number goes to
// the next terminal opened anywhere, so once it closes the wire is gone for good.
//
// A path that is a link (socat's, udev's /dev/serial/by-id names) is opened again only through
// a link made again: the one it was lost through may point at a number the system has given
// to someone else's terminal since (socat killed, its pty's number taken by a new shell). And
// no terminal that is a session's controlling terminal is ever opened: the open is refused,
// and when one turns up where a lost device was, that is told once.
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

#include "machine/host/wires/wire_fd.h"
#include "machine/messages/messages.h"

namespace {

speed_t speed_constant(long bps) {
  static const struct {
    long bps;
    speed_t code;
  } table[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& row : table) {
    if (row.bps == bps) return row.code;
  }
  return B0;
}

// The link a path is, if it is one (dangling or not): a new one made in its place differs.
struct LinkIdentity {
  bool is_link = false;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec changed{};
  bool same(const LinkIdentity& o) const {
    return is_link && o.is_link && dev == o.dev && ino == o.ino &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

LinkIdentity link_identity(const std::string& path) {
  struct stat st;
  LinkIdentity id;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return id;
  id.is_link = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.changed = st.st_ctim;
  return id;
}

// Whether the path names an entry of a devpts file system itself (not a link to one).
bool in_devpts(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statfs fs;
  return statfs(dir.c_str(), &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
}

class SerialWire : public FdWire {
 public:
  SerialWire(std::string path, const WireOptions& options)
      : FdWire(-1, false),
        path_(std::move(path)),
        options_(options),
        pty_slave_(in_devpts(path_)) {}

  // Opens the device, or starts waiting for it when it is not there; false with *why when it
  // exists but cannot be opened. A link that leads nowhere now is waited for until it is made
  // again: where it pointed may be anyone's by then.
  bool start(std::string* why) {
    SerialOpenFailure failure;
    link_ = link_identity(path_);
    fd_ = open_serial_device(path_, options_.rts_cts, &saved_, &lock_path_, why, &failure);
    if (fd_ >= 0) return true;
    if (failure != SerialOpenFailure::ABSENT || pty_slave_) return false;
    connection_ = 0;
    lost_ = true;
    watch_.start(path_);
    return true;
  }

  void set_notice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

  ~SerialWire() override {
    if (fd_ >= 0) {
      // The owner has drained what the peer would take (unsent()); what is left would hold
      // close() until the tty's closing wait runs out. A flush of a pty would also throw away
      // bytes its other end has not read yet, hence only when something is left.
      int queued = 0;
      if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) tcflush(fd_, TCOFLUSH);
      tcsetattr(fd_, TCSANOW, &saved_);
    }
    close_device();
  }

  std::string peer() const override { return path_; }
  bool gone() const override { return gone_; }
  std::string lost_reason() const override {
    if (!lost_) return "";
    return gone_ ? HOST_TEXT("擬似端末が閉じられました")
                 : HOST_FORMAT("%s を待っています", path_.c_str());
  }
  int fd() const override { return lost_ ? watch_.fd() : fd_; }
  int next_tend_ms() const override { return lost_ ? watch_.ms_left() : -1; }

  void tend() override {
    if (!lost_ || !watch_.due()) return;
    LinkIdentity link = link_identity(path_);
    if (link_.same(link)) return;  // the old link: only a new one is followed
    std::string why;
    SerialOpenFailure failure;
    int fd = open_serial_device(path_, options_.rts_cts, &saved_, &lock_path_, &why, &failure);
    if (failure == SerialOpenFailure::SESSION_TERMINAL) {
      if (!refusal_told_ && notice_) notice_(why);
      refusal_told_ = true;
    }
    if (fd < 0) return;  // not there yet, or not usable yet (udev sets its mode late)
    link_ = link;
    refusal_told_ = false;
    watch_.stop();
    fd_ = fd;
    lost_ = false;
    ++connection_;
    apply_settings();
  }

  void set_speed(long bps) override {
    if (bps <= 0) return;
    speed_ = bps;
    if (!lost_) apply_speed();
  }

  void set_format_8n1() override {
    format_8n1_ = true;
    if (!lost_) apply_format();
  }

  void set_modem_lines(bool dtr, bool rts) override {
    lines_set_ = true;
    dtr_ = dtr;
    rts_ = rts;
    if (!lost_) apply_lines();
  }

  void set_break(bool on) override {
    break_ = on;
    if (!lost_) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
  }

  // A device that cannot report CTS counts as clear to send.
  bool cts() override {
    int bits = 0;
    if (lost_ || ioctl(fd_, TIOCMGET, &bits) != 0) return true;
    return (bits & TIOCM_CTS) != 0;
  }

 protected:
  void lose(int /*err*/) override {
    close_device();
    lost_ = true;
    gone_ = pty_slave_;
    if (!gone_) watch_.start(path_);
  }

 private:
  void close_device() {
    close_fd();
    if (!lock_path_.empty()) unlink(lock_path_.c_str());
    lock_path_.clear();
  }

  void apply_speed() {
    speed_t code = speed_constant(speed_);
    if (code == B0) {
      set_custom_speed(fd_, speed_);
      return;
    }
    termios t;
    if (tcgetattr(fd_, &t) != 0) return;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    tcsetattr(fd_, TCSANOW, &t);
  }

  void apply_format() {
    termios t;
    if (tcgetattr(fd_, &t) != 0) return;
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8;
    tcsetattr(fd_, TCSANOW, &t);
  }

  void apply_lines() {
    int on = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
    int off = (dtr_ ? 0 : TIOCM_DTR) | (rts_ ? 0 : TIOCM_RTS);
    if (on != 0) ioctl(fd_, TIOCMBIS, &on);
    if (off != 0) ioctl(fd_, TIOCMBIC, &off);
  }

  // What the program set before the device went away, on the device that came back.
  void apply_settings() {
    if (format_8n1_) apply_format();
    if (speed_ > 0) apply_speed();
    if (lines_set_) apply_lines();
    if (break_) ioctl(fd_, TIOCSBRK);
  }

  std::string path_;
  WireOptions options_;
  bool pty_slave_;
  LinkIdentity link_;  // the link the device was opened (or first looked for) through
  std::function<void(const std::string&)> notice_;
  bool refusal_told_ = false;
  bool gone_ = false;
  termios saved_{};
  std::string lock_path_;
  PathWatch watch_;
  long speed_ = 0;
  bool format_8n1_ = false;
  bool lines_set_ = false, dtr_ = false, rts_ = false;
  bool break_ = false;
};

}  // namespace

std::unique_ptr<Wire> open_serial_wire(const std::string& path, const WireOptions& options,
                                       std::string* why) {
  auto wire = std::make_unique<SerialWire>(path, options);
  if (!wire->start(why)) return nullptr;
  return wire;
}

bool set_serial_wire_notice(Wire& wire, std::function<void(const std::string&)> notice) {
  auto* serial = dynamic_cast<SerialWire*>(&wire);
  if (serial == nullptr) return false;
  serial->set_notice(std::move(notice));
  return true;
}
