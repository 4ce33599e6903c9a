// A serial device as a wire: opened exclusively (UUCP lock file, TIOCEXCL, flock) so that no
// other terminal program can share it, raw 8N1, and speed, DTR, RTS, break and CTS on the
// real lines.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "machine/host/wire_fd.h"

namespace {

constexpr const char* LOCK_DIR = "/run/lock";
// What close waits for queued output before it discards the rest.
constexpr long DRAIN_LIMIT_MS = 2000;

// UUCP (HDB) lock: LOCK_DIR/LCK..NAME holds the owner's pid, ten characters and a newline.
// Without a writable lock directory the device is opened without one.
bool take_lock(const std::string& device, std::string* lock_path, std::string* why) {
  lock_path->clear();
  if (access(LOCK_DIR, W_OK) != 0) return true;
  char real[PATH_MAX];
  std::string name = realpath(device.c_str(), real) != nullptr ? real : device;
  name = name.substr(name.rfind('/') + 1);
  std::string path = std::string(LOCK_DIR) + "/LCK.." + name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
      bool ok = ::write(fd, text, static_cast<size_t>(n)) == n;
      close(fd);
      if (!ok) {
        unlink(path.c_str());
        return true;
      }
      *lock_path = path;
      return true;
    }
    if (errno != EEXIST) return true;  // a lock directory we cannot use: go without
    FILE* f = std::fopen(path.c_str(), "r");
    long pid = 0;
    if (f != nullptr) {
      if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
      std::fclose(f);
    }
    if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) {
      *why = device + ": in use (locked by process " + std::to_string(pid) + ", " + path + ")";
      return false;
    }
    unlink(path.c_str());  // stale: its owner is gone
  }
  return true;
}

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

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

class SerialWire : public FdWire {
 public:
  SerialWire(int fd, const termios& saved, std::string lock_path)
      : FdWire(fd, false), saved_(saved), lock_path_(std::move(lock_path)) {}

  ~SerialWire() override {
    if (!lost_) {
      // Let queued output go out, within a bound; a line held by flow control must not keep
      // close (and so the program's exit) waiting.
      long deadline = now_ms() + DRAIN_LIMIT_MS;
      int queued = 0;
      while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && now_ms() < deadline) {
        timespec pause{0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
      }
      // Discard only what the drain could not send: a flush of a pty would also throw away
      // bytes the other end has not read yet.
      if (queued > 0) tcflush(fd_, TCOFLUSH);
      tcsetattr(fd_, TCSANOW, &saved_);
    }
    close_fd();
    if (!lock_path_.empty()) unlink(lock_path_.c_str());
  }

  bool has_modem_lines() const override { return true; }

  void set_speed(long bps) override {
    if (bps <= 0 || lost_) return;
    speed_t code = speed_constant(bps);
    if (code == B0) {
      set_custom_speed(fd_, bps);
      return;
    }
    termios t;
    if (tcgetattr(fd_, &t) != 0) return;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    tcsetattr(fd_, TCSANOW, &t);
  }

  void set_format_8n1() override {
    termios t;
    if (lost_ || tcgetattr(fd_, &t) != 0) return;
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8;
    tcsetattr(fd_, TCSANOW, &t);
  }

  void set_modem_lines(bool dtr, bool rts) override {
    if (lost_) return;
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (on != 0) ioctl(fd_, TIOCMBIS, &on);
    if (off != 0) ioctl(fd_, TIOCMBIC, &off);
  }

  void set_break(bool on) override {
    if (!lost_) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
  }

  // A device that cannot report CTS counts as clear to send.
  bool cts() override {
    int bits = 0;
    if (lost_ || ioctl(fd_, TIOCMGET, &bits) != 0) return true;
    return (bits & TIOCM_CTS) != 0;
  }

 private:
  termios saved_;
  std::string lock_path_;
};

}  // namespace

std::unique_ptr<Wire> open_serial_wire(const std::string& path, std::string* why) {
  std::string lock_path;
  if (!take_lock(path, &lock_path, why)) return nullptr;
  auto fail = [&](const std::string& text, int fd) -> std::unique_ptr<Wire> {
    *why = text;
    if (fd >= 0) close(fd);
    if (!lock_path.empty()) unlink(lock_path.c_str());
    return nullptr;
  };
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(wire_error(path, errno), -1);
  if (!isatty(fd)) return fail(path + ": not a serial device", fd);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    return fail(err == EWOULDBLOCK ? path + ": in use by another program" : wire_error(path, err),
                fd);
  }
  ioctl(fd, TIOCEXCL);
  termios saved;
  if (tcgetattr(fd, &saved) != 0) return fail(wire_error(path, errno), fd);
  termios t = saved;
  cfmakeraw(&t);
  // CLOCAL: a missing carrier neither holds the open nor hangs the line up; the device going
  // away is still seen (EIO or end of file). No hardware or software flow control of the
  // host's own: RTS and CTS belong to the program.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CRTSCTS | HUPCL);
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // VMIN 1 makes an empty non-blocking read say EAGAIN, so that 0 means the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(wire_error(path, errno), fd);
  tcflush(fd, TCIFLUSH);
  return std::make_unique<SerialWire>(fd, saved, lock_path);
}
