#include "machine/pc98/signal_wait.h"

#include <errno.h>
#include <time.h>

#include <vector>

#include "machine/pc98/machine_core.h"

namespace {

int g_wake_fd = -1;
bool (*g_take_signals)() = nullptr;
void (*g_before_wait)() = nullptr;

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

}  // namespace

void signal_wait_set(int wake_fd, bool (*take_signals)(), void (*before_wait)()) {
  g_wake_fd = wake_fd;
  g_take_signals = take_signals;
  g_before_wait = before_wait;
}

bool shutdown_signalled() {
  return g_take_signals != nullptr && g_take_signals();
}

int poll_until_signal(pollfd* fds, nfds_t n, int timeout_ms) {
  if (g_before_wait != nullptr) g_before_wait();
  std::vector<pollfd> all(fds, fds + n);
  if (g_wake_fd >= 0) all.push_back({g_wake_fd, POLLIN, 0});
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    if (shutdown_signalled()) {
      errno = EINTR;
      return -1;
    }
    int left = -1;
    if (timeout_ms >= 0) {
      long ms = deadline - now_ms();
      left = ms < 0 ? 0 : static_cast<int>(ms);
    }
    int r = poll(all.data(), all.size(), left);
    if (r < 0 && errno == EINTR) continue;  // the handler ran: looked at above
    if (r < 0) return -1;
    int ready = 0;
    for (nfds_t i = 0; i < n; ++i) {
      fds[i].revents = all[i].revents;
      if (fds[i].revents != 0) ++ready;
    }
    // Only the self-pipe: the signal is looked at above.
    if (ready > 0 || r == 0) return ready;
  }
}

void run_shutdown_now() {
  // The shutdown runs at the machine's next touch (only a host machine takes signals).
  if (g_take_signals != nullptr) the_machine().touch();
}
