#include "machine/host/terminal/screen_driver.h"

#include <cstring>

#include "machine/ascii_controls.h"
#include "machine/pc98/sjis_table.h"
#include "machine/sjis.h"

using console_detail::append_number;
using console_detail::clamp;

ScreenDriver::ScreenDriver(ScreenCharset charset, bool terminal)
    : charset_(charset),
      terminal_(terminal),
      positioning_(terminal && charset == ScreenCharset::UTF8) {
  std::memset(labels_, ' ', sizeof labels_);
}

bool ScreenDriver::take_cursor_query() {
  bool q = cursor_query_;
  cursor_query_ = false;
  return q;
}

size_t ScreenDriver::feed(const uint8_t* bytes, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (state_ == State::GROUND && lead_ == 0 && !column_unsure_ && bytes[i] >= 0x20 &&
        bytes[i] < 0x7F) {
      size_t j = i + 1;
      while (j < n && bytes[j] >= 0x20 && bytes[j] < 0x7F) ++j;
      printable_run(bytes + i, j - i);
      after_cr_ = false;
      i = j;
      continue;
    }
    uint8_t b = bytes[i++];
    bool cr = b == 0x0D && state_ == State::GROUND && lead_ == 0;
    switch (state_) {
      case State::GROUND:
        ground(b);
        break;
      case State::ESC:
        escape(b);
        break;
      case State::CSI:
        csi(b);
        break;
      case State::STRING:
        if (b == ASCII_ESC) {
          state_ = State::STRING_ESC;
        } else if (b == ASCII_CAN || b == ASCII_SUB || (b == 0x07 && string_bel_ends_)) {
          if (charset_ == ScreenCharset::RAW) out_.push_back(static_cast<char>(b));
          state_ = State::GROUND;
        } else if (charset_ == ScreenCharset::RAW) {
          out_.push_back(static_cast<char>(b));
        }
        break;
      case State::STRING_ESC:
        // ST ends the string; any other ESC ends it too and starts a sequence.
        if (b == '\\') {
          if (charset_ == ScreenCharset::RAW) out_ += "\x1b\\";
          state_ = State::GROUND;
        } else {
          state_ = State::ESC;
          seq_.assign(1, static_cast<char>(ASCII_ESC));
          escape(b);
        }
        break;
      case State::ESC_SKIP:
        seq_.push_back(static_cast<char>(b));
        // ESC ) 3 and ESC ) 0: graph mode on and off.
        if (seq_.size() == 3 && seq_[1] == ')' && (b == '3' || b == '0')) graph_mode_ = b == '3';
        pass_foreign();
        state_ = State::GROUND;
        break;
      case State::ESC_EQ_ROW:
        eq_row_ = b - 0x20;
        state_ = State::ESC_EQ_COL;
        break;
      case State::ESC_EQ_COL:
        state_ = State::GROUND;
        cursor_to(eq_row_, b - 0x20);
        break;
    }
    after_cr_ = cr;
    if (cursor_query_) break;
  }
  return i;
}

void ScreenDriver::printable_run(const uint8_t* bytes, size_t n) {
  // Most output is plain text: append it whole while it fits on the line.
  while (n > 0) {
    if (wrap_pending_ || column_unsure_) {
      place(1, false);
      out_.push_back(static_cast<char>(*bytes++));
      --n;
      continue;
    }
    size_t room = static_cast<size_t>(cols_ - col_);
    size_t k = n < room ? n : room;
    out_.append(reinterpret_cast<const char*>(bytes), k);
    col_ += static_cast<int>(k);
    if (col_ >= cols_) {
      col_ = cols_ - 1;
      wrap_pending_ = true;
    }
    bytes += k;
    n -= k;
  }
}

void ScreenDriver::ground(uint8_t b) {
  if (lead_ != 0) {
    uint8_t lead = lead_;
    lead_ = 0;
    if (SjisTable::is_trail(b)) {
      double_byte(lead, b);
      return;
    }
    // A lead byte without its trail stands alone, and b goes on by itself.
    single_byte(lead);
  }
  if (b == ASCII_ESC) {
    state_ = State::ESC;
    seq_.assign(1, static_cast<char>(ASCII_ESC));
    return;
  }
  if (b >= 0x20 && b < 0x7F) {
    place(1, false);
    out_.push_back(static_cast<char>(b));
    return;
  }
  if (b >= 0x80) {
    high_byte(b);
    return;
  }
  if (!control(b) && charset_ == ScreenCharset::RAW) out_.push_back(static_cast<char>(b));
}

void ScreenDriver::high_byte(uint8_t b) {
  if (!graph_mode_ && SjisTable::is_lead(b)) {
    lead_ = b;
    return;
  }
  single_byte(b);
}

void ScreenDriver::single_byte(uint8_t b) {
  if (charset_ == ScreenCharset::UTF8) {
    put_glyph(pc98_chars::single_byte(b));
    return;
  }
  place(1, false);
  // A Shift-JIS terminal would take a lone lead byte for the start of a character.
  bool lone_lead = charset_ == ScreenCharset::SJIS && SjisTable::is_lead(b);
  out_.push_back(lone_lead ? '?' : static_cast<char>(b));
}

