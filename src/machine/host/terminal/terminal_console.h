// The PC-98 console on the user's terminal: the ConsoleDevice of the host machine.
//
// Joins the screen side (ScreenDriver), the keyboard side (KeyParser) and the function-key
// definitions (the 386-byte table) to the descriptors. Output is buffered and written in
// large pieces: by flush(), when the buffer is large, by flush_if_stale() from the machine's
// periodic work and by flush_before_wait() before the idle wait. Keys are read by read_input() and
// wait in a queue; a mapped key delivers the bytes of its current definition. ESC[6n is answered in
// front of the keys, by the terminal when there is one (200 ms at most), else from the driver's
// tracking.
//
// Without a terminal, keys are the bytes of standard input through the same parser, and
// at its end the console stops watching it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "machine/host/terminal/key_parser.h"
#include "machine/host/terminal/screen_driver.h"
#include "machine/pc98/machine_core.h"

struct TerminalConsoleOptions {
  int in_fd = 0;
  int out_fd = 1;
  bool keys_from_terminal = false;  // in_fd is a terminal (raw mode, hang-up ends the program)
  bool screen_is_terminal = false;  // out_fd is a terminal (label line, size, restore)
  ScreenCharset charset = ScreenCharset::UTF8;
  const char* term = nullptr;  // $TERM, for its terminfo key strings

  // From the standard descriptors and the environment (KORIMENA_CONSOLE, LC_ALL, LC_CTYPE,
  // LANG, TERM).
  static TerminalConsoleOptions from_environment();
};

class TerminalConsole : public ConsoleDevice {
 public:
  explicit TerminalConsole(const TerminalConsoleOptions& options);
  ~TerminalConsole() override;

  // Raw mode, the size, where the cursor stands. Called once before use.
  void start();

  void write(const char* bytes, size_t n) override;
  bool take_key(uint8_t* byte) override;
  bool key_ready() override;
  void key_service(uint8_t function, uint16_t key, uint8_t* buffer) override;
  int text_rows() override { return driver_.text_rows(); }
  int text_columns() override { return driver_.cols(); }
  // A terminal that shows the program's characters converted: not a pipe, not raw bytes.
  bool is_screen() override {
    return options_.screen_is_terminal && options_.charset != ScreenCharset::RAW && !screen_broken_;
  }

  // One line of host text, in order with the program's output.
  void notice(const char* utf8);

  void flush();
  // Flushes output that has waited STALE_MS or more (now_ms: a monotonic clock).
  void flush_if_stale(int64_t now_ms);
  // Before the idle wait: flushes, unless the last flush here was under STALE_MS ago; then
  // returns the milliseconds the wait may last before the held output is due (else -1).
  // A transfer waits once a block: its progress goes out in a few writes a second, not one
  // a block, while an echo after a quiet spell is shown at once.
  int flush_before_wait(int64_t now_ms);
  // Reads what the keyboard has sent, without waiting.
  void read_input();
  // The descriptor the idle wait watches for keys, or -1.
  int input_fd() const { return watching_ ? options_.in_fd : -1; }
  // Milliseconds until a held ESC counts as the ESC key, or -1 when none is held.
  int key_wait_ms();
  // The terminal changed size (SIGWINCH).
  void resize();
  // Flushes and puts the terminal back. Safe to call more than once.
  void finish();

  // Called when the terminal goes away (hang-up, read error, the screen closed).
  std::function<void()> on_gone;
  // Given what goes to the screen, as it goes (a recording of the session).
  std::function<void(const char*, size_t)> on_output;

  static constexpr size_t FLUSH_LEVEL = 32 * 1024;
  static constexpr int64_t STALE_MS = 15;
  static constexpr int64_t ESC_WAIT_MS = 50;
  static constexpr int64_t REPORT_WAIT_MS = 200;
  // A report that comes later than REPORT_WAIT_MS is still taken for one this long.
  static constexpr int64_t LATE_REPORT_MS = 2000;

 private:
  void read_once();
  void deliver(std::vector<KeyEvent>& events);
  void answer_cursor_query();
  bool ask_terminal_for_cursor(std::string* report);
  void write_out(const char* bytes, size_t n);
  void update_restore_bytes();
  void settle_keys();
  void gone();

  TerminalConsoleOptions options_;
  ScreenDriver driver_;
  KeyParser parser_;
  uint8_t definitions_[KEY_TABLE_SIZE];
  std::deque<uint8_t> keys_;
  std::vector<KeyEvent> events_;
  bool watching_ = true;
  bool screen_broken_ = false;
  bool finished_ = false;
  int64_t last_input_ms_ = 0;
  int64_t pending_since_ms_ = -1;
  int64_t last_wait_flush_ms_ = INT64_MIN / 2;
  // A cursor report is awaited; set when it arrives.
  bool awaiting_report_ = false;
  bool report_arrived_ = false;
  std::string report_;
  int64_t late_report_until_ms_ = 0;
  std::string restore_written_;
};

// Milliseconds of a monotonic clock.
int64_t host_monotonic_ms();
