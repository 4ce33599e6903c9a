// Opening a serial device for the serial wire: the UUCP lock, the exclusive open and raw mode.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "machine/host/wires/tty_owners.h"
#include "machine/host/wires/wire_fd.h"
#include "machine/messages/messages.h"

namespace {

constexpr const char* LOCK_DIR = "/run/lock";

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
      *why = HOST_FORMAT("%s: 使用中です (プロセス %ld のロック %s)", device.c_str(), pid,
                         path.c_str());
      return false;
    }
    unlink(path.c_str());  // stale: its owner is gone
  }
  return true;
}

bool missing(int err) {
  return err == ENOENT || err == ENOTDIR;
}

}  // namespace

int open_serial_device(const std::string& path, bool rts_cts, termios* saved,
                       std::string* lock_path, std::string* why, SerialOpenFailure* failure) {
  *failure = SerialOpenFailure::OTHER;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (missing(errno)) {
      *failure = SerialOpenFailure::ABSENT;
      return -1;
    }
  } else if (S_ISCHR(st.st_mode)) {
    // Someone's terminal (a shell's pty, the user's own): its keys are not ours to read.
    TtyOwner session = controlling_session_of(st.st_rdev);
    if (session.pid != 0) {
      *why = HOST_FORMAT("%s: セッションの制御端末です (プロセス %ld %s): 開きません", path.c_str(),
                         session.pid, session.command.c_str());
      *failure = SerialOpenFailure::SESSION_TERMINAL;
      return -1;
    }
  }
  // The lock comes first: opening a device another program uses may already disturb it.
  if (!take_lock(path, lock_path, why)) return -1;
  auto fail = [&](const std::string& text, int fd) {
    *why = text;
    if (fd >= 0) close(fd);
    if (!lock_path->empty()) unlink(lock_path->c_str());
    lock_path->clear();
    return -1;
  };
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (missing(errno)) *failure = SerialOpenFailure::ABSENT;
    return fail(wire_error(path, errno), -1);
  }
  if (!isatty(fd)) return fail(HOST_FORMAT("%s: シリアルデバイスではありません", path.c_str()), fd);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    return fail(err == EWOULDBLOCK ? HOST_FORMAT("%s: ほかのプログラムが使用中です", path.c_str())
                                   : wire_error(path, err),
                fd);
  }
  ioctl(fd, TIOCEXCL);
  if (tcgetattr(fd, saved) != 0) return fail(wire_error(path, errno), fd);
  termios t = *saved;
  cfmakeraw(&t);
  // CLOCAL: a missing carrier neither holds the open nor hangs the line up; the device going
  // away is still seen (EIO or end of file). No software flow control, and no hardware flow
  // control of the host's own unless the user's profile asks for it on a line whose RTS and
  // CTS the program leaves alone: otherwise they belong to the program.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CRTSCTS | HUPCL);
  if (rts_cts) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // VMIN 1 makes an empty non-blocking read say EAGAIN, so that 0 means the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(wire_error(path, errno), fd);
  tcflush(fd, TCIFLUSH);
  *failure = SerialOpenFailure::NONE;
  return fd;
}
