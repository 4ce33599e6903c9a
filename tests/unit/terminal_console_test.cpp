#include "machine/host/terminal/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

// A console on two pipes: what the keyboard sends, what the screen receives.
class TerminalConsoleTest : public ::testing::Test {
 protected:
  TerminalConsoleTest() {
    EXPECT_EQ(pipe2(keyboard_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(screen_, O_CLOEXEC | O_NONBLOCK), 0);
    TerminalConsoleOptions o;
    o.in_fd = keyboard_[0];
    o.out_fd = screen_[1];
    console_ = std::make_unique<TerminalConsole>(o);
    console_->on_gone = [this]() { ++gone_; };
    console_->start();
  }
  ~TerminalConsoleTest() override {
    console_.reset();
    for (int fd : {keyboard_[0], keyboard_[1], screen_[0], screen_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(::write(keyboard_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    console_->read_input();
  }
  std::string keys() {
    std::string k;
    uint8_t b;
    while (console_->take_key(&b)) k.push_back(static_cast<char>(b));
    return k;
  }
  std::string screen() {
    std::string s;
    char buffer[4096];
    ssize_t n;
    while ((n = read(screen_[0], buffer, sizeof buffer)) > 0) s.append(buffer, size_t(n));
    return s;
  }
  void out(const std::string& s) { console_->write(s.data(), s.size()); }

  int keyboard_[2] = {-1, -1};
  int screen_[2] = {-1, -1};
  std::unique_ptr<TerminalConsole> console_;
  int gone_ = 0;
};

TEST_F(TerminalConsoleTest, CursorReportGoesInFrontOfKeysTypedBefore) {
  type("xy");
  out("abc\n12\x1b[6n");
  EXPECT_EQ(keys(), "\x1b[02;03Rxy");
  console_->flush();
  EXPECT_EQ(screen(), "abc\r\n12");
}

TEST_F(TerminalConsoleTest, MappedKeysDeliverTheCurrentDefinitions) {
  uint8_t table[KEY_TABLE_SIZE] = {};
  uint8_t* f1 = table + key_entry_offset(PcKey::F1);
  f1[0] = KEY_LABEL_MARK;
  std::memcpy(f1 + 1, "QUIT ", 5);
  f1[6] = 0x7F;
  f1[7] = 0x81;
  table[key_entry_offset(PcKey::UP)] = 0x7F;
  table[key_entry_offset(PcKey::UP) + 1] = 'E';
  uint8_t saved[KEY_TABLE_SIZE];
  console_->key_service(0x0C, 0, saved);
  console_->key_service(0x0D, 0, table);
  type("\033OP\033[A\033[3~a");
  EXPECT_EQ(keys(), "\177\201\177Ea") << "DEL has no definition in this table";
  // One key's entry alone; the user's definitions come back whole.
  uint8_t entry[KEY_EDIT_ENTRY] = {'!', 0};
  console_->key_service(0x0D, 1 + static_cast<int>(PcKey::DEL), entry);
  type("\x1b[3~");
  EXPECT_EQ(keys(), "!");
  console_->key_service(0x0D, 0, saved);
  uint8_t back[KEY_TABLE_SIZE];
  console_->key_service(0x0C, 0, back);
  EXPECT_EQ(std::memcmp(back, saved, KEY_TABLE_SIZE), 0);
}

TEST_F(TerminalConsoleTest, EndOfInputStopsWatchingAndReleasesAHeldEsc) {
  type("k\x1b");
  EXPECT_EQ(keys(), "k");
  EXPECT_TRUE(console_->key_wait_ms() >= 0);
  close(keyboard_[1]);
  keyboard_[1] = -1;
  console_->read_input();
  EXPECT_EQ(console_->input_fd(), -1);
  EXPECT_EQ(keys(), "\x1b");
  EXPECT_EQ(gone_, 0) << "a pipe at its end is not a terminal gone away";
  out("\x1b[6n");
  EXPECT_EQ(keys(), "\x1b[01;01R");
}

TEST_F(TerminalConsoleTest, OutputIsBufferedUntilFlushedOrLarge) {
  out("hello");
  EXPECT_EQ(screen(), "");
  console_->flush_if_stale(1000);
  EXPECT_EQ(screen(), "");
  console_->flush_if_stale(1000 + TerminalConsole::STALE_MS);
  EXPECT_EQ(screen(), "hello");
  std::string big(TerminalConsole::FLUSH_LEVEL, 'z');
  out(big);
  EXPECT_EQ(screen().size(), big.size());
}

TEST_F(TerminalConsoleTest, TheIdleWaitFlushesAtMostOnceInStaleTime) {
  EXPECT_EQ(console_->flush_before_wait(1000), -1) << "nothing held";
  out("a");
  EXPECT_EQ(console_->flush_before_wait(1000), -1);
  EXPECT_EQ(screen(), "a") << "output after a quiet spell goes at once";
  out("b");
  EXPECT_EQ(console_->flush_before_wait(1005), TerminalConsole::STALE_MS - 5);
  EXPECT_EQ(screen(), "") << "held: the wait is bounded by when it is due";
  EXPECT_EQ(console_->flush_before_wait(1000 + TerminalConsole::STALE_MS), -1);
  EXPECT_EQ(screen(), "b");
}

TEST_F(TerminalConsoleTest, NoticeIsALineInOrderWithOutput) {
  out("ab");
  console_->notice("line 1: /dev/pts/9");
  out("c");
  console_->flush();
  EXPECT_EQ(screen(), "ab\r\nline 1: /dev/pts/9\r\nc");
}

TEST_F(TerminalConsoleTest, ScreenGoneEndsTheProgram) {
  signal(SIGPIPE, SIG_IGN);  // as the host machine has it
  close(screen_[0]);
  screen_[0] = -1;
  out("x");
  console_->flush();
  EXPECT_EQ(gone_, 1);
  out("more");
  console_->flush();
  EXPECT_EQ(gone_, 1);
}

}  // namespace
