// The macro run loop, the line reader and classifier, and the small text routines the commands
// share.
#include "macro/macro.h"

#include <cstring>

#include "line/session_times.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "macro/macro_commands.h"
#include "shell/console/console_layer.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "shell/menus/zmodem_starters.h"

std::FILE* macro_file = nullptr;

namespace {

// Every line is read into this one buffer and cut up in place. The argument text handed to a
// command points into it, so it holds only until the next line is read.
char macro_line[MACRO_LINE_SIZE];

struct Keyword {
  const char* text;
  int16_t code;
};

// Looked up in this order; the first equal entry wins.
const Keyword keyword_table[] = {
    {"EXIT", MACRO_EXIT},     {"EOT", MACRO_EOT},         {"SEND", MACRO_SEND},
    {"WAIT", MACRO_WAIT},     {"SLEEP", MACRO_SLEEP},     {"GOTO", MACRO_GOTO},
    {"SWITCH", MACRO_SWITCH}, {"CASE", MACRO_CASE},       {"END", MACRO_END},
    {"TEXTS", MACRO_TEXTS},   {"TADRO", MACRO_TADRO},     {"XMODEM", MACRO_XMODEM},
    {"YMODEM", MACRO_YMODEM}, {"TIMEOUT", MACRO_TIMEOUT}, {"ZMODEM", MACRO_ZMODEM},
};

// The loop stops at whichever text ends first; the last comparison then holds only if both ended
// there, so "SEN" does not pass for "SEND".
bool keyword_equal(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  return *a == *b;
}

// The end of a ZMODEM batch has its line (the batch's total).
void end_zmodem_batch() {
  start_zmodem_end_batch();
  show_transfer_reports(true);
}

}  // namespace

char* macro_get_line(char* buffer, int size) {
  return dos_read_macro_line(buffer, size, macro_file);
}

int16_t macro_run(const char* path) {
  macro_file = dos_open_macro(path);
  if (macro_file == nullptr) {
    con_print(SJ("マクロファイルが読めませんでした。\n"));
    return 1;
  }
  con_print(SJ("マクロを実行します。\n"));
  session_times_event(TimesEvent::MACRO_START, path);
  macro_timeout_off();
  int16_t r;
  for (;;) {
    r = macro_step();
    if (r == MACRO_ERROR || r == MACRO_CASE || r == MACRO_END) {
      con_print(SJ("\nマクロを中断しました。\n"));
      break;
    }
    if (r == MACRO_END_OF_FILE || r == MACRO_EXIT || r == MACRO_EOT) {
      con_print(SJ("\n\nマクロが終了しました。\n"));
      if (r == MACRO_EOT) r = 0;
      break;
    }
  }
  // A batch of YMODEM or ZMODEM sends that the macro's last lines formed ends with the macro.
  start_ymodem_end_batch();
  end_zmodem_batch();
  session_times_event(TimesEvent::MACRO_END, nullptr);
  std::fclose(macro_file);
  macro_file = nullptr;
  return r;
}

int16_t macro_step() {
  char* argument = nullptr;
  int16_t code = macro_read_line(&argument);
  // YMODEM(U, ...) lines in a row send one batch, ZMODEM(U, ...) lines too; any other command
  // ends it first.
  if (code != MACRO_NOTHING && code != MACRO_YMODEM) start_ymodem_end_batch();
  if (code != MACRO_NOTHING && code != MACRO_ZMODEM) end_zmodem_batch();
  switch (code) {
    case MACRO_SEND:
      return macro_send(argument);
    case MACRO_WAIT:
      return macro_wait(argument);
    case MACRO_SLEEP:
      return macro_sleep(argument);
    case MACRO_GOTO:
      return macro_goto(argument);
    case MACRO_SWITCH:
      return macro_switch();
    case MACRO_TEXTS:
      return macro_texts(argument);
    case MACRO_TADRO:
      return macro_tadro(argument);
    case MACRO_XMODEM:
      return macro_xmodem(argument);
    case MACRO_YMODEM:
      return macro_ymodem(argument);
    case MACRO_ZMODEM:
      return macro_zmodem(argument);
    case MACRO_TIMEOUT:
      return macro_timeout(argument);
    default:
      return code;
  }
}

