// Host wires on this machine's own pseudo-terminals, loopback sockets and child processes.
// Every wait polls with a deadline; nothing sleeps for a fixed time.
#include "machine/pc98/wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "machine/host/wires/wire_fd.h"
#include "wire_test_support.h"

using namespace wire_test;

TEST(PtyWire, CarriesBytesUnchangedBothWays) {
  std::unique_ptr<Wire> w = open_ok("pty");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->name().rfind("/dev/pts/", 0), 0u) << w->name();
  EXPECT_TRUE(w->cts());
  int slave = open_slave(w->name());
  ASSERT_GE(slave, 0);
  write_fd(slave, BINARY);
  EXPECT_EQ(read_wire(*w, BINARY.size()), BINARY);
  write_wire(*w, BINARY);
  EXPECT_EQ(read_fd(slave, BINARY.size()), BINARY);
  ::close(slave);
}

TEST(PtyWire, QuietBeforeThePeerAndHeldOutputReachesIt) {
  std::unique_ptr<Wire> w = open_ok("pty");
  ASSERT_TRUE(w);
  // No peer yet: nothing to read, no hang-up for poll() to report, not lost.
  pollfd p{w->fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  uint8_t buf[16];
  EXPECT_EQ(w->read(buf, sizeof buf), 0u);
  EXPECT_FALSE(w->lost());
  write_wire(*w, "early");
  int slave = open_slave(w->name());
  ASSERT_GE(slave, 0);
  EXPECT_EQ(read_fd(slave, 5), "early");
  ::close(slave);
}

TEST(PtyWire, PeerGoneIsLostWithoutBusyPollAndANewPeerMayAttach) {
  std::unique_ptr<Wire> w = open_ok("pty");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->connection(), 1u);
  int master = w->fd();
  int slave = open_slave(w->name());
  ASSERT_GE(slave, 0);
  write_fd(slave, "bye");
  ::close(slave);
  EXPECT_EQ(read_wire(*w, 3), "bye");  // what the peer sent before leaving still arrives
  ASSERT_TRUE(drained_until_lost(*w));
  EXPECT_FALSE(w->gone());
  // Out of the idle wait's poll, where the master would report POLLHUP for ever: instead,
  // what tells of a new peer, quiet until one comes.
  EXPECT_NE(w->fd(), master);
  pollfd quiet{w->fd(), POLLIN | POLLOUT, 0};
  EXPECT_EQ(poll(&quiet, 1, 0), 0);
  EXPECT_EQ(w->write(reinterpret_cast<const uint8_t*>("x"), 1), 0u);
  w->tend();
  EXPECT_TRUE(w->lost());  // nobody yet

  slave = open_slave(w->name());
  ASSERT_GE(slave, 0);
  ASSERT_TRUE(tended_until(*w, [&] { return !w->lost(); }));
  EXPECT_EQ(w->connection(), 2u);
  EXPECT_GE(w->fd(), 0);
  EXPECT_EQ(w->peer(), w->name());
  write_fd(slave, "again");
  EXPECT_EQ(read_wire(*w, 5), "again");
  write_wire(*w, "back");
  EXPECT_GT(w->unsent(), 0u);  // on its way to the slave's input, or in it
  EXPECT_TRUE(eventually([&] { return w->unsent() == 4; }));  // until the peer reads it
  EXPECT_EQ(read_fd(slave, 4), "back");
  EXPECT_TRUE(eventually([&] { return w->unsent() == 0; }));
  ::close(slave);
}

namespace {

// A loopback listener of the test's own, on an ephemeral port.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int on_port = 0) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(on_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void expect_exchange_then_lost(Wire& w, int peer) {
  write_fd(peer, BINARY);
  EXPECT_EQ(read_wire(w, BINARY.size()), BINARY);
  write_wire(w, BINARY);
  EXPECT_EQ(read_fd(peer, BINARY.size()), BINARY);
  EXPECT_FALSE(w.lost());
  ::close(peer);
  EXPECT_TRUE(drained_until_lost(w));
  EXPECT_EQ(w.fd(), -1);
  uint8_t buf[4];
  EXPECT_EQ(w.read(buf, sizeof buf), 0u);
  EXPECT_EQ(w.write(buf, sizeof buf), 0u);
}

}  // namespace

