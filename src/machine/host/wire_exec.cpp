// "exec:COMMAND": /bin/sh -c COMMAND with its standard input and output on one end of a
// socket pair (binary-clean, no tty processing; lrzsz works on it), the line on the other.
// The command runs in its own process group; closing the line hangs up on the whole group:
// SIGHUP, a short grace, then SIGKILL, and the command is reaped.
//
// Its standard error goes to /dev/null: the screen belongs to the program, and a command's
// progress lines would be drawn over it. A command that wants its errors redirects them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "machine/host/wire_fd.h"

namespace {

constexpr int HANGUP_GRACE_MS = 500;

// Whether the child has exited within ms; it is left unreaped, so its pid (and the process
// group's id) cannot be reused before the group is killed.
bool wait_exited(pid_t pid, int ms) {
  siginfo_t info{};
  auto exited = [&] {
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };
  if (exited()) return true;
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

class ExecWire : public FdWire {
 public:
  ExecWire(int fd, pid_t pid) : FdWire(fd, true), pid_(pid) {}

  ~ExecWire() override {
    close_fd();
    kill(-pid_, SIGHUP);
    wait_exited(pid_, HANGUP_GRACE_MS);
    kill(-pid_, SIGKILL);  // what ignored the hang-up, and what the command left running
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_;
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
    *why = "exec: expected exec:COMMAND";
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
