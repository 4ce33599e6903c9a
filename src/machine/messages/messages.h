// The messages in the user's language. Every message is written in the source in Japanese,
// as the PC-98 program shows it: SJ("...") in the program (machine/sjis.h), HOST_TEXT("...")
// and HOST_FORMAT("...", ...) in the host, in UTF-8. That text is also its key in the
// catalogues of the other languages, compiled in from po/LANG.po (GNU gettext's format).
//
// The language is chosen once, before the first message, from the locale variables as
// gettext reads them, never from setlocale: a language needs no generated locale to be shown.
// Japanese is language 0, the source; the catalogues follow.
#pragma once

#include <string>

#include "machine/sjis.h"

constexpr int MESSAGE_SOURCE_LANGUAGE = 0;

// The variables gettext looks at, nullptr for those not set.
struct LocaleVariables {
  const char* lc_all = nullptr;
  const char* lc_messages = nullptr;
  const char* lang = nullptr;
  const char* language = nullptr;  // GNU's list, "en_GB:en"
  static LocaleVariables from_environment();
};

// The language those variables ask for: the first of LC_ALL, LC_MESSAGES and LANG that is set
// names the locale; unless that is C or POSIX, the entries of LANGUAGE come before it. The first
// of them that names Japanese or a language with a catalogue ("en_US.UTF-8" is "en") wins;
// else Japanese.
int message_language_for(const LocaleVariables& variables);

// The language in force: set by message_set_language, else chosen from the environment at the
// first call.
int message_language();
void message_set_language(int language);
// Counts the choices made: a text kept from an earlier choice is made again.
unsigned message_language_generation();
int message_language_count();
const char* message_language_code(int language);  // "ja", "en"

// A source text in the language in force, or in `language`: its translation, or the source
// itself when the catalogue has none. Never nullptr; valid for the whole run.
const char* message_text(const char* source);
const char* message_text_in(int language, const char* source);

[[gnu::format(printf, 1, 2)]] std::string message_format(const char* format, ...);

// A host message, UTF-8 in the language in force.
#define HOST_TEXT(source_literal) message_text(source_literal)
// A host message with arguments, formatted into a std::string. The compiler checks the
// arguments against the source literal (the translations' conversions are the catalogue
// test's to check); each argument is evaluated once.
#define HOST_FORMAT(source_literal, ...)                                             \
  (false ? check_message_format(source_literal __VA_OPT__(, ) __VA_ARGS__) : void(), \
   message_format(message_text(source_literal) __VA_OPT__(, ) __VA_ARGS__))
