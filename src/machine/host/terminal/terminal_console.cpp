/*
 * Carries program output to the user's terminal and the user's typing back to the program. Output
 * goes through driver_, gathers in its buffer and leaves by flush(). Input goes through parser_,
 * whose events deliver() turns into bytes in the keys_ queue. The two directions meet at a cursor
 * query, where output stops until the terminal's report, or the tracked position, is put in the
 * queue. start() comes before other use, and finish() flushes before the terminal settings are
 * restored.
 */
#include "machine/host/terminal/terminal_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "machine/host/terminal/terminal.h"
#include "machine/host/terminal/terminfo_keys.h"
#include "machine/key_layout.h"

namespace {

constexpr int NON_TERMINAL_ROWS = 25;
constexpr int NON_TERMINAL_COLS = 80;

// The user's own definitions before the program installs its table: no function-key
// texts, the editing keys give the PC-98's cursor control codes.
void fill_user_definitions(uint8_t* table) {
  // Zero bytes mean no text, so only the keys listed below get a definition, one byte at the start
  // of each entry.
  std::memset(table, 0, KEY_TABLE_SIZE);
  const struct {
    PcKey key;
    uint8_t code;
  } edit[] = {{PcKey::UP, 0x0B},
              {PcKey::DOWN, 0x0A},
              {PcKey::LEFT, 0x08},
              {PcKey::RIGHT, 0x0C},
              {PcKey::DEL, 0x7F},
              {PcKey::HOME_CLR, 0x1E},
              {PcKey::SHIFT_HOME_CLR, 0x1A}};
  for (const auto& e : edit) table[key_entry_offset(e.key)] = e.code;
}

// Looks only at the part between the dot and an @ modifier, ignoring case, hyphens and
// underscores: "ja_JP.Shift_JIS" is compared as "SHIFTJIS". A locale without a dot is not taken as
// Shift-JIS.
bool codeset_is_sjis(const char* locale) {
  const char* dot = locale == nullptr ? nullptr : std::strchr(locale, '.');
  if (dot == nullptr) return false;
  std::string set;
  for (const char* p = dot + 1; *p && *p != '@'; ++p) {
    if (*p != '-' && *p != '_') set.push_back(static_cast<char>(std::toupper(*p)));
  }
  return set == "SJIS" || set == "SHIFTJIS" || set == "CP932" || set == "WINDOWS31J" ||
         set == "MSKANJI" || set == "PCK";
}

// An empty variable counts as unset, so LC_ALL="" lets LC_CTYPE or LANG decide.
const char* first_set(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v != nullptr && *v != 0) return v;
  }
  return nullptr;
}

}  // namespace

// Monotonic, so setting the system clock cannot stretch or cut short the waits. 5 s and 250000000
// ns give 5250.
int64_t host_monotonic_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TerminalConsoleOptions TerminalConsoleOptions::from_environment() {
  TerminalConsoleOptions o;
  o.keys_from_terminal = isatty(o.in_fd) != 0;
  o.screen_is_terminal = isatty(o.out_fd) != 0;
  const char* mode = std::getenv("KORIMENA_CONSOLE");
  if (mode != nullptr && std::strcmp(mode, "raw") == 0) {
    o.charset = ScreenCharset::RAW;
  } else if (codeset_is_sjis(first_set({"LC_ALL", "LC_CTYPE", "LANG"}))) {
    o.charset = ScreenCharset::SJIS;
  }
  o.term = std::getenv("TERM");
  return o;
}

TerminalConsole::TerminalConsole(const TerminalConsoleOptions& options)
    : options_(options),
      driver_(options.charset, options.screen_is_terminal),
      parser_(options.charset == ScreenCharset::UTF8) {
  fill_user_definitions(definitions_);
  driver_.set_definitions(definitions_);
  if (options_.keys_from_terminal) add_terminfo_keys(options_.term, &parser_);
}

TerminalConsole::~TerminalConsole() {
  finish();
}

void TerminalConsole::start() {
  // Raw mode comes before the cursor question below: in line mode the reply has no newline and
  // would not be readable. The size comes before it too, since the reported position is clamped to
  // it.
  if (options_.keys_from_terminal) host_terminal::enter_raw(options_.in_fd);
  if (options_.screen_is_terminal) {
    resize();
  } else {
    driver_.set_size(NON_TERMINAL_ROWS, NON_TERMINAL_COLS);
  }
  // Where the cursor stands when the program starts (the shell's prompt line).
  std::string ignored;
  ask_terminal_for_cursor(&ignored);
  update_restore_bytes();
}

