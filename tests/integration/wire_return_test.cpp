// Host wires whose far end goes away: a serial device unplugged and plugged in again at the
// same path (a pty behind a link, as socat makes it), a path that is not there yet, and a
// command that ends or is closed.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "machine/host/wires/wire_telnet.h"
#include "wire_test_support.h"

using namespace wire_test;

namespace {

// A device at a path of our choice: a pty whose slave the link names.
struct LinkedDevice {
  int master = -1, slave = -1;
  std::string target;
  LinkedDevice(const std::string& link) {
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    target = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    EXPECT_EQ(symlink(name, link.c_str()), 0);
  }
  // As a USB adapter pulled: the device hangs up and its node goes.
  void unplug(const std::string& link) {
    ::close(master);
    ::close(slave);
    master = slave = -1;
    unlink(link.c_str());
  }
  ~LinkedDevice() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
};

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/wire_return_XXXXXX";
    path = mkdtemp(name) != nullptr ? name : "";
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

std::string lock_of(const std::string& device) {
  return "/run/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

void expect_exchange(Wire& w, int master) {
  write_fd(master, BINARY);
  EXPECT_EQ(read_wire(w, BINARY.size()), BINARY);
  write_wire(w, BINARY);
  EXPECT_EQ(read_fd(master, BINARY.size()), BINARY);
}

}  // namespace

TEST(SerialWire, ADeviceThatGoesAwayIsOpenedAgainWithTheProgramsSettings) {
  TempDir dir;
  std::string link = dir.path + "/ttyV0";
  bool locking = access("/run/lock", W_OK) == 0;
  auto first = std::make_unique<LinkedDevice>(link);
  std::unique_ptr<Wire> w = open_ok(link);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->connection(), 1u);
  w->set_format_8n1();
  w->set_speed(9600);
  expect_exchange(*w, first->master);
  std::string first_lock = lock_of(first->target);

  first->unplug(link);
  ASSERT_TRUE(drained_until_lost(*w));
  EXPECT_FALSE(w->gone());
  EXPECT_EQ(w->lost_reason(), "waiting for " + link);
  if (locking) {
    EXPECT_NE(access(first_lock.c_str(), F_OK), 0) << "the lock is given up";
  }
  ASSERT_GE(w->fd(), 0);  // the directory is watched, quiet until the path changes
  pollfd quiet{w->fd(), POLLIN | POLLOUT, 0};
  EXPECT_EQ(poll(&quiet, 1, 0), 0);
  EXPECT_GE(w->next_tend_ms(), 0);
  w->set_speed(38400);  // while away: for the device that comes back
  w->tend();
  EXPECT_TRUE(w->lost());