TEST(TcpWire, ReconnectsByItselfWhenThePeerIsBack) {
  auto l = std::make_unique<Listener>();
  int port = l->port;
  std::string address = "127.0.0.1:" + std::to_string(port);
  std::unique_ptr<Wire> w = open_ok("tcp:" + address);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->connection(), 1u);
  EXPECT_EQ(w->peer(), address);
  int peer = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  l.reset();  // the peer program ends
  expect_exchange_then_lost(*w, peer);
  EXPECT_FALSE(w->gone());
  EXPECT_EQ(w->lost_reason(), "reconnecting to " + address);
  int wait = w->next_tend_ms();  // the first retry comes after a second, without blocking
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 1000);

  // The retry is refused; the next one is two seconds later.
  ASSERT_TRUE(tended_until(*w, [&] { return w->next_tend_ms() > 1000; }));
  EXPECT_TRUE(w->lost());
  l = std::make_unique<Listener>(port);  // and starts again
  ASSERT_TRUE(tended_until(
      *w, [&] { return !w->lost(); }, 5000));
  EXPECT_EQ(w->connection(), 2u);
  peer = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  write_fd(peer, "second");
  EXPECT_EQ(read_wire(*w, 6), "second");
  ::close(peer);
}

TEST(TcpWire, RetriesBackOffUpToThirtySeconds) {
  const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (int attempt = 0; attempt < 8; ++attempt) {
    EXPECT_EQ(tcp_retry_delay_seconds(attempt), expected[attempt]) << attempt;
  }
}

TEST(TcpWire, RefusedConnectionSaysWhy) {
  int port;
  {
    Listener l;
    port = l.port;
  }  // closed again: nothing listens there now
  std::string why;
  EXPECT_FALSE(open_host_wire("tcp:127.0.0.1:" + std::to_string(port), &why));
  EXPECT_NE(why.find("refused"), std::string::npos) << why;
}

TEST(ListenWire, TakesConnectionsInTurnOnTheSameAddress) {
  for (const char* form : {"listen:0", "listen:127.0.0.1:0"}) {
    SCOPED_TRACE(form);
    std::unique_ptr<Wire> w = open_ok(form);
    ASSERT_TRUE(w);
    std::string name = w->name();
    ASSERT_EQ(name.rfind("127.0.0.1:", 0), 0u) << name;
    int port = std::stoi(name.substr(10));
    uint8_t buf[4];
    EXPECT_EQ(w->read(buf, sizeof buf), 0u);  // nobody yet: the open did not wait
    EXPECT_FALSE(w->lost());
    EXPECT_EQ(w->connection(), 0u);
    for (uint32_t turn = 1; turn <= 2; ++turn) {
      SCOPED_TRACE(turn);
      int peer = connect_loopback(port);
      ASSERT_GE(peer, 0);
      ASSERT_TRUE(tended_until(*w, [&] { return w->connection() == turn; }));
      EXPECT_FALSE(w->lost());
      EXPECT_EQ(w->peer().rfind("127.0.0.1:", 0), 0u) << w->peer();
      write_fd(peer, BINARY);
      EXPECT_EQ(read_wire(*w, BINARY.size()), BINARY);
      write_wire(*w, BINARY);
      EXPECT_EQ(read_fd(peer, BINARY.size()), BINARY);
      ::close(peer);
      ASSERT_TRUE(drained_until_lost(*w));
      EXPECT_FALSE(w->gone());
      EXPECT_GE(w->fd(), 0);  // the listener again, for the next peer
      EXPECT_EQ(w->write(buf, sizeof buf), 0u);
    }
  }
}