void ScreenDriver::double_byte(uint8_t lead, uint8_t trail) {
  const ConsoleGlyph& g = pc98_chars::double_byte(lead, trail);
  if (charset_ == ScreenCharset::UTF8) {
    put_glyph(g);
    return;
  }
  place(g.cells, false);
  out_.push_back(static_cast<char>(lead));
  out_.push_back(static_cast<char>(trail));
}

// A character of ambiguous width may take another width on the terminal than on the PC-98.
// Unknown: a two-column one writes what fills its second column there first and then itself
// in the first, over it when the terminal draws it wide; what follows is put at the tracked
// column. Known narrow: a two-column one is followed by its filler. Known wide: what follows
// a one-column one is put at the tracked column.
void ScreenDriver::put_glyph(const ConsoleGlyph& g) {
  bool other_width = positioning_ && g.ambiguous &&
                     !(ambiguous_width_ == AmbiguousWidth::NARROW && g.cells == 1) &&
                     !(ambiguous_width_ == AmbiguousWidth::WIDE && g.cells == 2);
  if (!other_width) {
    place(g.cells, false);
    out_.append(g.utf8, g.size);
    return;
  }
  int start = place(g.cells, true);
  if (ambiguous_width_ == AmbiguousWidth::NARROW) {
    out_.append(g.utf8, g.size);
    out_.append(g.filler, g.filler_size);
    return;
  }
  if (g.cells == 2) {
    out_ += "\x1b[C";
    out_.append(g.filler, g.filler_size);
    column_to(start);
  }
  out_.append(g.utf8, g.size);
  column_unsure_ = true;
}

// The control codes the PC-98 console acts on; false for one it ignores.
bool ScreenDriver::control(uint8_t b) {
  switch (b) {
    case 0x07:
      out_.push_back('\a');
      return true;
    case 0x08:
      settle_column();
      wrap_pending_ = false;
      if (col_ > 0) --col_;
      out_.push_back('\b');
      return true;
    case 0x09: {
      settle_column();
      int next = (col_ / 8 + 1) * 8;
      col_ = next < cols_ ? next : cols_ - 1;
      wrap_pending_ = false;
      out_.push_back('\t');
      return true;
    }
    case 0x0A:
      // The text stream rule: line feed goes out as carriage return and line feed.
      col_ = 0;
      line_feed();
      column_unsure_ = false;
      // After a carriage return the line end needs only its line feed.
      out_ += after_cr_ ? "\n" : "\r\n";
      return true;
    case 0x0B:  // cursor up
      settle_column();
      wrap_pending_ = false;
      if (row_ > 0) --row_;
      out_ += "\x1b[A";
      return true;
    case 0x0C:  // cursor right
      settle_column();
      wrap_pending_ = false;
      if (col_ < cols_ - 1) ++col_;
      out_ += "\x1b[C";
      return true;
    case 0x0D:
      col_ = 0;
      wrap_pending_ = false;
      column_unsure_ = false;
      out_.push_back('\r');
      return true;
    case 0x1A:  // clear the screen
      erase_screen_below(2);
      return true;
    case 0x1E:  // home
      cursor_to(0, 0);
      return true;
    default:
      return false;
  }
}

void ScreenDriver::escape(uint8_t b) {
  seq_.push_back(static_cast<char>(b));
  switch (b) {
    case '[':
      state_ = State::CSI;
      private_ = 0;
      intermediate_ = false;
      foreign_param_ = false;
      nparams_ = 0;
      return;
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X':
      state_ = State::STRING;
      string_bel_ends_ = b == ']';
      if (charset_ == ScreenCharset::RAW) out_ += seq_;
      return;
    case 'D':  // index
      state_ = State::GROUND;
      settle_column();
      line_feed();
      out_ += "\033D";
      return;
    case 'E':  // next line
      state_ = State::GROUND;
      col_ = 0;
      line_feed();
      column_unsure_ = false;
      out_ += "\033E";
      return;
    case 'M':  // reverse index
      state_ = State::GROUND;
      settle_column();
      reverse_line_feed();
      out_ += "\033M";
      return;
    case '*':  // PC-98: clear the screen
      state_ = State::GROUND;
      erase_screen_below(2);
      return;
    case '=':  // PC-98: ESC = row column, each offset by 20h
      state_ = State::ESC_EQ_ROW;
      return;
    case ASCII_ESC:
      seq_.assign(1, static_cast<char>(ASCII_ESC));
      return;
    case ASCII_CAN:
    case ASCII_SUB:
      state_ = State::GROUND;
      return;
    default:
      break;
  }
  if (b < 0x20) {
    seq_.pop_back();
    control(b);
    return;
  }
  if (b >= 0x20 && b < 0x30) {  // charset designations and the like: one more byte
    state_ = State::ESC_SKIP;
    return;
  }
  state_ = State::GROUND;
  if (b >= 0x80) {
    seq_.pop_back();
    ground(b);
    return;
  }
  pass_foreign();
}

void ScreenDriver::pass_foreign() {
  if (charset_ == ScreenCharset::RAW && seq_.size() < SEQ_CAP) out_ += seq_;
}
