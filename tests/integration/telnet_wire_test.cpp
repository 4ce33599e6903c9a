// The telnet wire around its byte stream: a memory stream whose room the test sets, and a
// socket pair for what depends on a descriptor.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/host/wires/wire_fd.h"
#include "machine/host/wires/wire_telnet.h"
#include "unit/telnet_test_support.h"

using namespace std::string_literals;
using namespace telnet;
using namespace telnet_test;

namespace {

// The far side of a memory stream: what the server sends, what reached it, and how much more
// the stream takes now.
struct Far {
  std::string to_us, from_us;
  size_t room = 1 << 20;
};

class MemoryStream : public Wire {
 public:
  explicit MemoryStream(Far* far) : far_(far) {}
  size_t read(uint8_t* buffer, size_t n) override {
    size_t k = std::min(n, far_->to_us.size());
    far_->to_us.copy(reinterpret_cast<char*>(buffer), k);
    far_->to_us.erase(0, k);
    return k;
  }
  size_t write(const uint8_t* bytes, size_t n) override {
    size_t k = std::min(n, far_->room);
    far_->from_us.append(reinterpret_cast<const char*>(bytes), k);
    far_->room -= k;
    return k;
  }

 private:
  Far* far_;
};

std::unique_ptr<TelnetWire> over_memory(Far* far, bool com_port = false) {
  TelnetSettings s;
  s.com_port = com_port;
  auto w = std::make_unique<TelnetWire>(std::make_unique<MemoryStream>(far), "telnet:host:23", s);
  w->begin_connection(0);
  return w;
}

std::string read_all(Wire& w) {
  std::string got;
  uint8_t buffer[7];  // small: data must not depend on the reader's size
  size_t n;
  while ((n = w.read(buffer, sizeof buffer)) > 0) got.append(reinterpret_cast<char*>(buffer), n);
  return got;
}

size_t write_text(Wire& w, const std::string& s) {
  return w.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(TelnetWire, DataAndAnswersKeepTheirOrderBothWays) {
  Far far;
  auto w = over_memory(&far);
  EXPECT_EQ(far.from_us, REQUESTS);
  far.from_us.clear();
  far.to_us = AGREE + "one\xff\xff" + cmd(DO, 31) + "two" + cmd(WILL, 32);
  EXPECT_EQ(read_all(*w), "one\xfftwo");
  EXPECT_EQ(far.from_us, cmd(WONT, 31) + cmd(DONT, 32));
  far.from_us.clear();
  EXPECT_EQ(write_text(*w, "a\xff\r"), 3u);
  EXPECT_EQ(far.from_us, "a\xff\xff\r");
}

TEST(TelnetWire, AFullStreamNeverLosesOrRepeatsHalfAPair) {
  Far far;
  auto w = over_memory(&far);
  far.to_us = AGREE;
  read_all(*w);
  far.from_us.clear();
  // Room for three bytes: "ab" and the first IAC of the doubled FFh.
  far.room = 3;
  EXPECT_EQ(write_text(*w,
                       "ab\xff"
                       "cd"),
            3u);
  EXPECT_EQ(write_text(*w, "cd"), 0u);  // the second IAC still waits
  far.room = 1;
  EXPECT_EQ(write_text(*w, "cd"), 0u);  // it went; nothing more fitted
  far.room = 100;
  EXPECT_EQ(write_text(*w, "cd"), 2u);
  EXPECT_EQ(far.from_us,
            "ab\xff\xff"
            "cd");
  // Answers that could not go wait before the next data too.
  far.room = 0;
  far.to_us = cmd(DO, 40) + "x";
  EXPECT_EQ(read_all(*w), "x");
  EXPECT_EQ(write_text(*w, "y"), 0u);
  far.room = 100;
  EXPECT_EQ(write_text(*w, "y"), 1u);
  EXPECT_EQ(far.from_us,
            "ab\xff\xff"
            "cd"s +
                cmd(WONT, 40) + "y");
}

TEST(TelnetWire, LineSettingsGoToTheServerAndNoticesNameTheWire) {
  Far far;
  auto w = over_memory(&far, true);
  std::vector<std::string> told;
  far.to_us = AGREE + cmd(DONT, OPT_COM_PORT);
  read_all(*w);
  EXPECT_TRUE(told.empty());
  // Notices from before a place to tell them was given are not lost.
  set_wire_notice(*w, [&](const std::string& text) { told.push_back(text); });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("telnet:host:23: the server refuses COM-PORT-OPTION", 0), 0u) << told[0];
  EXPECT_FALSE(w->codec().com_port_active());

  Far far2;
  auto w2 = over_memory(&far2, true);
  far2.to_us = AGREE + cmd(DO, OPT_COM_PORT);
  read_all(*w2);
  EXPECT_TRUE(w2->codec().com_port_active());
  far2.from_us.clear();
  w2->set_speed(2400);
  EXPECT_EQ(far2.from_us.substr(0, 10), "\xff\xfa\x2c\x01\x00\x00\x09\x60\xff\xf0"s);
  far2.to_us = "\xff\xfa\x2c\x6b\x00\xff\xf0"s;
  EXPECT_EQ(read_all(*w2), "");
  EXPECT_FALSE(w2->cts());
}

TEST(TelnetWire, DataThatCameWithTheNegotiationWakesTheIdleWait) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  int server = pair[1];
  // The server's answers and its banner are there before the wire looks.
  std::string first = AGREE + "Welcome\r\n";
  ASSERT_EQ(::write(server, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  TelnetWire w(std::make_unique<FdWire>(pair[0], true), "telnet:x:1", TelnetSettings{});
  w.begin_connection(5000);
  EXPECT_TRUE(w.codec().settled());
  // The banner was read with the answers; the descriptor to watch must say so.
  pollfd p{w.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 0), 1);
  EXPECT_EQ(read_all(w), "Welcome\r\n");
  pollfd after{w.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&after, 1, 0), 0);  // now the quiet socket itself
  ::close(server);
}

