// The screen side of the console driver: the size, the label line and its scroll region,
// the tracked cursor and its report, host lines, and what puts the terminal back.
#include <cstdio>
#include <cstring>

#include "machine/host/terminal/screen_driver.h"
#include "machine/pc98/sjis_table.h"
#include "machine/sjis.h"

using console_detail::append_number;
using console_detail::clamp;

namespace {

// Where the ten labels stand: five, a wider gap, five.
constexpr int LABEL_FIRST_COLUMN = 3;
constexpr int LABEL_GAP = 2;
constexpr int LABEL_GROUP_GAP = 5;

// Keeps the cursor off the row the label line takes: an index there scrolls the screen up
// by one, anywhere else the cursor comes back to where it was.
constexpr char KEEP_OFF_LAST_ROW[] = "\033D\x1b[A";

}  // namespace

void ScreenDriver::set_size(int rows, int cols) {
  rows = clamp(rows, 1, 999);
  cols = clamp(cols, 1, 999);
  if (rows == rows_ && cols == cols_) return;
  int old_rows = rows_;
  rows_ = rows;
  cols_ = cols;
  col_ = clamp(col_, 0, cols_ - 1);
  wrap_pending_ = false;
  if (label_shown_ && terminal_) {
    out_ += "\0337\x1b[r\0338";
    if (old_rows < rows_) {
      // The old label row is now a text row.
      out_ += "\0337\x1b[";
      append_number(&out_, old_rows);
      out_ += ";1H\x1b[2K\0338";
    }
    out_ += KEEP_OFF_LAST_ROW;
    set_region();
    draw_labels();
  }
  row_ = clamp(row_, 0, text_rows() - 1);
}

void ScreenDriver::set_definitions(const uint8_t* table) {
  for (int i = 0; i < 10; ++i) {
    char label[KEY_LABEL_SIZE + 1];
    has_label_[i] = key_label(table, static_cast<PcKey>(i), label);
    if (has_label_[i]) std::memcpy(labels_[i], label, KEY_LABEL_SIZE);
  }
  if (label_shown_) draw_labels();
}

// Counts the cells of a character at the cursor and returns the column it starts in; wrapped
// says it went to the next line first.
int ScreenDriver::put_cells(int width, bool* wrapped) {
  *wrapped = false;
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    if (row_ < text_rows() - 1) ++row_;
    *wrapped = true;
  }
  if (width == 2 && col_ == cols_ - 1 && cols_ > 1) {
    // A double-width character does not fit in the last column: the terminal wraps first.
    col_ = 0;
    if (row_ < text_rows() - 1) ++row_;
    *wrapped = true;
  }
  int start = col_;
  col_ += width;
  if (col_ >= cols_) {
    col_ = cols_ - 1;
    wrap_pending_ = true;
  }
  return start;
}

// put_cells, and the terminal's cursor put where the character goes when it may stand
// elsewhere: after an ambiguous character, and before one that wraps (the terminal would
// not wrap a character it draws in one column).
int ScreenDriver::place(int width, bool ambiguous) {
  bool wrapped;
  int start = put_cells(width, &wrapped);
  if (positioning_ && (column_unsure_ || (wrapped && ambiguous))) {
    if (wrapped) {
      out_ += "\r\n";
    } else {
      column_to(start);
    }
  }
  column_unsure_ = false;
  return start;
}

// Before a control that acts at the cursor's column.
void ScreenDriver::settle_column() {
  if (!column_unsure_) return;
  column_to(col_);
  // The terminal's pending wrap went with the move: the next character goes down by CR LF.
  column_unsure_ = wrap_pending_;
}

void ScreenDriver::column_to(int col) {
  out_ += "\x1b[";
  append_number(&out_, col + 1);
  out_.push_back('G');
}

void ScreenDriver::line_feed() {
  wrap_pending_ = false;
  if (row_ < text_rows() - 1) ++row_;
}

void ScreenDriver::reverse_line_feed() {
  wrap_pending_ = false;
  if (row_ > 0) --row_;
}

void ScreenDriver::cursor_to(int row, int col) {
  row_ = clamp(row, 0, text_rows() - 1);
  col_ = clamp(col, 0, cols_ - 1);
  wrap_pending_ = false;
  column_unsure_ = false;
  out_ += "\x1b[";
  append_number(&out_, row_ + 1);
  out_.push_back(';');
  append_number(&out_, col_ + 1);
  out_.push_back('H');
}

void ScreenDriver::erase_screen_below(int mode) {
  if (mode == 2) {
    // The PC-98 clears the screen and homes the cursor.
    out_ += "\x1b[2J";
    cursor_to(0, 0);
  } else {
    settle_column();
    out_ += mode == 0 ? "\x1b[J" : "\x1b[1J";
  }
  // Erasing reaches the label row too.
  if (mode != 1 && label_shown_) draw_labels();
}

