// The chips' register model on line 0's memory wire, driven by the port driver itself: what
// the wire is told, and when and how received bytes reach the INT 0Ch handler.
#include "machine/pc98/rs232c.h"

#include <string>

#include "fake/fake_machine.h"
#include "line/port.h"
#include "machine/sjis.h"

namespace {

// The fake clock, idle waits, notices and output come from the fake machine, while the wire is a
// memory buffer, so the driver and the chip model run without hardware or real time.
class Rs232cTest : public FakeMachineTest {
 protected:
  // The ring is a global that outlives a test, so bytes left by an earlier one would count here.
  Rs232cTest() { port_ring = PortRing{}; }

  MemoryLine& wire() { return machine.line(0); }
  // Touches of the machine, the moments at which an interrupt may come.
  void touch(int n) {
    for (int i = 0; i < n; ++i) dos_clock();
  }
  // Takes what arrives until `n` bytes have come or nothing more does.
  std::string take(size_t n) {
    std::string got;
    // Only empty passes in a row count, since each byte resets idle. After 1000 of them the loop
    // gives up, so a test that expects nothing gets an empty string instead of hanging.
    for (int idle = 0; got.size() < n && idle < 1000;) {
      uint8_t b = port_get_byte();
      // Asks about the port_get_byte just before it, which is how a received zero byte is told
      // from no byte.
      if (port_got_byte()) {
        got += static_cast<char>(b);
        idle = 0;
      } else {
        ++idle;
        dos_key_waiting();  // as the session loop polls
      }
    }
    return got;
  }
  static std::string pattern(size_t n) {
    std::string s;
    // The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1. A lost or doubled block of that size therefore shows.
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + i / 256) & 0xFF);
    return s;
  }
};

TEST_F(Rs232cTest, OpenSetsSpeedFrameAndLinesOfTheWire) {
  struct Case {
    // The speed is 153600 / divisor: 16 gives 9600 and 3 gives 51200.
    uint16_t divisor;
    long speed;
  } cases[] = {{2048, 75}, {16, 9600}, {8, 19200}, {4, 38400}, {3, 51200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    port_open(c.divisor, 0x4E);
    EXPECT_TRUE(wire().open);
    EXPECT_EQ(wire().speed, c.speed);
    EXPECT_TRUE(wire().dtr);
    EXPECT_TRUE(wire().rts);
    EXPECT_FALSE(wire().brk);
    port_close();
  }
  EXPECT_TRUE(machine.notices.empty());
}

TEST_F(Rs232cTest, CommandBitsReachTheWireLines) {
  port_open(16, 0x4E);
  // The commands differ from 0x37 by one bit each: without 0x20 RTS falls, without 0x02 DTR falls,
  // and with 0x08 a break begins. The last row shows that the break ends again.
  struct Case {
    uint8_t command;
    bool dtr, rts, brk;
  } cases[] = {{0x17, true, false, false},
               {0x35, false, true, false},
               {0x3F, true, true, true},
               {0x37, true, true, false}};
  for (const Case& c : cases) {
    io_out(0x32, c.command);
    EXPECT_EQ(wire().dtr, c.dtr) << int(c.command);
    EXPECT_EQ(wire().rts, c.rts) << int(c.command);
    EXPECT_EQ(wire().brk, c.brk) << int(c.command);
  }
}

TEST_F(Rs232cTest, CsReadsTheWiresCtsInvertedAndIsOnWithoutModemLines) {
  port_open(16, 0x4E);
  // With cts false, the 0 read next can come only from the missing modem lines.
  wire().cts = false;
  EXPECT_EQ(io_in(0x33) & 0x40, 0);  // no modem lines: clear to send
  wire().modem_lines = true;
  EXPECT_EQ(io_in(0x33) & 0x40, 0x40);
  wire().cts = true;
  EXPECT_EQ(io_in(0x33) & 0x40, 0);
}

TEST_F(Rs232cTest, ReceivedBytesRunTheHandlerOneAtATimeWithInterruptsOff) {
  port_open(16, 0x4E);
  // The handler captures nothing, so its counters are static. They keep their values between runs
  // and are reset here.
  static int depth, deepest, with_interrupts_on;
  depth = deepest = with_interrupts_on = 0;
  auto handler = [] {
    ++depth;
    // Would reach 2 if another byte's interrupt came while port_receive_interrupt touches the
    // machine.
    deepest = depth > deepest ? depth : deepest;
    if (the_machine().interrupts_enabled()) ++with_interrupts_on;
    port_receive_interrupt();  // touches the machine several times
    --depth;
  };
  // Set after port_open, which puts its own handler on this vector.
  int_set_vector(0x0C, int_handler_address(handler));
  // The explicit length keeps the zero byte and what follows it in the string.
  wire().feed(std::string("A\0B\xff", 4));
  EXPECT_EQ(take(4), std::string("A\0B\xff", 4));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(with_interrupts_on, 0);
  EXPECT_TRUE(machine.interrupts_enabled());
}

TEST_F(Rs232cTest, NothingIsDeliveredWhileAnyGateIsShut) {
  // Each open undoes just its own shut, so one gate at a time is tested. Command 0x33 is 0x37
  // without bit 0x04, which turns the receiver off and leaves DTR and RTS on.
  struct Gate {
    const char* name;
    void (*shut)();
    void (*open)();
  } gates[] = {
      {"interrupts", [] { cpu_disable_interrupts(); }, [] { cpu_enable_interrupts(); }},
      {"IRQ 4 mask", [] { io_out(0x02, io_in(0x02) | 0x10); },
       [] { io_out(0x02, io_in(0x02) & ~0x10); }},
      {"receive-ready enable", [] { io_out(0x37, 0x00); }, [] { io_out(0x37, 0x01); }},
      {"receiver", [] { io_out(0x32, 0x33); }, [] { io_out(0x32, 0x37); }},
  };
  port_open(16, 0x4E);
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.name);
    g.shut();
    wire().feed("xyz");
    for (int i = 0; i < 200; ++i) dos_key_waiting();
    // Reads the ring itself, because port_get_byte would take bytes out of it.
    EXPECT_EQ(port_ring.count, 0);
    g.open();
    EXPECT_EQ(take(3), "xyz");
  }
}

