// The one owner of the user's terminal state and of the signals.
//
// Raw mode is entered once and undone by one restore path, which serves the normal exit,
// atexit, and the crash signals. That path uses write() and tcsetattr() only, so it is safe
// in a signal handler. Shutdown signals (SIGTERM, SIGHUP, SIGINT) and SIGWINCH only set a
// flag and write to a self-pipe, which the idle wait watches: they become loop events. The
// shutdown signals interrupt a blocking call (no SA_RESTART).
#pragma once

#include <cstddef>

namespace host_terminal {

// Puts `fd` (a terminal) in raw mode and keeps its settings; false when it is not one.
bool enter_raw(int fd);
// The bytes that put the screen back (scroll region, cursor, attributes), written to `fd`
// by the restore before the settings are put back. Kept up to date by the console.
void set_restore_bytes(int fd, const char* bytes, size_t n);
// Writes the restore bytes and puts the terminal settings back. Acts once.
void restore();

// Installs the handlers (once) and registers restore() with atexit. SIGPIPE is ignored:
// a peer or a screen that went away is an error result, not a death.
void install_signal_handlers();
// The read end of the self-pipe; readable when a signal has arrived.
int wake_fd();
// Cheap check whether any signal flag is set.
bool signal_pending();
// Each true once per arrival; the self-pipe is drained by the first call that sees one.
bool take_shutdown_request();
bool take_resize();

}  // namespace host_terminal