TEST(TelnetWire, ASilentServerIsToldOfAndTheLineGoesOnWithoutBinary) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
  int server = pair[1];
  TelnetWire w(std::make_unique<FdWire>(pair[0], true), "telnet:x:1", TelnetSettings{});
  w.begin_connection(20);  // a short wait: nothing will answer
  std::vector<std::string> told;
  set_wire_notice(w, [&](const std::string& text) { told.push_back(text); });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("telnet:x:1: the server did not answer", 0), 0u) << told[0];
  EXPECT_EQ(write_text(w, "a\r"), 2u);
  char got[64];
  ssize_t n = ::read(server, got, sizeof got);
  ASSERT_GT(n, 0);
  std::string sent(got, static_cast<size_t>(n));
  EXPECT_EQ(sent.substr(sent.size() - 3), "a\r\0"s);  // after our four requests, NVT form
  ::close(server);
}

TEST(TelnetWire, OpenSaysWhichWireFailedAndWhy) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string port = std::to_string(ntohs(a.sin_port));
  ::close(s);  // nothing listens there now
  struct Case {
    std::string wire_name, why_starts;
  } cases[] = {
      {"telnet:127.0.0.1:" + port, "telnet:127.0.0.1:" + port + ": Connection refused"},
      {"rfc2217:127.0.0.1:" + port, "rfc2217:127.0.0.1:" + port + ": Connection refused"},
      {"telnet:", "telnet:: expected telnet:HOST:PORT"},
      {"rfc2217:host", "rfc2217:host: expected rfc2217:HOST:PORT"},
      {"telnet:host:99999", "telnet:host:99999: expected telnet:HOST:PORT"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(open_host_wire(c.wire_name, &why)) << c.wire_name;
    EXPECT_EQ(why.rfind(c.why_starts, 0), 0u) << c.wire_name << " -> " << why;
  }
}