// SEND("abc") gives the code of SEND and the argument "abc") with its closing parenthesis, which
// the command must handle. Without a "(" the argument stays null.
int16_t macro_read_line(char** argument) {
  *argument = nullptr;
  if (macro_get_line(macro_line, MACRO_LINE_SIZE) == nullptr) return MACRO_END_OF_FILE;
  char* position = macro_line;
  if (macro_skip_blanks(&position) == 0) return MACRO_NOTHING;
  // The LF has to go before the lookup, or a bare word such as END would never equal its table
  // entry.
  char* lf = std::strchr(macro_line, '\n');
  if (lf != nullptr) *lf = 0;
  while (*position == '(') ++position;
  char* keyword = position;
  char* open = std::strchr(position, '(');
  if (open != nullptr) {
    *open = 0;
    *argument = open + 1;
  }
  if (*keyword == 0) return MACRO_NOTHING;
  for (const Keyword& k : keyword_table) {
    if (keyword_equal(keyword, k.text)) return k.code;
  }
  return MACRO_NOTHING;
}

// Skips spaces, tabs and the Shift-JIS full-width space (81h 40h). It gives 0 at the end of the
// text, and also at "*", ":" or another character led by 81h; there it writes a NUL, so the rest
// of the line is cut off.
char macro_skip_blanks(char** position) {
  char* p = *position;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == '\t') {
      ++p;
      continue;
    }
    if (c == 0x81) {
      ++p;
      if (static_cast<unsigned char>(*p) == 0x40) {
        ++p;
        continue;
      }
      *p = 0;
      *position = p;
      return 0;
    }
    if (c == 0 || c == '\n' || c == '*' || c == ':') {
      *p = 0;
      *position = p;
      return 0;
    }
    *position = p;
    return static_cast<char>(c);
  }
}

char macro_next_char(char** position) {
  char* p = *position;
  if (*p == 0) return 0;  // never step past the end of the text
  if (p[0] == '\\' && (p[1] == 'r' || p[1] == 'R')) {
    // The escape is rewritten as a plain CR in the line itself, so a second pass over the
    // text (WAIT restarting its match) still reads it as CR.
    std::memmove(p, p + 1, std::strlen(p + 1) + 1);
    *p = '\r';
  }
  char c = *p;
  *position = p + 1;
  return c;
}

// Gives -1 when nothing is left, else 0 with the name, or with a null name for an empty pair of
// quotes; the caller decides whether it can do without one.
int16_t macro_file_argument(char** position, char** name) {
  *name = nullptr;
  if (macro_skip_blanks(position) == 0) return -1;
  char* p = *position;
  // Without this test the loop below would skip both quotes of "") and take the parenthesis as the
  // name.
  if (p[1] == '"') {
    *position = p + 1;
    return 0;
  }
  while (*p == '"') ++p;
  char* start = p;
  char* close = std::strchr(p, '"');
  if (close != nullptr) {
    *close = 0;
    p = close + 1;
  } else {
    p += std::strlen(p);
  }
  *position = p;
  if (*start != 0) *name = start;
  return 0;
}

// Gives -1 when the whole pattern matched, 0 on a mismatch or when nothing was received, else the
// number of bytes that agree so far. Against "LOGIN", "LOG" gives 3, "LOGIN:" gives -1 and "LX"
// gives 0.
int16_t macro_match_prefix(const char* received, int16_t count, const char* pattern) {
  int16_t matched = 0;
  for (;;) {
    if (*pattern == 0) return -1;
    if (matched >= count) return matched;
    if (received[matched] != *pattern) return 0;
    ++matched;
    ++pattern;
  }
}

int16_t macro_match_prefix(const char* received, const char* pattern) {
  return macro_match_prefix(received, static_cast<int16_t>(std::strlen(received)), pattern);
}

// Reads lines without running them and stops just after the first with this code; 1 means the file
// ended first.
int16_t macro_skip_to(int16_t code) {
  char* argument;
  for (;;) {
    int16_t r = macro_read_line(&argument);
    if (r == code) return 0;
    if (r == MACRO_END_OF_FILE) return 1;
  }
}
