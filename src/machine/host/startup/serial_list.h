// --list: the serial devices of this system, one a line, as sysfs and /dev describe them: the
// stable name where udev made one (/dev/serial/by-id, else by-path) and the node it leads to,
// the driver, a USB device's vendor:product, serial number and product name, and who holds
// it (a live UUCP lock, a process with it open, a session whose terminal it is).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct SerialListRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string lock = "/run/lock";
  std::string proc = "/proc";
  // KORIMENA_LIST_ROOT names a tree that stands for / (sys, dev and run/lock in it), for
  // tests; /proc stays the system's.
  static SerialListRoots from_environment();
};

struct SerialDevice {
  std::string name;    // ttyUSB0
  std::string stable;  // /dev/serial/by-id/..., or ""
  std::string driver;
  std::string usb_id;  // 0403:6001, or ""
  std::string serial;
  std::string product;
  std::vector<std::string> users;  // "picocom (pid 1234)"
};

std::vector<SerialDevice> find_serial_devices(const SerialListRoots& roots);
// The device's line of the list (UTF-8, in the user's language).
std::string serial_device_line(const SerialDevice& device);
void print_serial_list(std::FILE* out, const SerialListRoots& roots);
