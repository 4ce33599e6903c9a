// Blocking host calls that a shutdown signal must end. The host's handlers of SIGTERM, SIGHUP
// and SIGINT make a descriptor readable (the terminal's self-pipe). A call that would block
// (a macro file's FIFO with no writer yet, a first connect, a name look-up) waits in poll()
// on that descriptor beside its own, so a signal ends the wait at once whenever it comes,
// before the wait or during it; the caller lets go of what it holds and the machine's normal
// shutdown runs.
#pragma once

#include <poll.h>

// The host's part: the descriptor a signal makes readable, the function that takes the
// signals that came (the machine's own handling) and says whether one asks for the shutdown,
// and what to do before a wait that may be long (the console's output shown first).
void signal_wait_set(int wake_fd, bool (*take_signals)(), void (*before_wait)());

// poll() on `fds` until one is ready, the timeout passes (-1: none), or a shutdown signal
// comes: then -1 with errno EINTR, without waiting when one came before. Other signals (a
// resize) are taken and the wait goes on.
int poll_until_signal(pollfd* fds, nfds_t n, int timeout_ms);

// Whether a shutdown signal has come (taking what came).
bool shutdown_signalled();

// After poll_until_signal ended for a signal, once the caller has let go of what it held: the
// machine's shutdown, now. It returns only where the machine defers the shutdown; the caller
// then fails its call as interrupted.
void run_shutdown_now();
