// The running transfer's progress on the status line (progress.h).
#include "transfer/progress.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/status_line.h"
#include "transfer/transfer.h"

namespace {

struct Progress {
  bool drawing = false;  // open, with a status line to draw on
  char name[TRANSFER_PATH_SIZE] = {};
  uint64_t total = 0;
  bool known = false;
  uint32_t errors = 0;
  uint32_t retries = 0;
  ProgressWait wait = ProgressWait::NONE;
  int64_t wait_start = 0;  // whole seconds, as the wait counts
  int64_t wait_start_ms = 0;
  int64_t wait_limit = 0;
  int64_t next_draw_ms = 0;
};
Progress g_progress;

constexpr int BAR_CELLS = 10;
constexpr int BAR_CELLS_MIN = 4;
constexpr int NAME_COLUMNS_MIN = 8;
constexpr const char CUT_MARK[] = "..";

// Columns on the screen: a double-byte character takes two.
int columns_of(const std::string& text) {
  int columns = 0;
  for (size_t i = 0; i < text.size();) {
    size_t width = dos_is_double(text.c_str() + i) ? 2 : 1;
    columns += static_cast<int>(width);
    i += width;
  }
  return columns;
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char out[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

// The name cut to `width` columns between characters, with a mark where it was cut.
std::string name_within(const char* name, int width) {
  std::string whole(name);
  if (columns_of(whole) <= width) return whole;
  int room = width - static_cast<int>(sizeof CUT_MARK - 1);
  std::string out;
  int columns = 0;
  for (size_t i = 0; name[i] != 0;) {
    bool two = dos_is_double(name + i);
    if (columns + (two ? 2 : 1) > room) break;
    out.append(name + i, two ? 2 : 1);
    columns += two ? 2 : 1;
    i += two ? 2 : 1;
  }
  return out + CUT_MARK;
}

// A size in bytes, short: 999B, 12.3KB, 45.6MB, 7.89GB.
std::string short_size(uint64_t bytes) {
  char out[32];
  if (bytes < 1000) {
    std::snprintf(out, sizeof out, "%lluB", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000ull * 1024) {
    std::snprintf(out, sizeof out, "%.1fKB", bytes / 1024.0);
  } else if (bytes < 1000ull * 1024 * 1024) {
    std::snprintf(out, sizeof out, "%.1fMB", bytes / (1024.0 * 1024));
  } else {
    std::snprintf(out, sizeof out, "%.2fGB", bytes / (1024.0 * 1024 * 1024));
  }
  return out;
}

std::string clock_text(uint64_t seconds) {
  char out[32];
  if (seconds >= 3600) {
    std::snprintf(out, sizeof out, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(out, sizeof out, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return out;
}

const char* wait_text(ProgressWait what) {
  switch (what) {
    case ProgressWait::SENDER:
      return SJ("送信側の開始を待っています");
    case ProgressWait::RECEIVER:
      return SJ("受信側の開始を待っています");
    case ProgressWait::ANSWER:
      return SJ("相手の応答を待っています");
    case ProgressWait::BLOCK:
      return SJ("次のデータを待っています");
    case ProgressWait::PURGE:
      return SJ("相手が送った残りを読み捨てています");
    default:
      return "";
  }
}

bool wait_shown(const Progress& p, int64_t now_ms) {
  if (p.wait == ProgressWait::NONE) return false;
  if (p.wait == ProgressWait::SENDER || p.wait == ProgressWait::RECEIVER ||
      p.wait == ProgressWait::PURGE) {
    return true;
  }
  return now_ms - p.wait_start_ms >= PROGRESS_WAIT_SHOWN_MS;
}

std::string wait_line(const Progress& p, int64_t now_ms, int width) {
  int64_t left = p.wait_limit - (now_ms / 1000 - p.wait_start);
  if (left < 0) left = 0;
  std::string tail = formatted(SJ_FORMAT("  %s (あと %lld 秒)  ESC で中止", wait_text(p.wait),
                                         static_cast<long long>(left)));
  int room = width - columns_of(tail);
  if (room < NAME_COLUMNS_MIN) room = NAME_COLUMNS_MIN;
  return name_within(p.name, room) + tail;
}

std::string data_line(const Progress& p, int64_t now_ms, int width) {
  uint64_t bytes = transfer_outcome.bytes;
  int64_t start = transfer_outcome.data_start_ms;
  int64_t elapsed = start >= 0 ? now_ms - start : 0;
  double rate = elapsed >= PROGRESS_RATE_AFTER_MS ? bytes * 1000.0 / elapsed : -1;
  std::string middle = "  " + short_size(bytes);
  std::string tail;
  if (rate >= 0) tail += "  " + short_size(static_cast<uint64_t>(rate)) + "/s";
  int percent = 0;
  if (p.known) {
    percent = p.total == 0 || bytes >= p.total ? 100 : static_cast<int>(bytes * 100 / p.total);
    middle += "/" + short_size(p.total);
    char share[8];
    std::snprintf(share, sizeof share, " %d%%", percent);
    middle += share;
    if (rate > 0) {
      uint64_t rest = bytes >= p.total ? 0 : p.total - bytes;
      tail += SJ("  残り ") + clock_text(static_cast<uint64_t>(rest / rate + 0.5));
    }
  }
  if (p.errors > 0 || p.retries > 0) {
    tail += formatted(SJ_FORMAT("  エラー %lu 再送 %lu", static_cast<unsigned long>(p.errors),
                                static_cast<unsigned long>(p.retries)));
  }
  int room = width - columns_of(middle) - columns_of(tail);
  int name_columns = columns_of(p.name);
  int cells = 0;
  if (p.known) {
    // The bar gives way to the name down to its smallest, then goes.
    cells = BAR_CELLS;
    int wanted = name_columns < NAME_COLUMNS_MIN * 2 ? name_columns : NAME_COLUMNS_MIN * 2;
    while (cells > BAR_CELLS_MIN && room - (cells + 3) < wanted) --cells;
    if (room - (cells + 3) < NAME_COLUMNS_MIN) cells = 0;
  }
  std::string bar;
  if (cells > 0) {
    int filled = percent * cells / 100;
    bar = " [" + std::string(filled, '#') + std::string(cells - filled, '-') + "]";
  }
  int name_room = room - columns_of(bar);
  if (name_room < NAME_COLUMNS_MIN) name_room = NAME_COLUMNS_MIN;
  return name_within(p.name, name_room) + middle + bar + tail;
}

}  // namespace

void progress_open() {
  g_progress = Progress{};
  status_line_open();
  g_progress.drawing = status_line_active();
}

void progress_close() {
  g_progress.drawing = false;
  status_line_close();
}

void progress_file(const char* name, uint64_t total, bool known) {
  Progress& p = g_progress;
  std::snprintf(p.name, sizeof p.name, "%s", name != nullptr ? name : "");
  p.total = total;
  p.known = known;
  p.errors = 0;
  p.retries = 0;
  p.wait = ProgressWait::NONE;
  p.next_draw_ms = 0;  // a new file is shown at once
}

void progress_wait(ProgressWait what, int64_t limit_seconds) {
  Progress& p = g_progress;
  if (!p.drawing) return;
  p.wait = what;
  p.wait_limit = limit_seconds;
  p.wait_start = dos_clock();
  p.wait_start_ms = dos_clock_ms();
}

void progress_wait_over() {
  g_progress.wait = ProgressWait::NONE;
}

void progress_error() {
  ++g_progress.errors;
}

void progress_retry() {
  ++g_progress.retries;
}

void progress_tick() {
  Progress& p = g_progress;
  if (!p.drawing) return;
  int64_t now = dos_clock_ms();
  if (now < p.next_draw_ms) return;
  p.next_draw_ms = now + 1000 / PROGRESS_DRAWS_PER_SECOND;
  char text[1024];
  progress_text(now, status_line_width(), text, sizeof text);
  status_line_show(text);
}

void progress_text(int64_t now_ms, int width, char* out, int size) {
  const Progress& p = g_progress;
  std::string line =
      wait_shown(p, now_ms) ? wait_line(p, now_ms, width) : data_line(p, now_ms, width);
  std::snprintf(out, static_cast<size_t>(size), "%s", line.c_str());
}
