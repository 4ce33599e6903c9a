#include "machine/host/replay/replay.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host/replay/cast_writer.h"
#include "machine/host/replay/plain_text.h"
#include "machine/host/replay/replay_options.h"
#include "machine/host/replay/replay_pacer.h"
#include "machine/host/replay/times_reader.h"
#include "machine/host/terminal/key_parser.h"
#include "machine/host/terminal/screen_driver.h"
#include "machine/host/terminal/terminal.h"
#include "machine/host/terminal/terminal_console.h"
#include "machine/host/terminal/user_text.h"
#include "machine/messages/messages.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr int64_t ESC_WAIT_MS = 50;
constexpr int64_t PROBE_WAIT_MS = 200;
// The PC-98's screen, for a recording made without a terminal.
constexpr int PC98_ROWS = 25, PC98_COLS = 80;
constexpr size_t TIMES_CAP = 256u << 20;

const char* replay_usage() {
  return HOST_TEXT(
      "使い方: korimena --replay ログ [--speed 倍率] [--max-gap 秒] [--cast ファイル]\n");
}

struct Log {
  std::FILE* file = nullptr;
  uint64_t size = 0;
  uint64_t shown = 0;
  bool cut_short = false;  // the file ended before the size it had
};

// Feeds the next piece of the log, up to `until`, into the driver; the bytes taken.
size_t show_piece(Log& log, ScreenDriver& d, uint64_t until) {
  static char buffer[CHUNK];
  uint64_t left = until - log.shown;
  size_t want = left < CHUNK ? static_cast<size_t>(left) : CHUNK;
  size_t got = std::fread(buffer, 1, want, log.file);
  if (got == 0) {
    log.cut_short = true;
    log.size = log.shown;
    return 0;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
  size_t at = 0;
  while (at < got) {
    at += d.feed(p + at, got - at);
    d.take_cursor_query();  // nobody to answer: a replay sends nothing
  }
  log.shown += got;
  return got;
}

bool write_all(int fd, const std::string& s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
    } else if (k < 0 && errno == EINTR) {
      continue;
    } else if (k < 0 && errno == EAGAIN) {
      struct pollfd w = {fd, POLLOUT, 0};
      poll(&w, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

bool read_file(const std::string& path, std::string* text, int* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = errno;
    return false;
  }
  char buffer[CHUNK];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text->size() < TIMES_CAP) {
    text->append(buffer, n);
  }
  std::fclose(f);
  return true;
}

struct Replay {
  ReplayOptions options;
  Log log;
  TimesRead record;
  bool has_record = false;
  std::string times_path;
  std::vector<std::string> notes;

  void note_record(const char* without) {
    if (!has_record) {
      notes.push_back(HOST_FORMAT("時間の記録 %s がありません: %s", times_path.c_str(), without));
      return;
    }
    if (record.ignored() > 0) {
      notes.push_back(
          HOST_FORMAT("%s: %d 行を除きました (読めない行 %d、ログの終わりより先 %d、ログを戻る %d)",
                      times_path.c_str(), record.ignored(), record.not_understood, record.past_end,
                      record.offsets_back));
    }
    if (record.times_back > 0) {
      notes.push_back(HOST_FORMAT("%s: 時刻の戻る所が %d あり、間なしとしました",
                                  times_path.c_str(), record.times_back));
    }
  }
  void note_end(const ScreenDriver& d) {
    if (log.cut_short) {
      notes.push_back(HOST_FORMAT("%s: 読む間にファイルが短くなりました", options.log.c_str()));
    }
    if (!d.between_characters()) {
      notes.push_back(
          HOST_FORMAT("%s: 制御シーケンスか文字の途中で終わっています (その部分は表示しません)",
                      options.log.c_str()));
    }
  }
  int finish() const {
    for (const std::string& n : notes) print_for_user(stderr, "korimena: " + n + "\n");
    return 0;
  }
};

int64_t monotonic_ms() {
  return host_monotonic_ms();
}

// Not on a terminal: the text alone, as fast as it goes.
int replay_plain(Replay& r) {
  ScreenDriver d(ScreenCharset::UTF8, false);
  d.set_size(PC98_ROWS, PC98_COLS);
  d.output().clear();
  PlainText plain;
  std::string out;
  while (r.log.shown < r.log.size) {
    if (show_piece(r.log, d, r.log.size) == 0) break;
    out.clear();
    plain.take(d.output(), &out);
    d.output().clear();
    if (!write_all(1, out)) return r.finish();
  }
  out.clear();
  plain.finish(&out);
  write_all(1, out);
  r.note_end(d);
  return r.finish();
}

// --cast: the recording at the record's pace, without waiting.
int replay_to_cast(Replay& r) {
  CastWriter cast;
  std::string why;
  if (!cast.open(r.options.cast.c_str(), PC98_COLS, PC98_ROWS, time(nullptr), std::getenv("TERM"),
                 &why)) {
    print_for_user(stderr, "korimena: " + why + "\n");
    return 1;
  }
  r.note_record(HOST_TEXT("すべてを記録の始めに置きます"));
  ScreenDriver d(ScreenCharset::UTF8, true);
  d.set_size(PC98_ROWS, PC98_COLS);
  d.output().clear();
  ReplayPacer pacer(r.record.runs, r.log.size, r.options.speed, r.options.max_gap_ms, 0);
  int64_t t = 0;
  for (;;) {
    uint64_t due = pacer.due(t);
    while (r.log.shown < due && show_piece(r.log, d, due) > 0) {
      cast.output(static_cast<double>(t) / 1000, d.output().data(), d.output().size());
      d.output().clear();
    }
    if (r.log.shown >= r.log.size) break;
    int64_t wait = pacer.wait_ms(t);
    t += wait > 0 ? wait : 1;
  }
  r.note_end(d);
  if (!cast.close()) {
    print_for_user(stderr, "korimena: " + r.options.cast + ": " + std::strerror(errno) + "\n");
    return 1;
  }
  return r.finish();
}

class TerminalReplay {
 public:
  TerminalReplay(Replay& r, const TerminalConsoleOptions& env)
      : r_(r),
        driver_(env.charset, true),
        parser_(env.charset == ScreenCharset::UTF8),
        pacer_(r.record.runs, r.log.size, r.options.speed, r.options.max_gap_ms, monotonic_ms()) {
    keys_ = env.keys_from_terminal && host_terminal::enter_raw(0);
    resize();
    if (keys_ && env.charset == ScreenCharset::UTF8) probe_ambiguous_width();
  }

  int run() {
    r_.note_record(HOST_TEXT("端末が受け取る速さで表示します"));
    while (!quit_) {
      handle_signals();
      int64_t now = monotonic_ms();
      uint64_t due = pacer_.due(now);
      if (r_.log.shown < due) {
        if (show_piece(r_.log, driver_, due) == 0) continue;
        flush();
        wait_for_keys(0);
        continue;
      }
      if (r_.log.shown >= r_.log.size) break;
      wait_for_keys(pacer_.wait_ms(now));
    }
    if (driver_.col() != 0) driver_.output() += "\r\n";
    flush();
    host_terminal::restore();
    r_.note_end(driver_);
    return r_.finish();
  }

 private:
  void resize() {
    struct winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      driver_.set_size(ws.ws_row, ws.ws_col);
    }
  }

  // Draws a box-drawing piece at the start of the line and asks where the cursor went: one
  // column on, the terminal draws ambiguous characters narrow; two, wide.
  void probe_ambiguous_width() {
    if (!write_all(1, "\r\xE2\x94\x80\x1b[6n")) return;
    parser_.expect_cursor_report(true);
    int64_t deadline = monotonic_ms() + PROBE_WAIT_MS;
    for (int64_t left; !answered_ && (left = deadline - monotonic_ms()) > 0;) {
      struct pollfd p = {0, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buffer[64];
      ssize_t k = read(0, buffer, sizeof buffer);
      if (k <= 0) break;
      events_.clear();
      parser_.feed(buffer, static_cast<size_t>(k), &events_);
      for (const KeyEvent& e : events_) {
        if (e.kind != KeyEvent::Kind::CURSOR_REPORT) continue;
        answered_ = true;
        if (e.col == 2) driver_.set_ambiguous_width(AmbiguousWidth::NARROW);
        if (e.col == 3) driver_.set_ambiguous_width(AmbiguousWidth::WIDE);
      }
    }
    parser_.expect_cursor_report(false);
    write_all(1, "\r\x1b[K");
  }

  void handle_signals() {
    if (!host_terminal::signal_pending()) return;
    if (host_terminal::take_shutdown_request()) quit_ = true;
    if (host_terminal::take_resize()) resize();
  }

  void flush() {
    if (!write_all(1, driver_.output())) quit_ = true;
    driver_.output().clear();
    std::string restore = driver_.restore_sequence();
    if (restore != restore_) {
      restore_ = restore;
      host_terminal::set_restore_bytes(1, restore.data(), restore.size());
    }
  }

  // Waits up to `timeout_ms` (-1: for ever) for a key or a signal, and acts on the keys.
  void wait_for_keys(int64_t timeout_ms) {
    if (keys_ && parser_.pending()) {
      int64_t esc = last_key_ms_ + ESC_WAIT_MS - monotonic_ms();
      if (esc < 0) esc = 0;
      if (timeout_ms < 0 || esc < timeout_ms) timeout_ms = esc;
    }
    struct pollfd fds[2] = {{host_terminal::wake_fd(), POLLIN, 0}, {0, POLLIN, 0}};
    int n = poll(fds, keys_ ? 2 : 1, static_cast<int>(timeout_ms > 600000 ? 600000 : timeout_ms));
    events_.clear();
    if (n > 0 && keys_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buffer[256];
      ssize_t k = read(0, buffer, sizeof buffer);
      if (k > 0) {
        last_key_ms_ = monotonic_ms();
        parser_.feed(buffer, static_cast<size_t>(k), &events_);
      } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
        keys_ = false;
      }
    }
    if (keys_ && parser_.pending() && monotonic_ms() - last_key_ms_ >= ESC_WAIT_MS) {
      parser_.flush(&events_);
    }
    for (const KeyEvent& e : events_) {
      if (e.kind != KeyEvent::Kind::BYTES) continue;
      for (char c : e.bytes) key(c);
    }
  }

  void key(char c) {
    int64_t now = monotonic_ms();
    switch (c) {
      case ' ':
        pacer_.toggle_pause(now);
        break;
      case '+':
        pacer_.faster(now);
        break;
      case '-':
        pacer_.slower(now);
        break;
      case 'q':
      case 'Q':
      case '\x1b':
      case '\x03':
        quit_ = true;
        break;
      default:
        break;
    }
  }

  Replay& r_;
  ScreenDriver driver_;
  KeyParser parser_;
  ReplayPacer pacer_;
  std::vector<KeyEvent> events_;
  std::string restore_;
  bool keys_ = false;
  bool quit_ = false;
  bool answered_ = false;
  int64_t last_key_ms_ = 0;
};

}  // namespace