  LinkedDevice second(link);
  ASSERT_TRUE(tended_until(*w, [&] { return !w->lost(); }));
  EXPECT_EQ(w->connection(), 2u);
  EXPECT_EQ(w->peer(), link);
  termios t;
  ASSERT_EQ(tcgetattr(second.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  if (locking) {
    EXPECT_EQ(access(lock_of(second.target).c_str(), F_OK), 0);
  }
  expect_exchange(*w, second.master);
}

TEST(SerialWire, APathNotThereYetIsWaitedForEvenBelowAMissingDirectory) {
  TempDir dir;
  std::string link = dir.path + "/by-id/ttyV0";  // the directory goes with the last device
  std::unique_ptr<Wire> w = open_ok(link);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->lost());
  EXPECT_FALSE(w->gone());
  EXPECT_EQ(w->connection(), 0u);
  EXPECT_EQ(w->lost_reason(), "waiting for " + link);
  uint8_t buf[4];
  EXPECT_EQ(w->write(buf, sizeof buf), 0u);

  ASSERT_EQ(mkdir((dir.path + "/by-id").c_str(), 0755), 0);
  LinkedDevice device(link);
  ASSERT_TRUE(tended_until(*w, [&] { return !w->lost(); }));
  EXPECT_EQ(w->connection(), 1u);
  expect_exchange(*w, device.master);
}

TEST(SerialWire, APtyNamedByItsOwnPathIsGoneOnceItCloses) {
  // Its number goes to the next terminal opened anywhere: that one is not our device.
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::unique_ptr<Wire> w = open_ok(name);
  ASSERT_TRUE(w);
  ::close(master);
  ::close(slave);
  ASSERT_TRUE(drained_until_lost(*w));
  EXPECT_TRUE(w->gone());
  EXPECT_EQ(w->lost_reason(), "its pseudo-terminal closed");
  EXPECT_EQ(w->fd(), -1);
  EXPECT_EQ(w->next_tend_ms(), -1);

  std::string why;
  EXPECT_FALSE(open_host_wire(name, &why)) << "a pty that is not there is not waited for";
}

namespace {

// A pty that a child process has as its session's controlling terminal, as a shell in a
// terminal window has.
struct SessionTerminal {
  int master = -1;
  std::string slave;
  pid_t child = -1;
  SessionTerminal() {
    int s;
    char name[128];
    EXPECT_EQ(openpty(&master, &s, name, nullptr, nullptr), 0);
    slave = name;
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    child = fork();
    if (child == 0) {
      setsid();
      ioctl(s, TIOCSCTTY, 0);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    ::close(s);
    ::close(ready[1]);
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~SessionTerminal() {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ::close(master);
  }
};

}  // namespace

TEST(SerialWire, ASessionsControllingTerminalIsNeverOpened) {
  SessionTerminal shell;
  std::string why;
  EXPECT_FALSE(open_host_wire(shell.slave, &why));
  EXPECT_NE(
      why.find("the controlling terminal of a session (process " + std::to_string(shell.child)),
      std::string::npos)
      << why;
}

// socat killed leaves its link, and the number it points at goes to the next terminal
// opened: only a link made again is followed.
TEST(SerialWire, ALostLinkIsFollowedAgainOnlyWhenItIsMadeAgain) {
  TempDir dir;
  std::string link = dir.path + "/ttyV0";
  std::string via = dir.path + "/via";  // where the link points: changed under it
  auto first = std::make_unique<LinkedDevice>(via);
  ASSERT_EQ(symlink(via.c_str(), link.c_str()), 0);
  std::unique_ptr<Wire> w = open_ok(link);
  ASSERT_TRUE(w);
  std::vector<std::string> told;
  set_wire_notice(*w, [&](const std::string& text) { told.push_back(text); });
  first->unplug(via);
  ASSERT_TRUE(drained_until_lost(*w));

  // What the old link leads to now is another terminal; a change in the link's directory
  // makes the wire look.
  LinkedDevice other(via);
  ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
  EXPECT_FALSE(tended_until(
      *w, [&] { return !w->lost(); }, 300))
      << "through the old link";
  if (access("/run/lock", W_OK) == 0) {
    EXPECT_NE(access(lock_of(other.target).c_str(), F_OK), 0) << "not even locked";
  }

  // Where it leads, a session's terminal is refused and told once, even through a new link.
  SessionTerminal shell;
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(shell.slave.c_str(), link.c_str()), 0);
  EXPECT_FALSE(tended_until(
      *w, [&] { return !w->lost(); }, 300));
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  EXPECT_FALSE(tended_until(
      *w, [&] { return !w->lost(); }, 300));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("the controlling terminal of a session"), std::string::npos) << told[0];

  // The link made again, to a device: followed.
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(via.c_str(), link.c_str()), 0);
  ASSERT_TRUE(tended_until(*w, [&] { return !w->lost(); }));
  EXPECT_EQ(w->connection(), 2u);
  expect_exchange(*w, other.master);
}

namespace {

bool process_exists(pid_t pid) {
  return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

}  // namespace

TEST(ExecWire, ACommandThatEndsIsGoneWithItsStatusAndReapedAtOnce) {
  struct Case {
    const char* command;
    const char* reason;
  } cases[] = {
      {"exec:echo $$; exit 3", "the command ended with exit status 3"},
      {"exec:echo $$; kill -9 $$", "the command was killed by signal 9 (SIGKILL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::unique_ptr<Wire> w = open_ok(c.command);
    ASSERT_TRUE(w);
    std::string text = read_wire(*w, 1);
    ASSERT_TRUE(eventually([&] {
      text += read_wire(*w, 1, 50);
      return text.find('\n') != std::string::npos;
    }));
    pid_t pid = std::stoi(text);
    ASSERT_TRUE(drained_until_lost(*w));
    EXPECT_TRUE(w->gone());
    EXPECT_TRUE(tended_until(*w, [&] { return w->lost_reason() == c.reason; })) << w->lost_reason();
    EXPECT_FALSE(process_exists(pid)) << "left a zombie";
    EXPECT_EQ(w->fd(), -1);
    EXPECT_EQ(w->next_tend_ms(), -1);
  }
}

TEST(ExecWire, ClosingLetsTheCommandReadAllItWasSentFirst) {
  TempDir dir;
  std::string got_path = dir.path + "/got";
  std::string data;
  for (uint32_t i = 0; i < 1u << 20; ++i) data += static_cast<char>((i * 7919u) >> 5);
  std::unique_ptr<Wire> w = open_ok("exec:cat > " + got_path);
  ASSERT_TRUE(w);
  write_wire(*w, data);
  w.reset();  // the last of it is still on its way to the command
  std::ifstream got(got_path, std::ios::binary);
  std::string received((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}
