// The built-in port driver against a bus that records every port access: the exact writes,
// their order and values, the ring and its flow control.
#include "line/port.h"

#include <cstdio>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "fake/fake_machine.h"
#include "machine/pc98/io_device.h"
#include "machine/sjis.h"

namespace {

struct Access {
  bool write;
  uint16_t port;
  uint8_t value;
  bool interrupts;  // the interrupt flag at the access
  // A read matches on its port; what it returned is the bus's own script.
  bool operator==(const Access& o) const {
    return write == o.write && port == o.port && (!write || value == o.value);
  }
};

void PrintTo(const Access& a, std::ostream* os) {
  char text[16];
  std::snprintf(text, sizeof text, a.write ? "%02Xh<-%02Xh" : "in %02Xh", a.port, a.value);
  *os << text;
}

Access W(uint16_t port, uint8_t value) {
  return {true, port, value, false};
}
Access R(uint16_t port) {
  return {false, port, 0, false};
}

// Reads of 30h come from `received`; 33h says CS off for the first `cs_off_reads` reads, 32h
// says TxEMPTY clear for the first `tx_busy_reads`. "Not yet" answers count as idle polls, as
// on the machine, so that the fake clock runs.
class RecordingBus : public IoDevice {
 public:
  std::vector<Access> log;
  std::deque<uint8_t> received;
  int cs_off_reads = 0;
  int tx_busy_reads = 0;
  uint8_t mask = 0xFC;

  uint8_t in(uint16_t port) override {
    uint8_t v = 0xFF;
    if (port == 0x30) {
      v = received.empty() ? 0 : received.front();
      if (!received.empty()) received.pop_front();
    } else if (port == 0x33) {
      v = cs_off_reads != 0 ? 0x40 : 0x00;
      if (cs_off_reads > 0) --cs_off_reads;
      if (v) the_machine().idle_poll();
    } else if (port == 0x32) {
      v = tx_busy_reads != 0 ? 0x00 : 0x05;
      if (tx_busy_reads > 0) --tx_busy_reads;
      if (!v) the_machine().idle_poll();
    } else if (port == 0x02) {
      v = mask;
    }
    log.push_back({false, port, v, the_machine().interrupts_enabled()});
    return v;
  }
  void out(uint16_t port, uint8_t value) override {
    log.push_back({true, port, value, the_machine().interrupts_enabled()});
    if (port == 0x02) mask = value;
  }
  std::vector<Access> writes_to(uint16_t port) const {
    std::vector<Access> w;
    for (const Access& a : log) {
      if (a.write && a.port == port) w.push_back(a);
    }
    return w;
  }
};

class PortTest : public FakeMachineTest {
 protected:
  PortTest() {
    port_ring = PortRing{};
    set_io_device(&bus);
  }
  ~PortTest() override { set_io_device(&machine.rs232c); }

  // One INT 0Ch run per byte, as the chips would raise it.
  void receive(uint8_t byte) {
    bus.received.push_back(byte);
    port_receive_interrupt();
  }
  void receive_run(int n, int first = 0) {
    for (int i = 0; i < n; ++i) receive(static_cast<uint8_t>(first + i));
  }
  // Brings the ring to `n` waiting with the flow stopped, and forgets the accesses.
  void fill_stopped(int n) {
    receive_run(n);
    bus.log.clear();
  }
  size_t message_count() const {
    std::string out = machine.output(), msg = sjis_from_utf8("回線がデータを受け付けません。");
    size_t n = 0;
    for (size_t at = out.find(msg); at != std::string::npos; at = out.find(msg, at + 1)) ++n;
    return n;
  }