bool replay_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replay") == 0) return true;
  }
  return false;
}

int replay_main(int argc, char** argv) {
  Replay r;
  std::string why;
  if (!parse_replay_options(argc, argv, &r.options, &why)) {
    print_for_user(stderr, "korimena: " + why + "\n" + replay_usage());
    return 2;
  }
  r.log.file = std::fopen(r.options.log.c_str(), "rb");
  struct stat st;
  if (r.log.file == nullptr || fstat(fileno(r.log.file), &st) != 0 || !S_ISREG(st.st_mode)) {
    const char* why =
        r.log.file == nullptr ? std::strerror(errno) : HOST_TEXT("ファイルではありません");
    print_for_user(stderr, "korimena: " + r.options.log + ": " + why + "\n");
    return 1;
  }
  r.log.size = static_cast<uint64_t>(st.st_size);
  r.times_path = r.options.log + ".times";
  std::string text;
  int error = 0;
  r.has_record = read_file(r.times_path, &text, &error);
  if (r.has_record) r.record = times_read(text, r.log.size);
  host_terminal::install_signal_handlers();

  int status;
  if (!r.options.cast.empty()) {
    status = replay_to_cast(r);
  } else {
    TerminalConsoleOptions env = TerminalConsoleOptions::from_environment();
    if (!env.screen_is_terminal) {
      status = replay_plain(r);
    } else {
      TerminalReplay t(r, env);
      status = t.run();
    }
  }
  std::fclose(r.log.file);
  return status;
}
