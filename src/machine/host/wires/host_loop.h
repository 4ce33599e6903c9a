// The idle wait: one poll() on the keyboard, the signal self-pipe and the descriptors of
// every line device, until one of them is ready or a deadline passes. The machine calls it
// after a run of "nothing yet" answers, so the program's busy loops stay as written and an
// idle program uses no CPU. Waits measured in whole seconds still end in the same second:
// while the program reads the clock, the wait never runs past the start of the next one.
// Without such a deadline (or a retry, a held key or held output) it lasts until something
// arrives: an idle session does not wake.
#pragma once

#include <poll.h>

#include <vector>

#include "machine/pc98/machine_core.h"

class HostLoop {
 public:
  // Milliseconds until the next whole second of the calendar clock begins, at least 1.
  static int ms_to_next_second();
  // The sooner of two timeouts in milliseconds, -1 standing for none.
  static int sooner(int a, int b) { return a < 0 || (b >= 0 && b < a) ? b : a; }

  // Waits at most timeout_ms (-1: until something is ready). Returns the poll() events of key_fd (0
  // when it is not ready, or when key_fd is -1). Descriptors of -1 are not watched.
  short wait(int key_fd, int wake_fd, const std::vector<LineDevice*>& devices, int timeout_ms);

 private:
  std::vector<PollInterest> interest_;
  std::vector<struct pollfd> fds_;
};