  RecordingBus bus;
};

TEST_F(PortTest, OpenProgramsTheChipsInOrderAndInstallsTheHandler) {
  struct Case {
    uint16_t divisor;
    uint8_t low, high;
  } cases[] = {{2048, 0x00, 0x08}, {8, 0x08, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    bus.log.clear();
    bus.mask = 0xBD;  // IRQ 4 masked, and others that must stay as they are
    FarPtr before{0x1234, 0x5678};
    int_set_vector(0x0C, before);
    port_ring.count = 7;
    port_ring.write_index = 9;
    port_ring.read_index = 2;
    port_ring.flags = 0x08;

    port_open(c.divisor, 0x4E);

    std::vector<Access> expected = {
        W(0x32, 0x00),  W(0x32, 0x00),   W(0x32, 0x00), W(0x32, 0x40), W(0x77, 0xB6),
        W(0x75, c.low), W(0x75, c.high), W(0x32, 0x4E), W(0x32, 0x37), W(0x37, 0x00),
        W(0x37, 0x02),  W(0x37, 0x04),   W(0x37, 0x01), R(0x02),       W(0x02, 0xAD),
    };
    EXPECT_EQ(bus.log, expected);
    // The interrupt sources and the mask are changed with interrupts off.
    for (size_t i = 9; i < bus.log.size(); ++i) EXPECT_FALSE(bus.log[i].interrupts) << i;
    EXPECT_TRUE(machine.interrupts_enabled());
    EXPECT_EQ(port_ring.saved_vector_offset, 0x1234);
    EXPECT_EQ(port_ring.saved_vector_segment, 0x5678);
    FarPtr now = int_get_vector(0x0C);
    FarPtr handler = int_handler_address(port_receive_interrupt);
    EXPECT_EQ(now.segment, handler.segment);
    EXPECT_EQ(now.offset, handler.offset);
    EXPECT_EQ(port_ring.count, 0);
    EXPECT_EQ(port_ring.write_index, 0);
    EXPECT_EQ(port_ring.read_index, 0);
    EXPECT_EQ(port_ring.flags, 0);
  }
}

TEST_F(PortTest, HandlerMovesOneByteWithItsInterruptOffAndEndsTheInterrupt) {
  receive(0x41);
  std::vector<Access> expected = {W(0x37, 0x00), R(0x30), W(0x37, 0x01), W(0x00, 0x20)};
  EXPECT_EQ(bus.log, expected);
  EXPECT_EQ(port_ring.count, 1);
  EXPECT_EQ(port_ring.write_index, 1);
  EXPECT_EQ(port_get_byte(), 0x41);
}

TEST_F(PortTest, FlowStopsAtFifteenHundredWithAThousandCommandWrites) {
  receive_run(1499);
  EXPECT_TRUE(bus.writes_to(0x32).empty());
  EXPECT_EQ(port_ring.flags, 0);
  for (int arrival = 1500; arrival <= 1501; ++arrival) {
    bus.log.clear();
    receive(0);
    std::vector<Access> w = bus.writes_to(0x32);
    ASSERT_EQ(w.size(), 1000u) << arrival;
    for (const Access& a : w) EXPECT_EQ(a.value, 0x17);  // RTS off; receiver and transmitter on
    EXPECT_EQ(port_ring.flags, 0x08);
  }
}

TEST_F(PortTest, TakesWhileStoppedRepeatTheStopUntilTheResumeLevel) {
  fill_stopped(1500);
  ASSERT_EQ(port_ring.flags, 0x08);
  for (int left = 1499; left >= 101; --left) {
    bus.log.clear();
    port_get_byte();
    ASSERT_EQ(bus.log, std::vector<Access>{W(0x32, 0x17)}) << left;
  }
  bus.log.clear();
  port_get_byte();  // leaves 100
  EXPECT_EQ(bus.log, std::vector<Access>{W(0x32, 0x37)});
  EXPECT_EQ(port_ring.flags, 0);
  bus.log.clear();
  while (port_ring.count > 0) port_get_byte();
  EXPECT_TRUE(bus.log.empty());
}

TEST_F(PortTest, BytesComeOutInArrivalOrderAcrossTheWrap) {
  std::vector<uint8_t> taken;
  int sent = 0;
  // In runs of 700 so the ring never reaches the stop level; 2800 bytes wrap it once.
  for (int run = 0; run < 4; ++run) {
    for (int i = 0; i < 700; ++i) receive(static_cast<uint8_t>((sent++ * 13) >> 2));
    while (port_ring.count > 0) taken.push_back(port_get_byte());
    if (sent == 2100) {
      EXPECT_EQ(port_ring.write_index, 2100 - 2048);
      EXPECT_EQ(port_ring.read_index, 2100 - 2048);
    }
  }
  ASSERT_EQ(taken.size(), 2800u);
  for (int i = 0; i < 2800; ++i) ASSERT_EQ(taken[i], static_cast<uint8_t>((i * 13) >> 2)) << i;

  port_ring = PortRing{};
  receive_run(1024);
  while (port_ring.count > 0) port_get_byte();
  receive_run(1024);
  while (port_ring.count > 0) port_get_byte();
  EXPECT_EQ(port_ring.write_index, 0);
  EXPECT_EQ(port_ring.read_index, 0);
}

TEST_F(PortTest, AFullRingDropsAndCountsTheNewByteAndKeepsTheOldOnes) {
  receive_run(2048);
  ASSERT_EQ(port_ring.count, 2048);
  receive(0xEE);
  receive(0xEF);
  EXPECT_EQ(port_ring.count, 2048);
  EXPECT_EQ(port_ring.dropped, 2u);
  EXPECT_EQ(port_ring.write_index, 0);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(port_get_byte(), static_cast<uint8_t>(i)) << i;
  EXPECT_EQ(port_get_byte(), 0);
  EXPECT_EQ(port_got_byte(), 0);
}

TEST_F(PortTest, ReceivedNulIsTellableFromAnEmptyRing) {
  EXPECT_EQ(port_got_byte(), 0);  // before any take
  receive(0x00);
  EXPECT_EQ(port_get_byte(), 0);
  EXPECT_EQ(port_got_byte(), 1);
  EXPECT_EQ(port_get_byte(), 0);
  EXPECT_EQ(port_got_byte(), 0);
}

TEST_F(PortTest, SendWaitsForCsThenTxEmptyThenWritesTheByte) {
  bus.cs_off_reads = 5;
  bus.tx_busy_reads = 3;
  port_put_byte(0x5A);
  std::vector<Access> expected;
  for (int i = 0; i < 6; ++i) expected.push_back(R(0x33));
  for (int i = 0; i < 4; ++i) expected.push_back(R(0x32));
  expected.push_back(W(0x30, 0x5A));
  EXPECT_EQ(bus.log, expected);
  EXPECT_EQ(message_count(), 0u);
}

TEST_F(PortTest, ALineThatNeverTakesDropsTheByteAfterTenSecondsAndSaysSoOnce) {
  for (int stalled_on : {0x33, 0x32}) {
    SCOPED_TRACE(stalled_on);
    machine.clear_output();
    bus.log.clear();
    (stalled_on == 0x33 ? bus.cs_off_reads : bus.tx_busy_reads) = -1;  // for ever
    int64_t start = machine.now_seconds();
    port_put_byte('a');
    EXPECT_EQ(machine.now_seconds() - start, 10);
    port_put_byte('b');
    EXPECT_TRUE(bus.writes_to(0x30).empty());
    EXPECT_EQ(message_count(), 1u);

    bus.cs_off_reads = bus.tx_busy_reads = 0;  // the line takes again
    port_put_byte('c');
    EXPECT_EQ(bus.writes_to(0x30), std::vector<Access>{W(0x30, 'c')});
    EXPECT_EQ(port_ring.send_stalled, 0);
  }
}

TEST_F(PortTest, CloseRestoresTheVectorAndMasksIrq4) {
  FarPtr before{0x0ABC, 0x0DEF};
  int_set_vector(0x0C, before);
  port_open(16, 0x4E);
  bus.log.clear();
  port_close();
  std::vector<Access> expected = {W(0x37, 0x00), R(0x02), W(0x02, 0xFC | 0x10)};
  EXPECT_EQ(bus.log, expected);
  for (const Access& a : bus.log) EXPECT_FALSE(a.interrupts);
  EXPECT_TRUE(machine.interrupts_enabled());
  FarPtr now = int_get_vector(0x0C);
  EXPECT_EQ(now.offset, 0x0ABC);
  EXPECT_EQ(now.segment, 0x0DEF);
}

}  // namespace
