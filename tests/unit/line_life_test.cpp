// A line's wire lost and connected again, through the program's own byte I/O: the built-in
// port (line 0) and a board channel behave alike, each change is told once, and the line
// works again afterwards with the settings the program made.
#include <string>
#include <vector>

#include "line/line.h"
#include "line/port.h"
#include "line_test_support.h"
#include "shell/session/session.h"

namespace {

class LineLifeTest : public LineIoTest {
 protected:
  void open(int16_t line) {
    term_settings.line_number = line;
    port_ring = PortRing{};
    line_open();
  }
  int notices_of(const std::string& text) const {
    int n = 0;
    for (const std::string& s : machine.notices) n += s == text;
    return n;
  }
};

TEST_F(LineLifeTest, LostToldOnceThenBackWithTheProgramsSettingsAndBytesBothWays) {
  // A board channel at the fake's flush level and at the host's, where the per-byte calls
  // queue without a look at the wire.
  struct {
    int16_t line;
    size_t flush_level;
  } cases[] = {{0, 1}, {1, 1}, {2, 4096}};
  for (const auto& c : cases) {
    int16_t line = c.line;
    SCOPED_TRACE(line);
    machine.tovbios.set_flush_level(c.flush_level);
    std::string name = "回線" + std::to_string(line) + ": ";
    MemoryLine& w = machine.line(line);
    w.peer = "PEER";
    machine.notices.clear();
    open(line);
    EXPECT_EQ(host_line_condition(line), LineCondition::CONNECTED);
    w.feed("hello");
    EXPECT_EQ(receive(5), "hello");
    send("ok");
    EXPECT_EQ(w.sent, "ok");
    long speed = w.speed;
    ASSERT_GT(speed, 0);

    w.hang_up();
    idle();
    EXPECT_EQ(host_line_condition(line), LineCondition::LOST);
    idle();
    EXPECT_EQ(notices_of(name + "接続が切れました"), 1);

    // A send while lost goes nowhere, at once: the line is unplugged.
    int64_t before = machine.now_seconds();
    for (int i = 0; i < 300; ++i) line_send_char('x');
    EXPECT_EQ(machine.now_seconds() - before, 0);
    idle();
    EXPECT_EQ(w.sent, "ok");

    // What the wire was told before is told again to the new connection.
    w.speed = 0;
    w.dtr = w.rts = false;
    w.come_back();
    idle();
    idle();
    EXPECT_EQ(notices_of(name + "再び接続しました (PEER)"), 1);
    EXPECT_EQ(host_line_condition(line), LineCondition::CONNECTED);
    EXPECT_EQ(w.speed, speed);
    EXPECT_TRUE(w.dtr);
    EXPECT_TRUE(w.rts);
    w.feed("again");
    EXPECT_EQ(receive(5), "again");
    send("back");
    EXPECT_EQ(w.sent, "okback");
    EXPECT_EQ(machine.notices.size(), 2u);
    line_close();
  }
}

TEST_F(LineLifeTest, ADeviceNotThereAtOpenIsWaitedForAndTakenWhenItComes) {
  for (int16_t line : {0, 1}) {
    SCOPED_TRACE(line);
    std::string name = "回線" + std::to_string(line) + ": ";
    MemoryLine& w = machine.line(line);
    w.connection = 0;
    w.hang_up(false, "waiting for /dev/ttyV0");
    machine.notices.clear();
    machine.clear_output();
    open(line);  // the program's open succeeds
    EXPECT_TRUE(line_is_open());
    EXPECT_FALSE(output_has("回線のオープンに失敗しました。"));
    ASSERT_EQ(machine.notices.size(), 1u);
    EXPECT_EQ(machine.notices[0], name + "waiting for /dev/ttyV0");
    send("typed meanwhile");
    EXPECT_EQ(w.sent, "");

    w.peer = "/dev/ttyV0";
    w.come_back();
    idle();
    ASSERT_EQ(machine.notices.size(), 2u);
    EXPECT_EQ(machine.notices[1], name + "接続しました (/dev/ttyV0)");
    w.feed("hi");
    EXPECT_EQ(receive(2), "hi");
    send("yo");
    EXPECT_EQ(w.sent, "yo");
    line_close();
  }
}

TEST_F(LineLifeTest, TheLossIsToldAfterTheTextThatCameBeforeIt) {
  open(1);
  MemoryLine& w = machine.line(1);
  w.feed("last words");
  idle(100);  // TOVBIOS has them in its queue
  w.hang_up();
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(receive(1), std::string(1, "last words"[i]));
    idle(50);
    EXPECT_TRUE(machine.notices.empty()) << "told with text still unshown";
  }
  EXPECT_EQ(receive(1), "s");
  idle();
  EXPECT_EQ(machine.notices, std::vector<std::string>{"回線1: 接続が切れました"});
}

TEST_F(LineLifeTest, AnEndedCommandIsGoneOnceItsLastBytesAreTaken) {
  for (int16_t line : {0, 1}) {
    SCOPED_TRACE(line);
    MemoryLine& w = machine.line(line);
    machine.notices.clear();
    open(line);
    w.feed("tail");
    idle(100);  // the bytes have left the wire
    w.hang_up(true, "the command ended with exit status 0");
    EXPECT_NE(host_line_condition(line), LineCondition::GONE);
    EXPECT_FALSE(line_gone());
    EXPECT_EQ(receive(4), "tail");
    idle();
    EXPECT_TRUE(line_gone());
    EXPECT_EQ(machine.notices,
              std::vector<std::string>{"回線" + std::to_string(line) +
                                       ": 接続が切れました (the command ended with exit "
                                       "status 0)"});
    line_close();
  }
}

}  // namespace
