// The board stand-in's per-byte path at the host's settings: bytes queue and reach the wire
// in runs, a loop that sends is never idle, and a wire read dry is read again after the idle
// wait rather than at every poll.
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line/line.h"
#include "shell_test_support.h"

namespace {

constexpr size_t HOST_FLUSH_LEVEL = 4096;  // what the host machine runs with

class TovbiosTest : public ShellTest {
 protected:
  TovbiosTest() {
    machine.tovbios.set_flush_level(HOST_FLUSH_LEVEL);
    term_settings.line_number = 1;
    line_open();
    wire().on_sent = [this](MemoryLine&, const std::string& run) { runs.push_back(run.size()); };
  }
  ~TovbiosTest() override { line_close(); }
  MemoryLine& wire() { return machine.line(1); }
  std::vector<size_t> runs;  // the sizes of the writes that reached the wire
};

TEST_F(TovbiosTest, BytesReachTheWireInRunsAndSendingIsNeverIdle) {
  struct {
    const char* what;
    size_t bytes;
    size_t look_every;  // a look at the line (and the keys) after so many bytes; 0: none
    std::vector<size_t> runs;
    bool host_work = false;  // the host's periodic work every 100 bytes
  } cases[] = {
      {"a block, then the wait for its answer", 1029, 1029, {1029}},
      {"a block while the host does its periodic work", 1029, 1029, {1029}, true},
      // Past the end of the queue's storage: a block is still one run.
      {"blocks in a row, each waiting for its answer", 20 * 1029, 1029,
       std::vector<size_t>(20, 1029)},
      {"more than the flush level", 5000, 0, {4096, 904}},
      {"typed text, each key followed by a look", 100, 1, std::vector<size_t>(100, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runs.clear();
    wire().sent.clear();
    int waits = machine.idle_waits;
    int64_t now = machine.now_seconds();
    std::string data;
    for (size_t i = 0; i < c.bytes; ++i) {
      data += static_cast<char>(i * 31);
      line_send_byte(static_cast<uint8_t>(data.back()));
      if (c.host_work && i % 100 == 0) machine.pump_devices_input();
      if (c.look_every != 0 && (i + 1) % c.look_every == 0) {
        EXPECT_EQ(line_receive_byte(), 0);  // the first empty look writes what is queued
        dos_key_waiting();
      }
    }
    line_receive_byte();
    EXPECT_EQ(wire().sent, data);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(machine.idle_waits, waits);
    EXPECT_EQ(machine.now_seconds(), now);
  }
}

TEST_F(TovbiosTest, AWireReadDryIsReadAgainAfterTheWaitNotAtEveryPoll) {
  int fd = eventfd(0, EFD_CLOEXEC);  // a descriptor for the idle wait to watch
  ASSERT_GE(fd, 0);
  wire().fd = fd;
  wire().feed("a");
  EXPECT_EQ(line_receive_byte(), 'a');
  int reads = wire().reads;
  wire().feed("b");  // arrives after the read that found no more
  int waits = machine.idle_waits;
  int64_t now = machine.now_seconds();
  int polls = 0;
  uint8_t b = 0;
  while (line_receive_char(&b) == 0) ASSERT_LT(++polls, 100);
  EXPECT_EQ(b, 'b');
  EXPECT_EQ(wire().reads, reads + 1);  // the read after the wait, none before it
  EXPECT_EQ(machine.idle_waits, waits + 1);
  EXPECT_EQ(machine.now_seconds(), now);  // the wait ends at once: bytes were there
  ::close(fd);
}

// The calls served for every byte leave the machine untouched; a shutdown asked for while
// bytes stream in or out must still be taken by the time the queue's bound is reached.
class TovbiosShutdownTest : public TovbiosTest {
 protected:
  // The bytes moved before the machine took the shutdown, or SIZE_MAX when it never did.
  size_t bytes_before_shutdown(bool sending, size_t limit) {
    program_set_shutdown(nullptr);
    machine.request_shutdown();
    size_t moved = 0;
    try {
      for (; moved < limit; ++moved) {
        if (sending) {
          line_send_byte('y');
        } else {
          line_receive_byte();
        }
      }
    } catch (const FakeExit&) {
      return moved;
    }
    return SIZE_MAX;
  }
};

TEST_F(TovbiosShutdownTest, WhileSendingWithinTheFlushLevel) {
  EXPECT_LE(bytes_before_shutdown(true, 4 * HOST_FLUSH_LEVEL), HOST_FLUSH_LEVEL);
}

TEST_F(TovbiosShutdownTest, WhileTakingWithinTheReceiveQueue) {
  wire().feed(std::string(3 * Tovbios::RECEIVE_QUEUE_LIMIT, 'x'));
  EXPECT_EQ(line_receive_byte(), 'x');  // the queue is full now
  EXPECT_LE(bytes_before_shutdown(false, 3 * Tovbios::RECEIVE_QUEUE_LIMIT),
            Tovbios::RECEIVE_QUEUE_LIMIT);
}

}  // namespace