TEST(ListenWire, SecondClientIsNotTaken) {
  std::unique_ptr<Wire> w = open_ok("listen:0");
  ASSERT_TRUE(w);
  int port = std::stoi(w->name().substr(10));
  int first = connect_loopback(port);
  ASSERT_GE(first, 0);
  write_fd(first, "1");
  EXPECT_EQ(read_wire(*w, 1), "1");
  EXPECT_EQ(connect_loopback(port), -1);  // no listening while one peer is served
  ::close(first);
}

TEST(ExecWire, CatEchoesBinaryThenEndOfCommandIsLost) {
  std::unique_ptr<Wire> w = open_ok("exec:cat");
  ASSERT_TRUE(w);
  write_wire(*w, BINARY);
  EXPECT_EQ(read_wire(*w, BINARY.size()), BINARY);

  std::unique_ptr<Wire> e = open_ok("exec:echo done");
  ASSERT_TRUE(e);
  EXPECT_EQ(read_wire(*e, 5), "done\n");
  EXPECT_TRUE(drained_until_lost(*e));
}

namespace {

// Gone, or a zombie waiting for init to reap it.
bool dead(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return true;
  char state = '?';
  int scanned = std::fscanf(f, "%*d (%*[^)]) %c", &state);
  std::fclose(f);
  return scanned == 1 && state == 'Z';
}

}  // namespace

TEST(ExecWire, ClosingHangsUpOnTheWholeGroupEvenWhenHangupIsIgnored) {
  // The shell prints its pid, then a child that ignores SIGHUP runs on in the same group.
  std::unique_ptr<Wire> w = open_ok("exec:trap '' HUP; echo $$; sleep 100 & echo $!; wait");
  ASSERT_TRUE(w);
  std::string text;
  ASSERT_TRUE(eventually(
      [&] {
        text += read_wire(*w, 1, 100);
        return std::count(text.begin(), text.end(), '\n') == 2;
      },
      w->fd()));
  pid_t shell = std::stoi(text);
  pid_t sleeper = std::stoi(text.substr(text.find('\n') + 1));
  ASSERT_FALSE(dead(sleeper));
  long start = now_ms();
  w.reset();
  EXPECT_LT(now_ms() - start, 3000);
  EXPECT_NE(kill(shell, 0), 0);  // killed and reaped by the wire
  EXPECT_TRUE(eventually([&] { return dead(sleeper); }));
}