TEST_F(Rs232cTest, FlowControlHoldsThePeerInsteadOfDropping) {
  port_open(16, 0x4E);
  const std::string data = pattern(20000);
  wire().feed(data);
  for (int i = 0; i < 5000; ++i) dos_key_waiting();  // nobody takes
  EXPECT_FALSE(wire().rts);
  EXPECT_GE(port_ring.count, FLOW_STOP_LEVEL);
  // Bytes already in the receive FIFO when RTS falls still reach the ring, so the count may pass
  // the stop level by up to the FIFO's size.
  EXPECT_LE(port_ring.count, FLOW_STOP_LEVEL + Rs232c::RECEIVE_FIFO_SIZE);
  EXPECT_GT(wire().to_program.size(), data.size() - 1600);  // still with the peer
  // Taking empties the ring, which raises RTS again and lets the peer send the rest.
  EXPECT_EQ(take(data.size()), data);
  EXPECT_EQ(port_ring.dropped, 0u);
  EXPECT_TRUE(wire().rts);
}

TEST_F(Rs232cTest, WaitingBytesAreWorkedOffWithoutIdleWaits) {
  port_open(16, 0x4E);
  const std::string data = pattern(1400);  // below the stop level: no command writes
  wire().feed(data);
  for (int i = 0; i < 100000 && port_ring.count < 1400; ++i) dos_clock();  // the program busy
  ASSERT_EQ(port_ring.count, 1400);
  // As the session loop: one take and one key poll a pass. The takes are invisible to the
  // machine, and a wait per run of polls would show 1400 bytes in 40-odd seconds.
  int waits_before = machine.idle_waits;
  std::string got;
  // Ten waits end the loop, so a failure does not poll through all 1400 bytes.
  while (got.size() < data.size() && machine.idle_waits - waits_before < 10) {
    uint8_t b = port_get_byte();
    if (port_got_byte()) got += static_cast<char>(b);
    dos_key_waiting();
  }
  EXPECT_EQ(got, data);
  EXPECT_LE(machine.idle_waits - waits_before, 1);
}

