// Shift-JIS texts. The program's messages are written in the source as UTF-8 and reach the
// console as the exact Shift-JIS bytes (CP932), converted once per message on first use.
#pragma once

#include <cstddef>
#include <string>

// The Shift-JIS (CP932) form of a UTF-8 text; characters without one become "?".
std::string sjis_from_utf8(const char* utf8);
// The UTF-8 form of Shift-JIS (CP932) bytes; bytes without one become U+FFFD.
std::string utf8_from_sjis(const char* sjis, size_t n);

// SJ("テキスト") is a NUL-terminated Shift-JIS copy of the literal, made once per call site.
#define SJ(utf8_literal)                                               \
  ([]() -> const char* {                                               \
    static const std::string converted = sjis_from_utf8(utf8_literal); \
    return converted.c_str();                                          \
  }())
