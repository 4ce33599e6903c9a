// The transfer's status line (status_line.h).
#include "shell/console/status_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "shell/console/console_layer.h"

namespace {

constexpr int PC98_WIDTH = 80;

struct StatusLine {
  bool enabled = true;
  bool open = false;
  bool drawn = false;  // the row shows `text`
  bool moved = true;   // the cursor may have moved since it was last asked for
  int scrolled = 0;
  std::string text;
};
StatusLine g_status;

int status_row() {
  return console_text_rows();  // counted from 1: the last text row
}

// Written straight to the console: the status line's own output is not the program's text.
void write_raw(const std::string& bytes) {
  console_write(bytes.data(), bytes.size());
}

std::string at_status_row(const std::string& what) {
  char move[32];
  std::snprintf(move, sizeof move, "\x1b[s\x1b[%d;1H", status_row());
  return move + what + "\x1b[K\x1b[u";
}

void erase() {
  write_raw(at_status_row(""));
  g_status.drawn = false;
}

// The longest start of `text` that fits `width` columns, a double-byte character taking two.
size_t fitting_bytes(const char* text, int width) {
  size_t i = 0;
  int columns = 0;
  while (text[i] != 0) {
    bool two = dos_is_double(text + i);
    if (columns + (two ? 2 : 1) > width) break;
    columns += two ? 2 : 1;
    i += two ? 2 : 1;
  }
  return i;
}

// The cursor stands on the status row: everything scrolls up one line, and the cursor goes on
// where it was, one line higher.
void keep_row_free() {
  int16_t column, row;
  query_cursor(&column, &row);
  if (row < status_row() - 1) return;
  char move[32];
  std::snprintf(move, sizeof move, "\n\x1b[%d;%dH", status_row() - 1, column + 1);
  write_raw(move);
  ++g_status.scrolled;
}

}  // namespace

void status_line_open() {
  g_status.open = true;
  g_status.drawn = false;
  g_status.moved = true;
  g_status.scrolled = 0;
  g_status.text.clear();
}

bool status_line_active() {
  return g_status.open && g_status.enabled && console_is_screen() && console_text_rows() >= 2;
}

int status_line_width() {
  int columns = console_text_columns();
  if (columns > PC98_WIDTH) columns = PC98_WIDTH;
  return columns - 1;  // the last column would leave the cursor waiting to wrap
}

void status_line_show(const char* text) {
  if (!status_line_active()) return;
  std::string fitted(text, fitting_bytes(text, status_line_width()));
  if (g_status.drawn && !g_status.moved && fitted == g_status.text) return;
  if (g_status.moved) {
    keep_row_free();
    g_status.moved = false;
  }
  write_raw(at_status_row(fitted));
  g_status.text = fitted;
  g_status.drawn = true;
}

void status_line_close() {
  if (g_status.drawn && console_is_screen()) erase();
  g_status.open = false;
  g_status.drawn = false;
}

int status_line_scrolled() {
  return g_status.scrolled;
}

void status_line_enable(bool on) {
  g_status.enabled = on;
}

void status_line_before_output(const char* bytes, size_t n, bool anywhere) {
  if (!g_status.open) return;
  if (!anywhere && std::memchr(bytes, '\n', n) == nullptr) return;
  g_status.moved = true;
  if (g_status.drawn) erase();
}
