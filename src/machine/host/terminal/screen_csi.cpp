// The control sequences (ESC [ ...) of the screen driver: parameters gathered, then the
// sequence carried out by its final byte or dropped as foreign.
#include "machine/ascii_controls.h"
#include "machine/host/terminal/screen_driver.h"

using console_detail::append_number;
using console_detail::clamp;

namespace {

// The PC-98's colour attributes 16 to 23 (green, red, blue bits) as ANSI foreground colours.
constexpr int PC98_COLOUR_TO_ANSI[8] = {30, 31, 34, 35, 32, 33, 36, 37};

}  // namespace

void ScreenDriver::csi(uint8_t b) {
  if (seq_.size() < SEQ_CAP) seq_.push_back(static_cast<char>(b));
  if (b >= '0' && b <= '9') {
    if (nparams_ == 0) nparams_ = 1, params_[0] = 0;
    if (nparams_ <= MAX_PARAMS) {
      int& p = params_[nparams_ - 1];
      p = p * 10 + (b - '0');
      if (p > PARAM_CAP) p = PARAM_CAP;
    }
    return;
  }
  if (b == ';') {
    if (nparams_ == 0) nparams_ = 1, params_[0] = 0;
    if (nparams_ < MAX_PARAMS) params_[nparams_] = 0;
    if (nparams_ <= MAX_PARAMS) ++nparams_;
    return;
  }
  if (b >= 0x3C && b <= 0x3F) {  // < = > ?
    if (private_ == 0 && nparams_ == 0 && !intermediate_ && seq_.size() == 3) {
      private_ = static_cast<char>(b);
    } else {
      foreign_param_ = true;
    }
    return;
  }
  if (b == ':') {
    foreign_param_ = true;
    return;
  }
  if (b >= 0x20 && b < 0x30) {
    intermediate_ = true;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    state_ = State::GROUND;
    if (nparams_ > MAX_PARAMS) nparams_ = MAX_PARAMS;
    csi_dispatch(b);
    return;
  }
  if (b == ASCII_ESC) {
    state_ = State::ESC;
    seq_.assign(1, static_cast<char>(ASCII_ESC));
    return;
  }
  if (b == ASCII_CAN || b == ASCII_SUB) {
    state_ = State::GROUND;
    return;
  }
  if (b < 0x20) {
    seq_.pop_back();
    control(b);
    return;
  }
  // DEL or a byte above 7Fh: not part of any sequence; the sequence is dropped.
  state_ = State::GROUND;
  if (b >= 0x80) ground(b);
}

int ScreenDriver::param(int i, int fallback) const {
  if (i >= nparams_ || params_[i] == 0) return fallback;
  return params_[i];
}

// The CSI sequences the PC-98 console carries out, one line each, by final byte; any other
// is foreign.
const ScreenDriver::CsiFunction ScreenDriver::CSI_FUNCTIONS[] = {
    {'A', &ScreenDriver::csi_cursor_up},      {'B', &ScreenDriver::csi_cursor_down},
    {'C', &ScreenDriver::csi_cursor_right},   {'D', &ScreenDriver::csi_cursor_left},
    {'H', &ScreenDriver::csi_cursor_to},      {'f', &ScreenDriver::csi_cursor_to},
    {'J', &ScreenDriver::csi_erase_display},  {'K', &ScreenDriver::csi_erase_line},
    {'L', &ScreenDriver::csi_lines},          {'M', &ScreenDriver::csi_lines},
    {'m', &ScreenDriver::csi_attributes},     {'s', &ScreenDriver::csi_save_cursor},
    {'u', &ScreenDriver::csi_restore_cursor}, {'n', &ScreenDriver::csi_report},
};

void ScreenDriver::csi_dispatch(uint8_t final) {
  if (intermediate_ || foreign_param_) {
    if (final == 'm' && !intermediate_ && private_ == 0) {
      sgr();
    } else {
      pass_foreign();
    }
    return;
  }
  if (private_ == '>' && (final == 'h' || final == 'l')) {
    pc98_modes(final);
    return;
  }
  if (private_ == 0) {
    for (const CsiFunction& f : CSI_FUNCTIONS) {
      if (f.final == final) {
        (this->*f.run)(final);
        return;
      }
    }
  }
  pass_foreign();
}

