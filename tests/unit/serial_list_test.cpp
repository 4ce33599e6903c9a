// --list on a tree that stands for sysfs and /dev: which ttys are serial ports, their stable
// names, drivers and USB particulars, and who holds them.
#include "machine/host/startup/serial_list.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

void link(const fs::path& at, const std::string& to) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(to, at);
}

// A process that holds one descriptor (or none) and does nothing else until it is killed.
struct Holder {
  pid_t pid = -1;
  explicit Holder(int fd) {
    pid = fork();
    if (pid == 0) {
      for (int other = 3; other < 1024; ++other) {
        if (other != fd) close(other);
      }
      pause();
      _exit(0);
    }
  }
  ~Holder() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// A USB adapter (FTDI, with udev's by-id name, locked by a live process), a USB modem held
// open by a process, the board's UART, a serial-core port without a UART, a console, and a
// port whose node is not in /dev.
class SerialListTest : public ::testing::Test {
 protected:
  SerialListTest() {
    root_ = fs::temp_directory_path() / ("korimena_list_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::path sys = root_ / "sys";
    fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    write_file(usb / "idVendor", "0403");
    write_file(usb / "idProduct", "6001");
    write_file(usb / "serial", "A9X1");
    write_file(usb / "product", "FT232R USB UART");
    fs::create_directories(sys / "bus/usb-serial/drivers/ftdi_sio");
    fs::path port = usb / "1-2:1.0/ttyUSB0";
    link(port / "driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    fs::create_directories(port / "tty/ttyUSB0");
    link(port / "tty/ttyUSB0/device", "../../../ttyUSB0");
    link(sys / "class/tty/ttyUSB0",
         "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");

    fs::path modem = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    write_file(modem / "idVendor", "2341");
    write_file(modem / "idProduct", "0043");
    fs::create_directories(sys / "bus/usb/drivers/cdc_acm");
    link(modem / "1-3:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
    fs::create_directories(modem / "1-3:1.0/tty/ttyACM0");
    link(modem / "1-3:1.0/tty/ttyACM0/device", "../../../1-3:1.0");
    link(sys / "class/tty/ttyACM0",
         "../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0");

    // The serial core: the port's own driver is generic, the UART's is further up.
    fs::path uart = sys / "devices/pnp0/00:00";
    fs::create_directories(sys / "bus/pnp/drivers/serial");
    fs::create_directories(sys / "bus/serial-base/drivers/port");
    fs::create_directories(sys / "bus/serial-base/drivers/ctrl");
    link(uart / "driver", "../../../bus/pnp/drivers/serial");
    link(uart / "00:00:0/driver", "../../../../bus/serial-base/drivers/ctrl");
    link(uart / "00:00:0/00:00:0.0/driver", "../../../../../bus/serial-base/drivers/port");
    for (const char* name : {"ttyS0", "ttyS1"}) {
      fs::path tty = uart / "00:00:0/00:00:0.0/tty" / name;
      link(tty / "device", "../../../00:00:0.0");
      write_file(tty / "type", name == std::string("ttyS0") ? "4" : "0");
      link(sys / "class/tty" / name,
           std::string("../../devices/pnp0/00:00/00:00:0/00:00:0.0/tty/") + name);
    }
    fs::create_directories(sys / "devices/virtual/tty/tty0");
    link(sys / "class/tty/tty0", "../../devices/virtual/tty/tty0");
    fs::create_directories(port.parent_path() / "ttyUSB9/tty/ttyUSB9");  // no /dev node
    link(port.parent_path() / "ttyUSB9/tty/ttyUSB9/device", "../../../ttyUSB9");
    link(sys / "class/tty/ttyUSB9",
         "../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB9/tty/ttyUSB9");

    // /dev: real ptys stand for the USB devices, so that who holds them can be seen.
    char name[128];
    openpty(&adapter_master_, &adapter_slave_, name, nullptr, nullptr);
    link(root_ / "dev/ttyUSB0", name);
    openpty(&modem_master_, &modem_slave_, name, nullptr, nullptr);
    link(root_ / "dev/ttyACM0", name);
    write_file(root_ / "dev/ttyS0", "");
    write_file(root_ / "dev/ttyS1", "");
    write_file(root_ / "dev/tty0", "");
    link(root_ / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0", "../../ttyUSB0");
    link(root_ / "dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");
    locker_ = std::make_unique<Holder>(-1);
    write_file(root_ / "run/lock/LCK..ttyUSB0", "     " + std::to_string(locker_->pid));
    write_file(root_ / "run/lock/LCK..ttyS0", "999999999");  // its owner is gone
    holder_ = std::make_unique<Holder>(modem_slave_);
    roots_.sys = (root_ / "sys").string();
    roots_.dev = (root_ / "dev").string();
    roots_.lock = (root_ / "run/lock").string();
  }
  ~SerialListTest() override {
    holder_.reset();
    locker_.reset();
    for (int fd : {adapter_master_, adapter_slave_, modem_master_, modem_slave_}) close(fd);
    fs::remove_all(root_);
  }

  fs::path root_;
  SerialListRoots roots_;
  int adapter_master_ = -1, adapter_slave_ = -1, modem_master_ = -1, modem_slave_ = -1;
  std::unique_ptr<Holder> locker_, holder_;
};

TEST_F(SerialListTest, ListsThePortsByTheirStableNamesWithWhatIsKnownOfThem) {
  std::vector<std::string> lines;
  for (const SerialDevice& d : find_serial_devices(roots_)) lines.push_back(serial_device_line(d));
  std::string me = "korimena_tests";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "/dev/ttyACM0  cdc_acm  USB 2341:0043  使用中: " + me.substr(0, 15) +
                           " (プロセス " + std::to_string(holder_->pid) + ")",
                       "/dev/ttyS0  serial",
                       "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9X1-if00-port0 -> "
                       "/dev/ttyUSB0  ftdi_sio  USB 0403:6001  シリアル番号 A9X1  "
                       "\"FT232R USB UART\"  使用中: " +
                           me.substr(0, 15) + " (プロセス " + std::to_string(locker_->pid) + ")",
                   }));
}

TEST(SerialList, ASystemWithoutPortsSaysSo) {
  SerialListRoots roots;
  roots.sys = "/nonexistent-sys";
  roots.dev = "/nonexistent-dev";
  EXPECT_TRUE(find_serial_devices(roots).empty());
}

}  // namespace
