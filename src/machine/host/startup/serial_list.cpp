/*
 * Builds the serial device list by walking sysfs and matching what it finds there with the nodes
 * in /dev. find_serial_devices goes through the tty class, drops entries without hardware or node,
 * and fills one SerialDevice from helpers that climb the device's parent directories, resolve udev
 * links and look up the processes using it. The climbing helpers work on resolved paths and stop
 * at the resolved sysfs root. Most lookups give an empty string or list on failure, and
 * serial_device_line then leaves that field out.
 */
#include "machine/host/startup/serial_list.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "machine/host/terminal/user_text.h"
#include "machine/host/wires/tty_owners.h"
#include "machine/messages/messages.h"

namespace {

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order; sorting keeps the list the same from run to run and makes the
  // choice among several udev names predictable.
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is gone counts as absent.
  return stat(path.c_str(), &st) == 0;
}

// A sysfs attribute: its first line.
std::string attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // A file that cannot be opened leaves line empty, so a missing attribute reads as "".
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

std::string last_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "/a/b" gives "/a", and "/a" gives "/".
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The driver that serves the port: the nearest one up from its device, past the generic
// ports of the serial core ("port", "ctrl").
std::string driver_of(const std::string& device_dir, const std::string& sys_root) {
  std::string dir = device_dir;
  // Both paths must be resolved ones, since their lengths alone tell when the climb has reached
  // the sysfs root. It looks at four levels at most.
  for (int up = 0; up < 4 && dir.size() > sys_root.size(); ++up, dir = parent_of(dir)) {
    std::string driver = real_path(dir + "/driver");
    if (driver.empty()) continue;
    std::string name = last_name(driver);
    if (name != "port" && name != "ctrl") return name;
  }
  return "";
}

// The USB device above the port, where there is one.
void read_usb(const std::string& device_dir, const std::string& sys_root, SerialDevice* out) {
  // The port sits some levels below its USB device: from .../1-2/1-2:1.0/ttyUSB0 the climb passes
  // the interface 1-2:1.0 and finds idVendor in 1-2. Returning at the first match keeps a hub
  // further up from being taken for the device.
  for (std::string dir = device_dir; dir.size() > sys_root.size(); dir = parent_of(dir)) {
    if (!exists(dir + "/idVendor") || !exists(dir + "/idProduct")) continue;
    out->usb_id = attribute(dir + "/idVendor") + ":" + attribute(dir + "/idProduct");
    out->serial = attribute(dir + "/serial");
    out->product = attribute(dir + "/product");
    return;
  }
}

// A udev name that leads to the node: by-id first, the name users are told to use.
std::string stable_name_of(const std::string& node, const SerialListRoots& roots) {
  // The node must exist, as find_serial_devices makes sure: an empty target would equal that of a
  // dangling link.
  std::string target = real_path(node);
  for (const char* kind : {"by-id", "by-path"}) {
    std::string dir = roots.dev + "/serial/" + kind;
    for (const std::string& name : entries_of(dir)) {
      // Both sides are resolved before comparing, as udev's names are links. The name returned
      // begins with /dev whatever roots.dev is, because it is meant for the user.
      if (real_path(dir + "/" + name) == target)
        return std::string("/dev/serial/") + kind + "/" + name;
    }
  }
  return "";
}

std::string user_text(long pid, const std::string& command) {
  return HOST_FORMAT("%s (プロセス %ld)", command.empty() ? "?" : command.c_str(), pid);
}

void read_users(const std::string& name, const std::string& node, const SerialListRoots& roots,
                SerialDevice* out) {
  std::vector<long> seen;
  auto add = [&](long pid, const std::string& command) {
    // A process may hold the lock, have the port open and lead its session as well; it is listed
    // once, with the command found first. A pid of 0 or less stands for nobody.
    if (pid <= 0 || std::find(seen.begin(), seen.end(), pid) != seen.end()) return;
    seen.push_back(pid);
    out->users.push_back(user_text(pid, command));
  };
  long locker = live_lock_owner(roots.lock + "/LCK.." + name, roots.proc);
  add(locker, process_command(locker, roots.proc));
  struct stat st;
  // The lookups below go by device number, which only a character device has. For another kind of
  // node, such as a plain file in a test tree, the lock's owner is the one user reported.
  if (stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
  for (const TtyOwner& holder : processes_holding(st.st_rdev, roots.proc)) {
    add(holder.pid, holder.command);
  }
  TtyOwner session = controlling_session_of(st.st_rdev, roots.proc);
  add(session.pid, session.command);
}

}  // namespace

SerialListRoots SerialListRoots::from_environment() {
  SerialListRoots roots;
  const char* root = std::getenv("KORIMENA_LIST_ROOT");
  if (root != nullptr && *root != 0) {
    roots.sys = std::string(root) + "/sys";
    roots.dev = std::string(root) + "/dev";
    roots.lock = std::string(root) + "/run/lock";
  }
  return roots;
}

std::vector<SerialDevice> find_serial_devices(const SerialListRoots& roots) {
  std::vector<SerialDevice> found;
  // Resolved once here because device_dir is resolved too, and the helpers compare the two by
  // length.
  std::string sys_root = real_path(roots.sys);
  std::string class_dir = roots.sys + "/class/tty";
  for (const std::string& name : entries_of(class_dir)) {
    std::string entry = class_dir + "/" + name;
    // Hardware ports have a device; consoles and ptys do not. A serial-core port that found no
    // UART says so by its type 0 (the 8250 driver makes ttyS0 to ttyS31 whatever is fitted).
    std::string device_dir = real_path(entry + "/device");
    if (device_dir.empty()) continue;
    if (exists(entry + "/type") && attribute(entry + "/type") == "0") continue;
    std::string node = roots.dev + "/" + name;
    if (!exists(node)) continue;
    SerialDevice d;
    d.name = name;
    d.stable = stable_name_of(node, roots);
    d.driver = driver_of(device_dir, sys_root);
    read_usb(device_dir, sys_root, &d);
    read_users(name, node, roots, &d);
    found.push_back(std::move(d));
  }
  return found;
}

std::string serial_device_line(const SerialDevice& d) {
  std::string line = d.stable.empty() ? "/dev/" + d.name : d.stable + " -> /dev/" + d.name;
  auto field = [&](const std::string& text) {
    // Two blanks part the fields, and an empty one leaves no gap: with no driver known,
    // "/dev/ttyUSB0  USB 0403:6001".
    if (!text.empty()) line += "  " + text;
  };
  field(d.driver);
  field(d.usb_id.empty() ? "" : "USB " + d.usb_id);
  field(d.serial.empty() ? "" : HOST_FORMAT("シリアル番号 %s", d.serial.c_str()));
  field(d.product.empty() ? "" : "\"" + d.product + "\"");
  std::string users;
  for (const std::string& u : d.users) users += (users.empty() ? "" : ", ") + u;
  field(users.empty() ? "" : HOST_FORMAT("使用中: %s", users.c_str()));
  return line;
}

void print_serial_list(std::FILE* out, const SerialListRoots& roots) {
  std::vector<SerialDevice> devices = find_serial_devices(roots);
  std::string text;
  for (const SerialDevice& d : devices) text += serial_device_line(d) + "\n";
  if (devices.empty()) text = std::string(HOST_TEXT("シリアルデバイスはありません")) + "\n";
  print_for_user(out, text);
}