void ScreenDriver::set_region() {
  out_ += "\0337\x1b[1;";
  append_number(&out_, text_rows());
  out_ += "r\0338";
}

void ScreenDriver::show_labels() {
  if (!label_shown_ && rows_ > 1) {
    label_shown_ = true;
    if (terminal_) {
      out_ += KEEP_OFF_LAST_ROW;
      set_region();
    }
    if (row_ > text_rows() - 1) row_ = text_rows() - 1;
  }
  draw_labels();
}

void ScreenDriver::hide_labels() {
  if (!label_shown_) return;
  label_shown_ = false;
  if (!terminal_) return;
  out_ += "\0337\x1b[r\0338\0337\x1b[";
  append_number(&out_, rows_);
  out_ += ";1H\x1b[2K\0338";
  save_slot_used_ = true;
}

void ScreenDriver::draw_labels() {
  if (!terminal_ || !label_shown_ || rows_ < 2) return;
  out_ += "\0337\x1b[";
  append_number(&out_, rows_);
  out_ += ";1H\x1b[0m\x1b[2K";
  int col = 0;
  for (int i = 0; i < 10; ++i) {
    int gap = i == 0 ? LABEL_FIRST_COLUMN : i == 5 ? LABEL_GROUP_GAP : LABEL_GAP;
    if (col + gap + static_cast<int>(KEY_LABEL_SIZE) >= cols_) break;
    out_.append(static_cast<size_t>(gap), ' ');
    col += gap + static_cast<int>(KEY_LABEL_SIZE);
    out_ += "\x1b[7m";
    if (has_label_[i]) {
      append_sjis_text(labels_[i], KEY_LABEL_SIZE);
    } else {
      out_.append(KEY_LABEL_SIZE, ' ');
    }
    out_ += "\x1b[0m";
  }
  out_ += "\0338";
  save_slot_used_ = true;
}

// Label text: exactly as many cells as bytes, controls and broken characters as blanks.
void ScreenDriver::append_sjis_text(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (SjisTable::is_lead(b[i]) && i + 1 < n && SjisTable::is_trail(b[i + 1])) {
      if (charset_ == ScreenCharset::UTF8) {
        SjisTable::get().append_double(b[i], b[i + 1], &out_);
      } else {
        out_.append(reinterpret_cast<const char*>(b + i), 2);
      }
      ++i;
    } else if (b[i] >= 0x20 && b[i] < 0x7F) {
      out_.push_back(static_cast<char>(b[i]));
    } else if (SjisTable::is_kana(b[i])) {
      if (charset_ == ScreenCharset::UTF8) {
        SjisTable::get().append_kana(b[i], &out_);
      } else {
        out_.push_back(static_cast<char>(b[i]));
      }
    } else {
      out_.push_back(' ');
    }
  }
}

void ScreenDriver::host_line(const char* utf8) {
  if (col_ != 0 || wrap_pending_) {
    out_ += "\r\n";
    col_ = 0;
    line_feed();
  }
  std::string text;
  for (const char* p = utf8; *p; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    text.push_back(c < 0x20 || c == 0x7F ? '?' : *p);
  }
  // As wide as its Shift-JIS form: a full-width character takes two columns, as on the PC-98.
  std::string sjis = sjis_from_utf8(text.c_str());
  int cells = static_cast<int>(sjis.size());
  // Only a UTF-8 terminal gets UTF-8; on a Shift-JIS one, and in the raw stream of the
  // program's own bytes, the line is Shift-JIS as everything around it.
  out_ += charset_ == ScreenCharset::UTF8 ? text : sjis;
  out_ += "\r\n";
  for (int k = (cells > 0 ? (cells - 1) / cols_ : 0) + 1; k > 0; --k) line_feed();
  col_ = 0;
  column_unsure_ = false;
}

std::string ScreenDriver::cursor_report() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\x1b[%02d;%02dR", clamp(row_ + 1, 1, 99),
                clamp(col_ + 1, 1, 99));
  return buffer;
}

std::string ScreenDriver::cursor_report_from_terminal(int host_row, int host_col) {
  row_ = clamp(host_row - 1, 0, text_rows() - 1);
  col_ = clamp(host_col - 1, 0, cols_ - 1);
  wrap_pending_ = false;
  column_unsure_ = false;
  return cursor_report();
}

std::string ScreenDriver::restore_sequence() const {
  if (!terminal_) return "";
  std::string s;
  if (label_shown_) {
    s += "\0337\x1b[r\0338\0337\x1b[";
    append_number(&s, rows_);
    s += ";1H\x1b[2K\0338";
  }
  s += "\x1b[0m\x1b[?25h";
  return s;
}