void TerminalConsole::resize() {
  struct winsize ws;
  if (!options_.screen_is_terminal || ioctl(options_.out_fd, TIOCGWINSZ, &ws) != 0 ||
      ws.ws_row == 0 || ws.ws_col == 0) {
    return;
  }
  driver_.set_size(ws.ws_row, ws.ws_col);
  update_restore_bytes();
}

void TerminalConsole::write(const char* bytes, size_t n) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  // feed() stops right after an ESC[6n, so the question is answered for the cursor as it stands
  // there, before the bytes behind it are processed.
  while (n > 0) {
    size_t k = driver_.feed(p, n);
    p += k;
    n -= k;
    if (driver_.take_cursor_query()) answer_cursor_query();
  }
  if (driver_.output().size() >= FLUSH_LEVEL) flush();
}

void TerminalConsole::notice(const char* utf8) {
  driver_.host_line(utf8);
  flush();
}

// The buffer is emptied even when the screen is broken, so it cannot grow without end. The restore
// bytes are renewed after the write, to match what the terminal has been sent.
void TerminalConsole::flush() {
  std::string& out = driver_.output();
  if (!out.empty() && on_output) on_output(out.data(), out.size());
  if (!out.empty()) write_out(out.data(), out.size());
  out.clear();
  pending_since_ms_ = -1;
  update_restore_bytes();
}

// The first call that finds output only starts the clock; a later one flushes once STALE_MS have
// passed. flush() resets the clock to -1.
void TerminalConsole::flush_if_stale(int64_t now_ms) {
  if (driver_.output().empty()) return;
  if (pending_since_ms_ < 0) {
    pending_since_ms_ = now_ms;
  } else if (now_ms - pending_since_ms_ >= STALE_MS) {
    flush();
  }
}

// Limits flushes before a wait to one per STALE_MS. Returns how long the caller may wait before
// calling again, or -1 when nothing is left to flush.
int TerminalConsole::flush_before_wait(int64_t now_ms) {
  if (driver_.output().empty()) return -1;
  int64_t since = now_ms - last_wait_flush_ms_;
  if (since < STALE_MS) return static_cast<int>(STALE_MS - since);
  flush();
  last_wait_flush_ms_ = now_ms;
  return -1;
}

