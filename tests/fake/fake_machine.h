// The fake machine the unit tests run the program on: scripted keys, captured console bytes
// (Shift-JIS, as the program wrote them), in-memory lines with scripted peers, and a clock
// that only the idle wait advances, to the next whole second per wait (as the host's wait in a
// timed wait ends), so a 60 s timeout takes milliseconds. The real TOVBIOS stand-in runs on top of
// the memory lines.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/key_layout.h"
#include "machine/pc98/machine_core.h"
#include "machine/pc98/rs232c.h"
#include "machine/pc98/tovbios.h"
#include "machine/pc98/wire.h"

// The program ended through program_exit.
struct FakeExit {
  int status;
};
// The program waited far longer than any test allows: it hangs.
struct FakeHang {};

class FakeMachine;

// One line's far end. What the program sends is appended to `sent` and handed to on_sent;
// `feed` queues bytes for the program. Its wire's life cycle: `lost` while the far end is
// away (nothing moves), `gone` when it never comes back, `connection` counts connections
// (0: a device that is not there yet).
struct MemoryLine {
  std::deque<uint8_t> to_program;
  std::string sent;
  bool open = false;
  bool lost = false;
  bool gone = false;
  uint32_t connection = 1;
  std::string lost_reason;
  std::string peer;
  size_t write_capacity = static_cast<size_t>(-1);  // bytes the wire takes before it is full
  int reads = 0;                                    // read() calls of the wire
  bool modem_lines = false;
  bool cts = true;
  long speed = 0;
  bool dtr = false, rts = false, brk = false;
  // What the idle wait would watch: a test's own descriptor, or none. With one, the machine
  // may leave the wire unread until its idle wait, whose poll() returns at once while bytes
  // wait here.
  int fd = -1;
  // Called with each run of bytes the program sent.
  std::function<void(MemoryLine&, const std::string&)> on_sent;
  // Called at each idle wait, with the fake clock.
  std::function<void(MemoryLine&, int64_t)> on_idle;

  void feed(const std::string& bytes) {
    to_program.insert(to_program.end(), bytes.begin(), bytes.end());
  }
  void feed_byte(uint8_t b) { to_program.push_back(b); }
  // The far end goes away: for a while, or for good (a command that ended).
  void hang_up(bool for_good = false, const std::string& reason = "") {
    lost = true;
    gone = for_good;
    lost_reason = reason;
  }
  // A new connection begins (a device plugged in again, the next peer).
  void come_back() {
    lost = false;
    lost_reason.clear();
    ++connection;
  }
};

class FakeConsole : public ConsoleDevice {
 public:
  explicit FakeConsole(FakeMachine& m) : machine_(m) {}
  void write(const char* bytes, size_t n) override;
  bool take_key(uint8_t* byte) override;
  bool key_ready() override;
  void key_service(uint8_t function, uint16_t key, uint8_t* buffer) override;
  int text_rows() override { return 24; }
  bool is_screen() override { return screen; }

  // A screen the program may draw its status line on (a terminal), as the host's console is.
  bool screen = false;

  std::string output;
  std::deque<uint8_t> keys;
  struct Scheduled {
    int64_t at;
    std::string bytes;
  };
  std::deque<Scheduled> scheduled;  // in time order
  uint8_t definitions[KEY_TABLE_SIZE] = {};
  int key_service_calls = 0;
  // Replies to ESC[6n put in front of the keys, as the PC-98 console does; row and column
  // counted from 1. Empty: the console does not answer.
  std::function<std::string()> cursor_reply;

 private:
  void release_due();
  FakeMachine& machine_;
};

class FakeMachine : public Machine {
 public:
  FakeMachine();
  ~FakeMachine() override;

  std::unique_ptr<Wire> open_line_wire(int line, std::string* why) override;
  ConsoleDevice& console() override { return console_; }
  int64_t now_seconds() override { return now_ms_ / 1000; }
  int64_t now_ms() override { return now_ms_; }
  void idle_wait() override;
  [[noreturn]] void exit_now(int status) override { throw FakeExit{status}; }
  void notice(const char* utf8_text) override { notices.push_back(utf8_text); }

  // Keys: raw bytes now, bytes at a fake time, or a PC-98 key through the current definitions.
  void type(const std::string& bytes);
  void type_at(int64_t at, const std::string& bytes);
  void press(PcKey key);
  std::string key_bytes(PcKey key) const;

  MemoryLine& line(int number) { return lines_[number]; }
  std::string output() const { return console_.output; }
  void clear_output() { console_.output.clear(); }
  void advance(int64_t seconds) { now_ms_ += seconds * 1000; }
  void advance_ms(int64_t ms) { now_ms_ += ms; }

  // Declared first: the stand-ins' wires point into the lines, so the lines must outlive them.
 private:
  std::map<int, MemoryLine> lines_;

 public:
  FakeConsole console_;
  Tovbios tovbios;
  std::vector<std::string> notices;
  std::map<int, bool> unopenable_lines;  // line number -> its wire cannot be opened
  // When set, what the stand-ins get instead of a line's memory wire (a protocol kept inside
  // the wire, around it).
  std::function<std::unique_ptr<Wire>(int line, std::unique_ptr<Wire> memory)> wrap_wire;
  int64_t start_time;
  // The clock in milliseconds: each idle wait moves it on to the next whole second (a second
  // when the program had not read the clock), or to the moment the program asked to be woken
  // by (dos_wake_by_ms) when that is sooner.
  int64_t now_ms_;
  int64_t hang_limit_seconds = 1000000;
  int idle_waits = 0;
  // One letter for each idle wait: 'T' where the program had read the clock since it last
  // woke (the host would end that wait at the next second), '.' where it had not (the host
  // would wait without a timer, for something to arrive). Either way the fake's clock moves.
  std::string wait_kinds;
  static constexpr long KEY_LOOKS_WITHOUT_WAIT = 10000000;
  long key_looks_since_wait = 0;

  // The built-in port's chips, on line 0.
  Rs232c rs232c{*this};
};

#ifndef KORIMENA_NO_GTEST
#include <gtest/gtest.h>

// A test that runs the program on a fresh fake machine.
class FakeMachineTest : public ::testing::Test {
 protected:
  FakeMachineTest() { set_the_machine(&machine); }
  ~FakeMachineTest() override { set_the_machine(nullptr); }
  FakeMachine machine;
};
#endif

// 2026-04-19 15:30:00 JST, the fake clock's start.
constexpr int64_t FAKE_START_TIME = 1776580200;
