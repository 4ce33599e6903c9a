// "exec:COMMAND": /bin/sh -c COMMAND with its standard input and output on one end of a
// socket pair (binary-clean, no tty processing; lrzsz works on it), the line on the other.
// The command runs in its own process group.
//
// A command that ends is gone for good: at the end of its output the wire is lost and gone,
// and the command is reaped at once (its exit status is the reason given). Closing the line
// first ends the command's input, so it reads all it was sent and may finish of its own
// accord, for a moment; then it hangs up on the whole group: SIGHUP, a short grace, SIGKILL.
//
// Its standard error goes to /dev/null: the screen belongs to the program, and a command's
// progress lines would be drawn over it. A command that wants its errors redirects them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "machine/host/wires/wire_fd.h"
#include "machine/messages/messages.h"

namespace {

// After its input ends, the time a command has to exit by itself.
constexpr int END_OF_INPUT_GRACE_MS = 1000;
constexpr int HANGUP_GRACE_MS = 500;
// At the end of its output, how long the command may take to exit before the wire goes on
// without its status: it normally is exiting already.
constexpr int EXIT_AFTER_OUTPUT_MS = 200;

// Whether the child has exited within ms; it is left unreaped, so its pid (and the process
// group's id) cannot be reused before the group is killed.
bool wait_exited(pid_t pid, int ms) {
  siginfo_t info{};
  auto exited = [&] {
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };
  if (exited() || ms <= 0) return exited();
#ifdef SYS_pidfd_open
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    close(pidfd);
    return exited();
  }
#endif
  for (int waited = 0; waited < ms; waited += 5) {
    timespec pause{0, 5 * 1000000L};
    nanosleep(&pause, nullptr);
    if (exited()) return true;
  }
  return false;
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) {
    return HOST_FORMAT("コマンドが終了しました (終了コード %d)", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    int s = WTERMSIG(status);
    const char* name = sigabbrev_np(s);
    if (name == nullptr) return HOST_FORMAT("コマンドがシグナル %d で終わりました", s);
    return HOST_FORMAT("コマンドがシグナル %d (SIG%s) で終わりました", s, name);
  }
  return HOST_TEXT("コマンドが終了しました");
}

class ExecWire : public FdWire {
 public:
  ExecWire(int fd, pid_t pid) : FdWire(fd, true), pid_(pid) {}

  ~ExecWire() override {
    if (!reaped_) {
      // End of file on its input; what it was sent is read first.
      if (fd_ >= 0) shutdown(fd_, SHUT_WR);
      wait_exited(pid_, END_OF_INPUT_GRACE_MS);
    }
    close_fd();
    // Once reaped, its group id is safe to signal only while a member still holds it.
    if (!reaped_ || kill(-pid_, 0) == 0) {
      kill(-pid_, SIGHUP);
      if (!reaped_) wait_exited(pid_, HANGUP_GRACE_MS);
      kill(-pid_, SIGKILL);  // what ignored the hang-up, and what the command left running
    }
    if (!reaped_) {
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  bool gone() const override { return lost_; }
  std::string lost_reason() const override { return lost_ ? reason_ : ""; }
  std::string peer() const override { return ""; }
  // While lost and not yet reaped: the process, whose end wakes the idle wait.
  int fd() const override { return lost_ ? -1 : fd_; }
  int next_tend_ms() const override { return lost_ && !reaped_ ? WIRE_LOOK_INTERVAL_MS : -1; }

  void tend() override {
    if (lost_ && !reaped_) reap(0);
  }

 protected:
  void lose(int /*err*/) override {
    lost_ = true;
    close_fd();
    reason_ = HOST_TEXT("コマンドが出力を閉じました");
    reap(EXIT_AFTER_OUTPUT_MS);
  }

 private:
  void reap(int ms) {
    if (!wait_exited(pid_, ms)) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return;
    reaped_ = true;
    reason_ = exit_text(status);
  }

  pid_t pid_;
  bool reaped_ = false;
  std::string reason_;
};

// In the forked child: only async-signal-safe calls.
[[noreturn]] void run_child(int line_fd, int null_fd, const char* command) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);  // ignored ones survive exec
  // Above 2 first, so that no dup2 below is a no-op that keeps close-on-exec.
  int line = fcntl(line_fd, F_DUPFD_CLOEXEC, 3);
  int null = fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
  if (line < 0 || null < 0 || dup2(line, 0) < 0 || dup2(line, 1) < 0 || dup2(null, 2) < 0) {
    _exit(127);
  }
#ifdef SYS_close_range
  syscall(SYS_close_range, 3u, ~0u, 0u);  // other lines' descriptors would hold them open
#endif
  execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

std::unique_ptr<Wire> open_exec_wire(const std::string& command, std::string* why) {
  if (command.empty()) {
    *why = HOST_FORMAT("%s: 形が違います (%s)", "exec", "exec:COMMAND");
    return nullptr;
  }
  std::string what = "exec:" + command;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *why = wire_error(what, errno);
    return nullptr;
  }
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = null_fd < 0 ? -1 : fork();
  if (pid < 0) {
    *why = wire_error(what, errno);
    close(sv[0]);
    close(sv[1]);
    if (null_fd >= 0) close(null_fd);
    return nullptr;
  }
  if (pid == 0) run_child(sv[1], null_fd, command.c_str());
  setpgid(pid, pid);  // also in the parent, so the group exists before any hang-up
  close(sv[1]);
  close(null_fd);
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<ExecWire>(sv[0], pid);
}
