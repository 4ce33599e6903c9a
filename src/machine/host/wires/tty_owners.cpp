#include "machine/host/wires/tty_owners.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The numbered entries of /proc.
std::vector<long> process_ids(const std::string& proc) {
  std::vector<long> pids;
  DIR* d = opendir(proc.c_str());
  if (d == nullptr) return pids;
  while (dirent* e = readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && *end == 0) pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// tty_nr of /proc/PID/stat as the kernel packs it: minor bits 0-7 and 20-31, major 8-19.
bool same_terminal(long tty_nr, dev_t rdev) {
  unsigned long major_part = (static_cast<unsigned long>(tty_nr) >> 8) & 0xFFF;
  unsigned long minor_part = (static_cast<unsigned long>(tty_nr) & 0xFF) |
                             ((static_cast<unsigned long>(tty_nr) >> 12) & 0xFFF00);
  return tty_nr != 0 && major_part == major(rdev) && minor_part == minor(rdev);
}

}  // namespace

std::string process_command(long pid, const std::string& proc) {
  std::string name = read_text(proc + "/" + std::to_string(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

TtyOwner controlling_session_of(dev_t rdev, const std::string& proc) {
  TtyOwner found;
  for (long pid : process_ids(proc)) {
    std::string stat = read_text(proc + "/" + std::to_string(pid) + "/stat");
    // "PID (COMMAND) STATE PPID PGRP SESSION TTY_NR ...": the command may hold anything.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid, pgrp, session, tty_nr;
    if (!(fields >> state >> ppid >> pgrp >> session >> tty_nr)) continue;
    if (!same_terminal(tty_nr, rdev)) continue;
    if (found.pid == 0 || pid == session) found = {pid, process_command(pid, proc)};
    if (pid == session) break;
  }
  return found;
}

std::vector<TtyOwner> processes_holding(dev_t rdev, const std::string& proc) {
  std::vector<TtyOwner> holders;
  long self = static_cast<long>(getpid());
  for (long pid : process_ids(proc)) {
    if (pid == self) continue;
    std::string fd_dir = proc + "/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fd_dir.c_str());
    if (d == nullptr) continue;  // another user's
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct stat st;
      if (stat((fd_dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == rdev) {
        holders.push_back({pid, process_command(pid, proc)});
        break;
      }
    }
    closedir(d);
  }
  return holders;
}

long live_lock_owner(const std::string& lock_path, const std::string& proc) {
  long pid = std::atol(read_text(lock_path).c_str());
  if (pid <= 0) return 0;
  struct stat st;
  return stat((proc + "/" + std::to_string(pid)).c_str(), &st) == 0 ? pid : 0;
}
