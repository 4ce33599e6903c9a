// The program's line on a telnet wire whose connection is lost and made again: the built-in
// port (line 0) and a board channel, through their stand-ins and the line's owner, with the
// server played by the test on the memory wire underneath.
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line/line.h"
#include "line/port.h"
#include "line_test_support.h"
#include "machine/host/wires/wire_telnet.h"
#include "telnet_test_support.h"

using namespace std::string_literals;
using namespace telnet;
using namespace telnet_test;

namespace {

// The head of a SET-BAUDRATE message (the four bytes of the speed follow).
const std::string SET_BAUDRATE = "\xff\xfa\x2c\x01"s;

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

std::string speed_bytes(long bps) {
  return {static_cast<char>(bps >> 24), static_cast<char>(bps >> 16), static_cast<char>(bps >> 8),
          static_cast<char>(bps)};
}

class TelnetLineTest : public LineIoTest {
 protected:
  void open(int16_t line, bool com_port) {
    machine.wrap_wire = [com_port](int, std::unique_ptr<Wire> memory) -> std::unique_ptr<Wire> {
      TelnetSettings s;
      s.com_port = com_port;
      auto w = std::make_unique<TelnetWire>(std::move(memory), "rfc2217:host:7000", s);
      w->begin_connection(0);
      return w;
    };
    term_settings.line_number = line;
    term_settings.speed_text = line == 0 ? "9600" : "38400";
    port_ring = PortRing{};
    line_open();
  }
};

TEST_F(TelnetLineTest, AReconnectNegotiatesAfreshAndTheLineSettingsReachTheServerOnce) {
  const std::string DO_COM = cmd(DO, OPT_COM_PORT);
  for (int16_t line : {0, 1}) {
    SCOPED_TRACE(line);
    MemoryLine& server = machine.line(line);
    server.peer = "192.0.2.1:7000";
    open(line, true);
    long speed = line == 0 ? 9600 : 38400;
    EXPECT_EQ(server.sent, REQUESTS + cmd(WILL, OPT_COM_PORT));
    server.feed(AGREE + DO_COM);
    idle();
    EXPECT_EQ(count(server.sent, SET_BAUDRATE + speed_bytes(speed)), 1u);
    send("a\r");

    server.hang_up();
    idle();
    send("lost");  // the line is unplugged: this goes nowhere
    server.sent.clear();
    server.come_back();
    idle();
    EXPECT_EQ(machine.notices.back(),
              "回線" + std::to_string(line) + ": 再び接続しました (192.0.2.1:7000)");
    // Our requests again, and none of the port's settings before the option holds anew.
    EXPECT_EQ(server.sent, REQUESTS + cmd(WILL, OPT_COM_PORT));
    server.sent.clear();
    // Until BINARY holds on this connection, CR goes out in the NVT form.
    send("b\r");
    EXPECT_EQ(server.sent, "b\r\0"s);
    server.sent.clear();
    server.feed(AGREE + DO_COM + "in\xff\xff\r\n");
    EXPECT_EQ(receive(5), "in\xff\r\n");
    idle();
    // The settings the program made, once each: speed and frame, the flow control, DTR, RTS.
    EXPECT_EQ(count(server.sent, SET_BAUDRATE), 1u);
    EXPECT_EQ(count(server.sent, SET_BAUDRATE + speed_bytes(speed)), 1u);
    EXPECT_EQ(count(server.sent, "\xff\xfa\x2c\x02\x08\xff\xf0"s), 1u);  // 8 data bits
    for (uint8_t control : {CP_FLOW_NONE, CP_DTR_ON, CP_RTS_ON}) {
      std::string set_control = "\xff\xfa\x2c\x05"s + static_cast<char>(control) + "\xff\xf0";
      EXPECT_EQ(count(server.sent, set_control), 1u) << int(control);
    }
    server.sent.clear();
    send("c\r");
    EXPECT_EQ(server.sent, "c\r");
    EXPECT_EQ(count(machine.notices.back(), "COM-PORT"), 0u);
    line_close();
    machine.notices.clear();
  }
}

TEST_F(TelnetLineTest, AHeldHalfOfAPairWaitsForRoomNotForTheNextByte) {
  MemoryLine& server = machine.line(1);
  int room_fd = eventfd(0, EFD_CLOEXEC);  // always writable: stands for a socket with room
  ASSERT_GE(room_fd, 0);
  server.fd = room_fd;
  open(1, false);
  server.feed(AGREE);
  idle();
  server.sent.clear();
  server.write_capacity = 1;
  line_send_char('\xff');
  idle();
  EXPECT_EQ(server.sent, "\xff");
  std::vector<PollInterest> interest;
  machine.tovbios.poll_interest(&interest);
  ASSERT_EQ(interest.size(), 1u);
  EXPECT_EQ(interest[0].fd, room_fd);
  EXPECT_TRUE(interest[0].write);  // the idle wait wakes when there is room
  server.write_capacity = static_cast<size_t>(-1);
  idle();
  EXPECT_EQ(server.sent, "\xff\xff");  // with no other byte sent after it
  interest.clear();
  machine.tovbios.poll_interest(&interest);
  ASSERT_EQ(interest.size(), 1u);
  EXPECT_FALSE(interest[0].write);

  // Held at close: the drain writes it before the wire goes.
  server.write_capacity = 1;
  line_send_char('\xff');
  server.write_capacity = static_cast<size_t>(-1);
  line_close();
  EXPECT_EQ(server.sent, "\xff\xff\xff\xff");
  ::close(room_fd);
}

}  // namespace
