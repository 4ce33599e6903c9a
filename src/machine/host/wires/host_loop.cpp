#include "machine/host/wires/host_loop.h"

#include <time.h>

int HostLoop::ms_to_next_second() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  // Rounded up, so the wait ends in the new second and not just before it.
  long ms = (1000000000L - t.tv_nsec + 999999L) / 1000000L;
  return ms < 1 ? 1 : static_cast<int>(ms);
}

short HostLoop::wait(int key_fd, int wake_fd, const std::vector<LineDevice*>& devices,
                     int timeout_ms) {
  fds_.clear();
  if (key_fd >= 0) fds_.push_back({key_fd, POLLIN, 0});
  if (wake_fd >= 0) fds_.push_back({wake_fd, POLLIN, 0});
  interest_.clear();
  for (LineDevice* d : devices) d->poll_interest(&interest_);
  for (const PollInterest& i : interest_) {
    short events = static_cast<short>((i.read ? POLLIN : 0) | (i.write ? POLLOUT : 0));
    if (i.fd >= 0 && events != 0) fds_.push_back({i.fd, events, 0});
  }
  if (poll(fds_.data(), fds_.size(), timeout_ms) <= 0) return 0;
  return key_fd >= 0 ? fds_[0].revents : 0;
}
