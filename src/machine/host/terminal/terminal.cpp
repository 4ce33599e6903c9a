#include "machine/host/terminal/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t RESTORE_CAP = 256;

struct termios g_saved;
int g_raw_fd = -1;
volatile sig_atomic_t g_raw = 0;

// Two buffers so a signal never sees one half written: the index flips after the copy.
char g_restore[2][RESTORE_CAP];
volatile sig_atomic_t g_restore_len[2] = {0, 0};
volatile sig_atomic_t g_restore_which = 0;
volatile sig_atomic_t g_restore_fd = -1;
volatile sig_atomic_t g_restored = 0;

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_shutdown_signal = 0;
volatile sig_atomic_t g_resize_signal = 0;
bool g_installed = false;

constexpr int SHUTDOWN_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
struct sigaction g_previous[65];

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// Safe in a signal handler.
void restore_now() {
  if (g_restored) return;
  g_restored = 1;
  int which = g_restore_which;
  if (g_restore_fd >= 0 && g_restore_len[which] > 0) {
    write_all(g_restore_fd, g_restore[which], static_cast<size_t>(g_restore_len[which]));
  }
  if (g_raw) {
    tcsetattr(g_raw_fd, TCSANOW, &g_saved);
    g_raw = 0;
  }
}

void wake() {
  int saved = errno;
  if (g_pipe[1] >= 0) {
    char c = 0;
    ssize_t ignored = write(g_pipe[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

void on_shutdown_signal(int) {
  g_shutdown_signal = 1;
  wake();
}

void on_resize_signal(int) {
  g_resize_signal = 1;
  wake();
}

// The last resort: the terminal is put back, then the signal does what it did before
// (the default action, or a sanitizer's report).
void on_crash_signal(int sig) {
  restore_now();
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
}

void drain() {
  char buffer[64];
  while (g_pipe[0] >= 0 && read(g_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

// The flag cleared, then the pipe drained: a signal that comes meanwhile (of this kind or the
// other) has its flag set again, and gets its byte back, so the next wait wakes for it; and no
// byte is ever left without a flag, which would wake every wait for nothing.
bool take(volatile sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  drain();
  if (g_shutdown_signal || g_resize_signal) wake();
  return true;
}

void handle(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, &g_previous[sig]);
}

}  // namespace

namespace host_terminal {

bool enter_raw(int fd) {
  struct termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return false;
  g_saved = t;
  g_raw_fd = fd;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSADRAIN, &t) != 0) return false;
  g_raw = 1;
  g_restored = 0;
  return true;
}

void set_restore_bytes(int fd, const char* bytes, size_t n) {
  if (n > RESTORE_CAP) n = RESTORE_CAP;
  int next = 1 - g_restore_which;
  std::memcpy(g_restore[next], bytes, n);
  g_restore_len[next] = static_cast<sig_atomic_t>(n);
  g_restore_fd = fd;
  g_restore_which = next;
}

void restore() {
  restore_now();
}

void install_signal_handlers() {
  if (g_installed) return;
  g_installed = true;
  if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  // Without SA_RESTART: a call blocked when one comes returns with EINTR, so that no wait on
  // something slow (a FIFO, a connect) outlasts the signal. Those waits watch the self-pipe as
  // well (pc98/signal_wait.h), for a signal that comes just before them.
  for (int sig : SHUTDOWN_SIGNALS) handle(sig, on_shutdown_signal, 0);
  handle(SIGWINCH, on_resize_signal, SA_RESTART);
  for (int sig : CRASH_SIGNALS) handle(sig, on_crash_signal, SA_NODEFER);
  signal(SIGPIPE, SIG_IGN);
  std::atexit(restore_now);
}

int wake_fd() {
  return g_pipe[0];
}

bool signal_pending() {
  return g_shutdown_signal || g_resize_signal;
}

bool take_shutdown_request() {
  return take(g_shutdown_signal);
}

bool take_resize() {
  return take(g_resize_signal);
}

}  // namespace host_terminal
