#include "machine/host/terminal/user_text.h"

#include "machine/host/terminal/terminal_console.h"
#include "machine/sjis.h"

void print_for_user(std::FILE* out, const std::string& utf8) {
  bool sjis = TerminalConsoleOptions::from_environment().charset == ScreenCharset::SJIS;
  std::string text = sjis ? sjis_from_utf8(utf8.c_str()) : utf8;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}