void TerminalConsole::write_out(const char* bytes, size_t n) {
  if (screen_broken_) return;
  while (n > 0) {
    ssize_t k = ::write(options_.out_fd, bytes, n);
    if (k > 0) {
      bytes += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    // A non-blocking descriptor that is full: wait up to 100 ms for room, then try again, so no
    // bytes are lost.
    if (k < 0 && errno == EAGAIN) {
      struct pollfd p = {options_.out_fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    // The screen is gone (hang-up, a closed pipe): what is left to show is dropped.
    screen_broken_ = true;
    // The flag is set first, so output written from the callback returns at once.
    gone();
    return;
  }
}

void TerminalConsole::update_restore_bytes() {
  if (!options_.screen_is_terminal) return;
  std::string r = driver_.restore_sequence();
  if (r == restore_written_) return;
  restore_written_ = r;
  host_terminal::set_restore_bytes(options_.out_fd, r.data(), r.size());
}

void TerminalConsole::gone() {
  if (on_gone) on_gone();
}

void TerminalConsole::read_input() {
  if (!watching_) return;
  struct pollfd p = {options_.in_fd, POLLIN, 0};
  // A zero timeout keeps this from blocking. Hang-up and errors also lead to the read, which is
  // where the end of input is noticed.
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_once();
}

void TerminalConsole::read_once() {
  uint8_t buffer[4096];
  ssize_t n = read(options_.in_fd, buffer, sizeof buffer);
  if (n > 0) {
    last_input_ms_ = host_monotonic_ms();
    // The time for a late report has passed, so the parser stops expecting one before it sees
    // these bytes, unless a new question is waiting for its answer.
    if (late_report_until_ms_ != 0 && last_input_ms_ > late_report_until_ms_) {
      late_report_until_ms_ = 0;
      parser_.expect_cursor_report(awaiting_report_);
    }
    events_.clear();
    parser_.feed(buffer, static_cast<size_t>(n), &events_);
    deliver(events_);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  // End of input, or the terminal went away: an fd at its end is always readable, so it is
  // not watched any more.
  watching_ = false;
  events_.clear();
  // An unfinished sequence can get no more bytes, so what the parser holds is delivered now.
  parser_.flush(&events_);
  deliver(events_);
  if (options_.keys_from_terminal) gone();
}

void TerminalConsole::deliver(std::vector<KeyEvent>& events) {
  for (const KeyEvent& e : events) {
    switch (e.kind) {
      case KeyEvent::Kind::BYTES:
        keys_.insert(keys_.end(), e.bytes.begin(), e.bytes.end());
        break;
      case KeyEvent::Kind::KEY: {
        uint8_t bytes[KEY_FUNCTION_ENTRY];
        // The definition is looked up on arrival: bytes already queued keep their old meaning when
        // the program redefines the key.
        size_t n = key_definition_bytes(definitions_, e.key, bytes);
        keys_.insert(keys_.end(), bytes, bytes + n);
        break;
      }
      case KeyEvent::Kind::CURSOR_REPORT:
        if (awaiting_report_) {
          report_ = driver_.cursor_report_from_terminal(e.row, e.col);
          report_arrived_ = true;
          awaiting_report_ = false;
        }
        // A report that came late is dropped; it is not a key.
        late_report_until_ms_ = 0;
        parser_.expect_cursor_report(false);
        break;
    }
  }
}

bool TerminalConsole::ask_terminal_for_cursor(std::string* report) {
  if (!options_.keys_from_terminal || !options_.screen_is_terminal || !watching_ ||
      screen_broken_) {
    return false;
  }
  // The terminal must have all earlier output before the question, or it would report an old
  // position.
  flush();
  write_out("\x1b[6n", 4);
  awaiting_report_ = true;
  report_arrived_ = false;
  parser_.expect_cursor_report(true);
  int64_t deadline = host_monotonic_ms() + REPORT_WAIT_MS;
  for (;;) {
    int64_t left = deadline - host_monotonic_ms();
    if (report_arrived_ || left <= 0 || !watching_) break;
    struct pollfd p = {options_.in_fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    // Keys typed during the wait are queued as usual; an interrupted poll just goes round again
    // until the deadline.
    if (r > 0) read_once();
  }
  if (report_arrived_) {
    *report = report_;
    return true;
  }
  // The parser is left expecting a report, so that one arriving within LATE_REPORT_MS is
  // recognized and dropped instead of reaching the program as keys.
  awaiting_report_ = false;
  late_report_until_ms_ = host_monotonic_ms() + LATE_REPORT_MS;
  return false;
}

void TerminalConsole::answer_cursor_query() {
  std::string report;
  if (!ask_terminal_for_cursor(&report)) report = driver_.cursor_report();
  // Put ahead of typed-ahead keys, because the program reads its answer next.
  keys_.insert(keys_.begin(), report.begin(), report.end());
}

// How long a wait for keys may last before a held ESC must be settled; -1 when nothing is held, 0
// when it is already due.
int TerminalConsole::key_wait_ms() {
  if (!parser_.pending()) return -1;
  int64_t left = last_input_ms_ + ESC_WAIT_MS - host_monotonic_ms();
  return left < 0 ? 0 : static_cast<int>(left);
}

// A held ESC with nothing after it for ESC_WAIT_MS is the ESC key.
void TerminalConsole::settle_keys() {
  if (!keys_.empty() || !parser_.pending()) return;
  if (host_monotonic_ms() - last_input_ms_ < ESC_WAIT_MS) return;
  // The rest of the sequence may already be waiting unread, if the program was busy. Reading it
  // renews last_input_ms_, so the time is checked again.
  read_input();
  if (!parser_.pending() || host_monotonic_ms() - last_input_ms_ < ESC_WAIT_MS) return;
  events_.clear();
  parser_.flush(&events_);
  deliver(events_);
}

bool TerminalConsole::key_ready() {
  settle_keys();
  return !keys_.empty();
}

bool TerminalConsole::take_key(uint8_t* byte) {
  settle_keys();
  if (keys_.empty()) return false;
  *byte = keys_.front();
  keys_.pop_front();
  return true;
}

void TerminalConsole::key_service(uint8_t function, uint16_t key, uint8_t* buffer) {
  size_t offset = 0, size = 0;
  // Key 0 means the whole table, so the buffer must hold KEY_TABLE_SIZE bytes; otherwise keys
  // count from 1, and key 1 is entry 0. Larger numbers leave buffer and table untouched.
  if (key == 0) {
    size = KEY_TABLE_SIZE;
  } else if (key <= PC_KEY_COUNT) {
    PcKey k = static_cast<PcKey>(key - 1);
    offset = key_entry_offset(k);
    size = key_entry_size(k);
  } else {
    return;
  }
  if (function == KEY_SERVICE_READ) {
    std::memcpy(buffer, definitions_ + offset, size);
  } else if (function == KEY_SERVICE_WRITE) {
    std::memcpy(definitions_ + offset, buffer, size);
    // The labels come from these definitions, so the label line is redrawn if shown.
    driver_.set_definitions(definitions_);
  }
}

void TerminalConsole::finish() {
  if (finished_) return;
  // Set before the work, so the destructor does nothing after an explicit finish().
  finished_ = true;
  flush();
  host_terminal::restore();
}