// ESC[>1h / l hide and show the label line, ESC[>5h / l the cursor; 3 (20- or 25-line mode) is
// taken and needs nothing; others are not the PC-98's.
void ScreenDriver::pc98_modes(uint8_t final) {
  for (int i = 0; i < (nparams_ == 0 ? 1 : nparams_); ++i) {
    int mode = i < nparams_ ? params_[i] : 0;
    if (mode == 1) {
      if (final == 'l') {
        show_labels();
      } else {
        hide_labels();
      }
    } else if (mode == 5) {
      out_ += final == 'h' ? "\x1b[?25l" : "\x1b[?25h";
    }
  }
}

void ScreenDriver::csi_cursor_up(uint8_t) {
  cursor_to(row_ - param(0, 1), col_);
}
void ScreenDriver::csi_cursor_down(uint8_t) {
  cursor_to(row_ + param(0, 1), col_);
}
void ScreenDriver::csi_cursor_right(uint8_t) {
  cursor_to(row_, col_ + param(0, 1));
}
void ScreenDriver::csi_cursor_left(uint8_t) {
  cursor_to(row_, col_ - param(0, 1));
}
void ScreenDriver::csi_cursor_to(uint8_t) {
  cursor_to(param(0, 1) - 1, param(1, 1) - 1);
}

void ScreenDriver::csi_erase_display(uint8_t) {
  int mode = nparams_ == 0 ? 0 : params_[0];
  if (mode <= 2) erase_screen_below(mode);
}

void ScreenDriver::csi_erase_line(uint8_t) {
  int mode = nparams_ == 0 ? 0 : params_[0];
  if (mode > 2) return;
  settle_column();
  out_ += "\x1b[";
  if (mode != 0) append_number(&out_, mode);
  out_.push_back('K');
}

// Insert (L) or delete (M) lines: the cursor goes to the line's start, as on the PC-98.
void ScreenDriver::csi_lines(uint8_t final) {
  int n = clamp(param(0, 1), 1, text_rows());
  out_ += "\x1b[";
  append_number(&out_, n);
  out_.push_back(static_cast<char>(final));
  col_ = 0;
  wrap_pending_ = false;
}

void ScreenDriver::csi_attributes(uint8_t) {
  sgr();
}

void ScreenDriver::csi_save_cursor(uint8_t) {
  settle_column();
  saved_row_ = row_;
  saved_col_ = col_;
  save_slot_used_ = false;
  out_ += "\x1b[s";
}

void ScreenDriver::csi_restore_cursor(uint8_t) {
  if (save_slot_used_) {
    cursor_to(saved_row_, saved_col_);
    return;
  }
  row_ = clamp(saved_row_, 0, text_rows() - 1);
  col_ = clamp(saved_col_, 0, cols_ - 1);
  wrap_pending_ = false;
  column_unsure_ = false;
  out_ += "\x1b[u";
}

void ScreenDriver::csi_report(uint8_t) {
  if (nparams_ == 1 && params_[0] == 6) cursor_query_ = true;
}

void ScreenDriver::sgr() {
  if (charset_ == ScreenCharset::RAW) {
    pass_foreign();
    return;
  }
  if (nparams_ == 0) {
    out_ += "\x1b[m";
    return;
  }
  if (foreign_param_) return;
  std::string kept;
  for (int i = 0; i < nparams_; ++i) {
    int p = params_[i];
    int ansi = -1;
    if (p == 0 || p == 1 || p == 4 || p == 5 || p == 7 || p == 8 || (p >= 30 && p <= 37) ||
        (p >= 40 && p <= 47)) {
      ansi = p;
    } else if (p >= 16 && p <= 23) {
      ansi = PC98_COLOUR_TO_ANSI[p - 16];
    } else if ((p == 38 || p == 48) && i + 1 < nparams_) {
      // Extended colours are not the PC-98's: their arguments go with them.
      i += params_[i + 1] == 5 ? 2 : params_[i + 1] == 2 ? 4 : 1;
    }
    if (ansi < 0) continue;
    if (!kept.empty()) kept.push_back(';');
    append_number(&kept, ansi);
  }
  if (kept.empty()) return;
  out_ += "\x1b[";
  out_ += kept;
  out_.push_back('m');
}