namespace {

bool have_program(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Moves bytes between two wires until both are lost.
bool join_until_both_end(Wire& a, Wire& b, long limit_ms) {
  return eventually(
      [&] {
        uint8_t buf[4096];
        for (auto [from, to] : {std::pair<Wire*, Wire*>{&a, &b}, {&b, &a}}) {
          size_t n = from->read(buf, sizeof buf);
          size_t done = 0;
          long give_up = now_ms() + 2000;
          while (done < n && now_ms() < give_up && !to->lost()) {
            size_t k = to->write(buf + done, n - done);
            done += k;
            pollfd p{to->fd(), POLLOUT, 0};
            if (k == 0) poll(&p, 1, 50);
          }
        }
        return a.lost() && b.lost();
      },
      a.fd(), limit_ms);
}

}  // namespace

TEST(ExecWire, LrzszSendsAFileThroughIt) {
  if (!have_program("sz") || !have_program("rz")) GTEST_SKIP() << "lrzsz not installed";
  char dir_template[] = "/tmp/wire_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/out").c_str(), 0755), 0);
  std::string content;
  for (int i = 0; i < 100000; ++i) content += static_cast<char>((i * 7919) >> 3);
  std::ofstream(dir + "/in/data.bin", std::ios::binary) << content;

  std::unique_ptr<Wire> send = open_ok("exec:cd " + dir + "/in && sz -q data.bin");
  std::unique_ptr<Wire> receive = open_ok("exec:cd " + dir + "/out && rz -q");
  ASSERT_TRUE(send && receive);
  EXPECT_TRUE(join_until_both_end(*send, *receive, 30000));
  std::ifstream got(dir + "/out/data.bin", std::ios::binary);
  std::string received((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
  EXPECT_EQ(received.size(), content.size());
  EXPECT_TRUE(received == content);
  system(("rm -rf " + dir).c_str());
}

TEST(SerialWire, OpensATerminalDeviceExclusivelyInRawMode) {
  // A pty's slave is a terminal device like any serial port.
  std::unique_ptr<Wire> pty = open_ok("pty");
  ASSERT_TRUE(pty);
  std::string path = pty->name();
  std::string lock = "/run/lock/LCK.." + path.substr(path.rfind('/') + 1);
  bool locking = access("/run/lock", W_OK) == 0;
  unlink(lock.c_str());
  {
    std::unique_ptr<Wire> dev = open_ok(path);
    ASSERT_TRUE(dev);
    if (locking) {
      EXPECT_EQ(access(lock.c_str(), F_OK), 0);
    }
    std::string why;
    EXPECT_FALSE(open_host_wire(path, &why));
    EXPECT_NE(why.find("in use"), std::string::npos) << why;

    dev->set_speed(9600);
    dev->set_format_8n1();
    int probe = open_slave(path);  // root passes TIOCEXCL; others cannot look
    if (probe >= 0) {
      termios t;
      ASSERT_EQ(tcgetattr(probe, &t), 0);
      EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
      EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
      EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
      ::close(probe);
    }
    dev->set_speed(51200);              // no Bxxx constant: termios2
    dev->set_modem_lines(true, false);  // a pty has no modem lines: ignored, no harm
    EXPECT_TRUE(dev->cts());
    write_wire(*dev, BINARY);
    EXPECT_EQ(read_wire(*pty, BINARY.size()), BINARY);
    write_wire(*pty, BINARY);
    EXPECT_EQ(read_wire(*dev, BINARY.size()), BINARY);
  }
  EXPECT_NE(access(lock.c_str(), F_OK), 0);  // removed at close
  EXPECT_TRUE(open_ok(path));                // and free again
}

TEST(SerialWire, LockFileOfALiveProcessRefusesAndAStaleOneIsTakenOver) {
  if (access("/run/lock", W_OK) != 0) GTEST_SKIP() << "no writable /run/lock";
  std::unique_ptr<Wire> pty = open_ok("pty");
  ASSERT_TRUE(pty);
  std::string path = pty->name();
  std::string lock = "/run/lock/LCK.." + path.substr(path.rfind('/') + 1);
  auto write_lock = [&](long pid) {
    FILE* f = std::fopen(lock.c_str(), "w");
    std::fprintf(f, "%10ld\n", pid);
    std::fclose(f);
  };
  write_lock(getpid());
  std::string why;
  EXPECT_FALSE(open_host_wire(path, &why));
  EXPECT_NE(why.find("locked by process"), std::string::npos) << why;

  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  write_lock(gone);
  EXPECT_TRUE(open_ok(path));
  EXPECT_NE(access(lock.c_str(), F_OK), 0);
}

TEST(HostWire, BadSpecsSayWhy) {
  struct Case {
    const char* wire_spec;
    const char* why_has;
  } cases[] = {
      {"", "empty wire name"},
      {"ttyS0", "unknown wire"},
      {"tcp:", "tcp:HOST:PORT"},
      {"tcp:localhost", "tcp:HOST:PORT"},
      {"tcp:localhost:telnet", "tcp:HOST:PORT"},
      {"tcp:localhost:70000", "tcp:HOST:PORT"},
      {"tcp::23", "tcp:HOST:PORT"},
      {"listen:", "listen:[HOST:]PORT"},
      {"listen:abc", "listen:[HOST:]PORT"},
      {"listen:no.such.host.invalid:0", "listen:no.such.host.invalid:0"},
      {"exec:", "exec:COMMAND"},
      {"/dev/null", "not a serial device"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(open_host_wire(c.wire_spec, &why)) << c.wire_spec;
    EXPECT_NE(why.find(c.why_has), std::string::npos) << c.wire_spec << " -> " << why;
  }
}
