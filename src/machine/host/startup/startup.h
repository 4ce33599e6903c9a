// Before the program starts, the host reads its own parts of the command line and the
// configuration file, and turns them into what the program and the machine already take:
//   - a word that names a character device, or is a wire (pty, tcp:, listen:, exec:, telnet:,
//     rfc2217:), or a path under /dev that is not there yet, is the wire of the line the
//     program's /P: chooses, in place of the environment's; a regular file, a FIFO or a
//     directory stays the program's macro file, as before;
//   - a word that is no file here and names a profile of the configuration brings that
//     profile's settings; [default] applies to every run;
//   - --list shows the serial devices, --help the usage; both end the run.
// A profile's speed, line and log become the program's own /B:, /P: and /L: words, before
// the user's words (so that those override them); its directory is where the program runs,
// as if started there (relative names included); names, zmodem and terminal go into the
// environment the program reads (over the environment's own); its wire and flow go to the
// machine for the line.
#pragma once

#include <string>
#include <vector>

#include "machine/host/startup/config_file.h"
#include "machine/pc98/wire.h"

class HostMachine;

struct StartupPlan {
  enum class Action { RUN, LIST, HELP, REFUSED };
  Action action = Action::RUN;
  std::vector<std::string> words;  // the program's command line, the program's name first
  int line = 1;                    // the line those words choose
  std::string wire;                // the line's wire, or "" for the environment's
  WireOptions options;
  std::string directory;  // where the program runs, or "" for here
  struct Variable {
    std::string name, value;
    bool unset;
  };
  std::vector<Variable> environment;
  std::vector<std::string> notices;  // for the user, before the program starts
  int exit_status = 0;               // for REFUSED
};

// The plan for a command line (args[0] the program's name) and a configuration; relative
// paths are looked at in `here` ("" for the current directory). Only looks, changes nothing.
StartupPlan plan_startup(const std::vector<std::string>& args, const ConfigFile& config,
                         const std::string& here = "");

// The line the program's words choose, by its /P: rule: the last /P: (or -p:, its value from
// the fourth character, read as atoi does and cut to 16 bits), 1 when none or out of 0 to 32.
int program_line_of(const std::vector<std::string>& words);

// For main, before the machine: reads the configuration, plans, and carries out what does not
// need the machine (--list, --help and a refused command line end here; the directory and the
// environment are set). The plan's words live as long as the plan.
StartupPlan prepare_startup(int argc, char** argv);
// Once the machine exists: the line's wire and the notices.
void apply_startup(const StartupPlan& plan, HostMachine& machine);
// The program's command line as DOS hands it over (in Shift-JIS), ended by nullptr; it lives
// for the whole run.
std::vector<char*> program_words(const StartupPlan& plan);
