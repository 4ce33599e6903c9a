/*
 * Feeds what the session writes to the terminal into a timed cast, and does nothing while no
 * recording is open. start_from_environment must run first, since it sets the descriptor, charset,
 * size and clock origin that output and resized rely on. Shift-JIS output goes through a small
 * decoder whose half-read character stays in lead_ from one call to the next.
 */
#include "machine/host/replay/session_cast.h"

#include <sys/ioctl.h>
#include <time.h>

#include <cstdlib>

#include "machine/host/terminal/terminal_console.h"
#include "machine/pc98/sjis_table.h"

namespace {

constexpr int DEFAULT_COLS = 80, DEFAULT_ROWS = 25;

}  // namespace

bool SessionCast::size(int* cols, int* rows) const {
  struct winsize ws;
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return true;
}

double SessionCast::seconds() const {
  return static_cast<double>(host_monotonic_ms() - start_ms_) / 1000;
}

bool SessionCast::start_from_environment(int out_fd, ScreenCharset charset, std::string* why) {
  const char* path = std::getenv("KORIMENA_CAST");
  if (path == nullptr || *path == 0) return true;
  out_fd_ = out_fd;
  charset_ = charset;
  // out_fd_ must be set before this call. size leaves both outputs untouched when it fails, as on
  // a descriptor that is no terminal, hence the fallback.
  if (!size(&cols_, &rows_)) {
    cols_ = DEFAULT_COLS;
    rows_ = DEFAULT_ROWS;
  }
  start_ms_ = host_monotonic_ms();
  return cast_.open(path, cols_, rows_, time(nullptr), std::getenv("TERM"), why);
}

void SessionCast::output(const char* bytes, size_t n) {
  if (!cast_.is_open()) return;
  if (charset_ != ScreenCharset::SJIS) {
    cast_.output(seconds(), bytes, n);
    return;
  }
  std::string utf8;
  const SjisTable& table = SjisTable::get();
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    // A lead byte may end one call and its trail begin the next: 0x82, then 0xA0, still make one
    // character.
    if (lead_ != 0) {
      if (SjisTable::is_trail(b)) {
        table.append_double(lead_, b, &utf8);
        lead_ = 0;
        continue;
      }
      // The broken pair becomes '?', and b is then read afresh below, so a newline after a stray
      // lead is kept.
      utf8 += '?';
      lead_ = 0;
    }
    if (SjisTable::is_lead(b)) {
      lead_ = b;
    } else if (SjisTable::is_kana(b)) {
      table.append_kana(b, &utf8);
    } else {
      utf8.push_back(static_cast<char>(b));
    }
  }
  cast_.output(seconds(), utf8.data(), utf8.size());
}

void SessionCast::resized() {
  int cols, rows;
  if (!cast_.is_open() || !size(&cols, &rows) || (cols == cols_ && rows == rows_)) return;
  cols_ = cols;
  rows_ = rows;
  cast_.resize(seconds(), cols, rows);
}

void SessionCast::finish() {
  cast_.close();
}
