// Who has a terminal device: the session whose controlling terminal it is, and the processes
// that hold it open, read from /proc (or a tree standing for it, in tests). The serial wire
// refuses another session's terminal; --list shows who holds each device.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TtyOwner {
  long pid = 0;  // 0: none
  std::string command;
};

// The session that has the terminal `rdev` as its controlling terminal: its leader when it is
// found, else any process of it; pid 0 when the terminal is nobody's controlling terminal.
TtyOwner controlling_session_of(dev_t rdev, const std::string& proc = "/proc");

// The processes (this one aside) with a descriptor open on the character device `rdev`, as far
// as this user may look into them.
std::vector<TtyOwner> processes_holding(dev_t rdev, const std::string& proc = "/proc");

// The pid in a UUCP lock file (LCK..NAME), when that process still lives; else 0.
long live_lock_owner(const std::string& lock_path, const std::string& proc = "/proc");

// A process's command name (/proc/PID/comm), or "".
std::string process_command(long pid, const std::string& proc = "/proc");
