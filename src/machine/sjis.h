// Shift-JIS texts. The program's messages are written in the source as UTF-8 (in Japanese,
// the source of every language: see machine/messages/messages.h) and reach the console as
// the exact Shift-JIS bytes (CP932) of the language in force, made once per message and
// language on first use.
#pragma once

#include <cstddef>
#include <string>

// The Shift-JIS (CP932) form of a UTF-8 text; characters without one become "?".
std::string sjis_from_utf8(const char* utf8);

// What a call site keeps of its message: the Shift-JIS text made for the language chosen.
struct MessageSlot {
  unsigned generation = 0;
  const char* text = nullptr;
};
// The Shift-JIS form of a message in the language in force, kept in `slot`.
const char* message_sjis(MessageSlot* slot, const char* utf8_source);

// SJ("テキスト") is the message as a NUL-terminated Shift-JIS text, valid for the whole run.
#define SJ(utf8_literal)                      \
  ([]() -> const char* {                      \
    static MessageSlot slot;                  \
    return message_sjis(&slot, utf8_literal); \
  }())

// A message's format and its arguments, for any printf-like call: SJ_FORMAT("%s を開けません",
// name). The compiler checks the arguments against the UTF-8 literal, whose conversions are those
// of its Shift-JIS form (no byte of a double-byte Shift-JIS character is '%'); the call gets the
// Shift-JIS form. The check stands in a branch that never runs, so each argument is evaluated
// once. A message without arguments is text, not a format: print it as text.
#define SJ_FORMAT(utf8_format, ...)                                                                \
  (false ? check_message_format(utf8_format __VA_OPT__(, ) __VA_ARGS__) : void(), SJ(utf8_format)) \
      __VA_OPT__(, ) __VA_ARGS__

[[gnu::format(printf, 1, 2)]] inline void check_message_format(const char*, ...) {}