TEST_F(Rs232cTest, SentBytesReachTheWire) {
  port_open(16, 0x4E);
  const std::string data = pattern(3000);
  for (char c : data) port_put_byte(static_cast<uint8_t>(c));
  for (int i = 0; i < 100; ++i) dos_key_waiting();  // a lone tail goes at the idle wait
  EXPECT_EQ(wire().sent, data);
}

TEST_F(Rs232cTest, AWireThatTakesNothingStallsTheSendForTenSecondsOnly) {
  port_open(16, 0x4E);
  wire().write_capacity = 0;
  int64_t start = machine.now_seconds();
  // The buffer takes its full size without waiting. Each of the three further bytes waits out its
  // time and is then given up.
  for (size_t i = 0; i < Rs232c::SEND_BUFFER_SIZE + 3; ++i) port_put_byte('s');
  int64_t waited = machine.now_seconds() - start;
  EXPECT_EQ(waited, 30);  // three bytes beyond the buffer, ten seconds each
  std::string out = machine.output(), msg = sjis_from_utf8("\n回線がデータを受け付けません。\n");
  EXPECT_NE(out.find(msg), std::string::npos);
  // The first and last finds agree only if the message was shown once, not once per stalled byte.
  EXPECT_EQ(out.find(msg), out.rfind(msg));

  // The largest size_t, so the wire takes whatever it is given.
  wire().write_capacity = static_cast<size_t>(-1);
  port_put_byte('t');
  for (int i = 0; i < 100; ++i) dos_key_waiting();
  // The buffered bytes survive the stall and go out ahead of the new one; the three that timed out
  // are gone.
  EXPECT_EQ(wire().sent, std::string(Rs232c::SEND_BUFFER_SIZE, 's') + "t");
}

TEST_F(Rs232cTest, AWireThatCannotOpenIsAPortWithNothingAttached) {
  machine.unopenable_lines[0] = true;
  port_open(16, 0x4E);
  ASSERT_EQ(machine.notices.size(), 1u);
  EXPECT_EQ(machine.notices[0], "回線0: no such device");
  int64_t start = machine.now_seconds();
  for (int i = 0; i < 10; ++i) port_put_byte('x');
  // No clock time passes, unlike with an open wire that takes nothing.
  EXPECT_EQ(machine.now_seconds() - start, 0);
  EXPECT_EQ(take(1), "");
  port_close();
  EXPECT_EQ(machine.notices.size(), 1u);
}

TEST_F(Rs232cTest, ALostWireIsReportedOnceAndSendsNoLongerWait) {
  port_open(16, 0x4E);
  wire().feed("ab");
  EXPECT_EQ(take(2), "ab");
  wire().lost = true;
  // These polls give the model its chance to notice the loss before the sends are timed.
  for (int i = 0; i < 100; ++i) dos_key_waiting();
  int64_t start = machine.now_seconds();
  for (int i = 0; i < 300; ++i) port_put_byte('x');
  EXPECT_EQ(machine.now_seconds() - start, 0);
  ASSERT_EQ(machine.notices.size(), 1u);
  EXPECT_EQ(machine.notices[0], "回線0: 接続が切れました");
}

TEST_F(Rs232cTest, CloseGivesTheVectorBackAndNothingArrivesAfterwards) {
  FarPtr before = int_get_vector(0x0C);
  port_open(16, 0x4E);
  port_close();
  FarPtr after = int_get_vector(0x0C);
  EXPECT_EQ(after.offset, before.offset);
  EXPECT_EQ(after.segment, before.segment);
  // The IRQ 4 mask bit is set again, so the controller no longer lets the line's interrupt
  // through.
  EXPECT_EQ(io_in(0x02) & 0x10, 0x10);
  wire().feed("late");
  for (int i = 0; i < 200; ++i) dos_key_waiting();
  EXPECT_EQ(port_ring.count, 0);
}

}  // namespace
