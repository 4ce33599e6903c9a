// The idle wait: one poll() on the keyboard, the signal self-pipe and the descriptors of
// every line device, until one of them is ready or a deadline passes. The machine calls it
// after a run of "nothing yet" answers, so the program's busy loops stay as written and an
// idle program uses no CPU; waits measured in whole seconds still end in the same second,
// because the wait never runs past the start of the next one.
#pragma once

#include <poll.h>

#include <vector>

#include "machine/machine_core.h"

class HostLoop {
 public:
  // Milliseconds until the next whole second of the calendar clock begins, at least 1.
  static int ms_to_next_second();

  // Waits at most timeout_ms. Returns the poll() events of key_fd (0 when it is not ready,
  // or when key_fd is -1). Descriptors of -1 are not watched.
  short wait(int key_fd, int wake_fd, const std::vector<LineDevice*>& devices, int timeout_ms);

 private:
  std::vector<PollInterest> interest_;
  std::vector<struct pollfd> fds_;
};
