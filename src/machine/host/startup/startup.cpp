/*
 * Decides from the command line and the configuration what this run does, then carries it out.
 * plan_startup only builds a StartupPlan, looking at files but changing nothing; prepare_startup
 * acts on it by printing and exiting, or by changing directory and environment. After that
 * apply_startup gives the wire and notices to the machine, and program_words gives the remaining
 * words to the program. prepare_startup comes first, because relative names in the plan count from
 * the directory it enters.
 */
#include "machine/host/startup/startup.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/host/host_machine.h"
#include "machine/host/startup/serial_list.h"
#include "machine/host/startup/usage.h"
#include "machine/host/terminal/user_text.h"
#include "machine/messages/messages.h"
#include "machine/pc98/dos_names.h"

namespace {

enum class Role { LIST, HELP, LINE, PROFILE, PROGRAM };

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_wire_word(const std::string& w) {
  return w == "pty" || starts_with(w, "tcp:") || starts_with(w, "listen:") ||
         starts_with(w, "exec:") || starts_with(w, "telnet:") || starts_with(w, "rfc2217:");
}

std::string path_in(const std::string& here, const std::string& word) {
  // With here empty the word stays relative, so it is looked up from the process's current
  // directory.
  if (here.empty() || word.empty() || word[0] == '/') return word;
  return here + "/" + word;
}

// What a word of the command line is to the host. Everything the program itself took before
// stays the program's: options, files, FIFOs, directories, and words that name nothing.
Role role_of(const std::string& word, const std::string& here, const ConfigFile& config,
             bool profiles_allowed) {
  if (word == "--list") return Role::LIST;
  if (word == "--help") return Role::HELP;
  if (word.empty() || word[0] == '-') return Role::PROGRAM;
  std::string path = path_in(here, word);
  struct stat st;
  // lstat sees the link itself, so a link that leads nowhere still enters this branch. What exists
  // is judged before wires and profiles: a plain file named like a profile stays the program's.
  if (lstat(path.c_str(), &st) == 0) {
    struct stat target;
    if (stat(path.c_str(), &target) == 0)
      return S_ISCHR(target.st_mode) ? Role::LINE : Role::PROGRAM;
    // A link that leads nowhere yet: a device's (socat not started yet, an adapter unplugged
    // under /dev/serial/by-id) is the line, waited for.
    char to[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept back for it.
    ssize_t n = readlink(path.c_str(), to, sizeof to - 1);
    if (n > 0) to[n] = 0;
    bool device_link = n > 0 && starts_with(to, "/dev/");
    // udev's links are relative ("../../ttyUSB0"), so the target alone would not show a device;
    // the word's own /dev/ prefix covers them.
    return device_link || starts_with(word, "/dev/") ? Role::LINE : Role::PROGRAM;
  }
  if (starts_with(word, "/dev/")) return Role::LINE;  // a device not plugged in yet
  if (word[0] == '/') return Role::PROGRAM;           // an option, or no such file
  // Comes before the profiles, so a profile called "pty" cannot be chosen by its name.
  if (is_wire_word(word)) return Role::LINE;
  if (profiles_allowed && config.profiles.count(word) != 0) return Role::PROFILE;
  return Role::PROGRAM;
}

// "~/x" is x in the home directory.
std::string expanded(const std::string& path) {
  const char* home = std::getenv("HOME");
  // "~" alone gives the home directory and "~/x" its x; "~name/x" stays as it is. Values in the
  // configuration file pass through no shell, so this has to be done here.
  if ((path == "~" || starts_with(path, "~/")) && home != nullptr && *home != 0) {
    return std::string(home) + path.substr(1);
  }
  return path;
}

// The program's reading of a /P: value (text_to_int32, then 16 bits).
int16_t line_number_of(const std::string& value) {
  const char* p = value.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    // Capping inside the loop keeps a long run of digits from overflowing n. The cap is one above
    // INT32_MAX so that the negative end, INT32_MIN, can still be reached.
    if (n > int64_t(INT32_MAX) + 1) n = int64_t(INT32_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  return static_cast<int16_t>(static_cast<int32_t>(n));
}

// The settings of [default] and then of the profile named, the latter winning.
Profile merged_profile(const ConfigFile& config, const std::string& name) {
  Profile merged;
  auto base = config.profiles.find(DEFAULT_PROFILE);
  if (base != config.profiles.end()) merged = base->second;
  auto named = config.profiles.find(name);
  // An empty name means no profile was asked for, which leaves the [default] settings alone.
  if (!name.empty() && named != config.profiles.end()) {
    for (const auto& [key, value] : named->second.settings) merged.settings[key] = value;
  }
  return merged;
}

// The plan returned is a fresh one, so problems found in the configuration are not shown along
// with the refusal.
StartupPlan refused(const std::string& why) {
  StartupPlan plan;
  plan.action = StartupPlan::Action::REFUSED;
  plan.notices.push_back(why);
  plan.exit_status = 1;
  return plan;
}

}  // namespace

int program_line_of(const std::vector<std::string>& words) {
  int line = 1;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 2 || (w[0] != '/' && w[0] != '-') || (w[1] != 'P' && w[1] != 'p')) continue;
    // As the program: a "/" word that is no /P: and names a file is its macro file.
    struct stat st;
    if (w[0] == '/' && (w.size() < 3 || w[2] != ':') && stat(w.c_str(), &st) == 0 &&
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    int16_t n = line_number_of(w.size() < 4 ? "" : w.substr(3));
    line = n < 0 || n > 32 ? 1 : n;
  }
  return line;
}

StartupPlan plan_startup(const std::vector<std::string>& args, const ConfigFile& config,
                         const std::string& here) {
  StartupPlan plan;
  // First the profile, named as no file here is; it says where the rest is looked at.
  std::string profile_name;
  // Runs parallel to args. Index 0 is the program's own name and keeps the role PROGRAM.
  std::vector<Role> roles(args.size(), Role::PROGRAM);
  for (size_t i = 1; i < args.size(); ++i) {
    roles[i] = role_of(args[i], here, config, true);
    if (roles[i] == Role::LIST) plan.action = StartupPlan::Action::LIST;
    // --list wins over --help in either order, since LIST is set without a condition and HELP
    // gives way to it.
    if (roles[i] == Role::HELP && plan.action != StartupPlan::Action::LIST) {
      plan.action = StartupPlan::Action::HELP;
    }
    if (roles[i] != Role::PROFILE) continue;
    if (!profile_name.empty()) {
      return refused(HOST_FORMAT("%s: プロファイルは一つしか指定できません (%s があります)",
                                 args[i].c_str(), profile_name.c_str()));
    }
    profile_name = args[i];
  }
  plan.notices = config.problems;
  if (plan.action != StartupPlan::Action::RUN) return plan;

  Profile profile = merged_profile(config, profile_name);
  if (const std::string* dir = profile.get("directory")) plan.directory = expanded(*dir);
  // Files and devices named on the command line are looked for where the program will run, which
  // is the profile's directory if it sets one.
  std::string there = plan.directory.empty() ? here : path_in(here, plan.directory);

  plan.words.push_back(args.empty() ? "korimena" : args[0]);
  if (const std::string* speed = profile.get("speed")) plan.words.push_back("/B:" + *speed);
  if (const std::string* line = profile.get("line")) plan.words.push_back("/P:" + *line);
  if (const std::string* log = profile.get("log")) plan.words.push_back("/L:" + expanded(*log));
  std::string line_word;
  for (size_t i = 1; i < args.size(); ++i) {
    if (roles[i] == Role::PROFILE) continue;
    // Judged again because the answer may differ in the new directory: a name that meant nothing
    // in here may be a link to a device in there. Profiles are off this time, since the chosen one
    // has already been taken out.
    if (role_of(args[i], there, config, false) != Role::LINE) {
      plan.words.push_back(args[i]);
      continue;
    }
    if (!line_word.empty()) {
      return refused(HOST_FORMAT("%s: 回線は一つしか指定できません (%s があります)",
                                 args[i].c_str(), line_word.c_str()));
    }
    line_word = args[i];
  }
  // Needs the finished list of words, as both the profile and the user can set the line. The flow
  // check below depends on the result.
  plan.line = program_line_of(plan.words);
  const std::string* wire = profile.get("wire");
  // A wire on the command line beats the profile's. Empty means that neither names one, and
  // apply_startup then leaves the machine's own wire in place.
  plan.wire = !line_word.empty() ? line_word : wire != nullptr ? *wire : "";

  const std::string* flow = profile.get("flow");
  if (flow != nullptr && *flow == "rtscts") {
    if (plan.line == 0) {
      plan.notices.push_back(
          HOST_TEXT("回線0 の RTS と CTS はプログラムが使います: flow = rtscts は使いません"));
    } else {
      plan.options.rts_cts = true;
    }
  }
  if (const std::string* names = profile.get("names")) {
    // The last member asks for the variable to be removed: names = sjis unsets it, and the "utf8"
    // beside it goes unused. The zmodem and times entries work the same way.
    plan.environment.push_back({"KORIMENA_NAMES", "utf8", *names != "utf8"});
  }
  if (const std::string* zmodem = profile.get("zmodem")) {
    plan.environment.push_back({"KORIMENA_ZMODEM", "manual", *zmodem != "manual"});
  }
  if (const std::string* terminal = profile.get("terminal")) {
    plan.environment.push_back({"KORIMENA_TERMINAL_TYPE", *terminal, false});
  }
  if (const std::string* times = profile.get("times")) {
    plan.environment.push_back({"KORIMENA_TIMES", "1", *times != "on"});
  }
  if (const std::string* cast = profile.get("cast")) {
    plan.environment.push_back({"KORIMENA_CAST", expanded(*cast), false});
  }
  return plan;
}

StartupPlan prepare_startup(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ConfigFile config =
      read_config_file(config_file_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
  StartupPlan plan = plan_startup(args, config);
  switch (plan.action) {
    case StartupPlan::Action::LIST:
      for (const std::string& n : plan.notices) print_for_user(stderr, n + "\n");
      // The list goes to stdout and the notices to stderr, so output sent to a pipe holds nothing
      // but devices.
      print_serial_list(stdout, SerialListRoots::from_environment());
      std::exit(0);
    case StartupPlan::Action::HELP:
      for (const std::string& n : plan.notices) print_for_user(stderr, n + "\n");
      print_usage(stdout);
      std::exit(0);
    case StartupPlan::Action::REFUSED:
      for (const std::string& n : plan.notices) print_for_user(stderr, n + "\n");
      std::exit(plan.exit_status);
    case StartupPlan::Action::RUN:
      break;
  }
  // Must come before the program opens files, since plan_startup judged relative names from this
  // directory.
  if (!plan.directory.empty() && chdir(plan.directory.c_str()) != 0) {
    print_for_user(stderr, HOST_FORMAT("%s: このディレクトリでは動けません (%s)\n",
                                       plan.directory.c_str(), std::strerror(errno)));
    std::exit(1);
  }
  for (const StartupPlan::Variable& v : plan.environment) {
    if (v.unset) {
      unsetenv(v.name.c_str());
    } else {
      // The 1 overwrites a value the user's environment already has, so a profile's setting wins
      // over it.
      setenv(v.name.c_str(), v.value.c_str(), 1);
    }
  }
  return plan;
}

void apply_startup(const StartupPlan& plan, HostMachine& machine) {
  for (const std::string& n : plan.notices) machine.notice(n.c_str());
  // The flow of a profile whose wire is the environment's reaches that wire too.
  if (!plan.wire.empty() || plan.options.rts_cts) {
    // With no wire in the plan, the line's present spec is handed back along with the options, so
    // that rts_cts changes and the wire does not.
    machine.set_line_wire(plan.line, plan.wire.empty() ? machine.line_spec(plan.line) : plan.wire,
                          plan.options);
  }
}

std::vector<char*> program_words(const StartupPlan& plan) {
  std::vector<char*> host_words;
  // These pointers borrow from plan.words, so they hold only while the plan lives and its words
  // stay unchanged.
  for (const std::string& w : plan.words) host_words.push_back(const_cast<char*>(w.c_str()));
  return dos_words_of_host(static_cast<int>(host_words.size()), host_words.data());
}
