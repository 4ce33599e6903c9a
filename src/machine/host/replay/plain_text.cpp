#include "machine/host/replay/plain_text.h"

void PlainText::take(const std::string& screen, std::string* out) {
  for (char ch : screen) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (state_ == State::ESC) {
      // The driver's own: ESC 7 and 8, ESC D (index) and E (next line), ESC M, ESC [.
      state_ = c == '[' ? State::CSI : State::TEXT;
      if (c == 'E' || c == 'D') out->push_back('\n');
      continue;
    }
    if (state_ == State::CSI) {
      if (c >= 0x40 && c <= 0x7E) state_ = State::TEXT;
      continue;
    }
    if (c == '\r') {
      // CR LF (CR CR LF from a host's CR LF) is one line end; a carriage return alone starts
      // a new line too.
      held_cr_ = true;
      continue;
    }
    if (held_cr_) {
      held_cr_ = false;
      out->push_back('\n');
      if (c == '\n') continue;
    }
    if (c == 0x1B) {
      state_ = State::ESC;
    } else if (c == '\n' || c == '\t' || c >= 0x20) {
      out->push_back(ch);
    }
  }
}

void PlainText::finish(std::string* out) {
  if (held_cr_) out->push_back('\n');
  held_cr_ = false;
}
