// The macro commands: each takes the argument text of its line and returns its keyword's code,
// or -1. The waits take bytes through session_receive_step, so what arrives while a macro
// waits is shown and logged as in the session; ESC in any wait stops the macro, and an armed
// TIMEOUT ends a WAIT or SWITCH at its label.
#include "macro/macro_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/line.h"
#include "line/receive_step.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "macro/macro.h"
#include "shell/console/console_layer.h"
#include "shell/console/settings.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "shell/menus/zmodem_starters.h"

namespace {

// The limit TIMEOUT set: 0 seconds when off. The label is kept apart from the line buffer,
// which every later line overwrites.
struct MacroTimeout {
  long seconds = 0;
  char label[MACRO_LINE_SIZE] = {};
};
MacroTimeout macro_timeout_setting;

// Goes on after the label line ":label" (":" in the first column, the rest equal byte for
// byte): from the next line to the end of the file, then once from the top. 5 when found; -1
// when it is missing or ESC was pressed before a line.
int16_t go_to_label(const char* label) {
  bool rewound = false;
  for (;;) {
    if (macro_key_abort() == -1) return -1;
    if (macro_get_line(text_buffer, MACRO_LINE_SIZE) == nullptr) {
      if (rewound) return -1;
      std::rewind(macro_file);
      rewound = true;
      continue;
    }
    if (text_buffer[0] != ':') continue;
    char* lf = std::strchr(text_buffer, '\n');
    if (lf != nullptr) *lf = 0;
    if (std::strcmp(text_buffer + 1, label) == 0) return MACRO_GOTO;
  }
}

// When a WAIT or SWITCH began; the clock is read only while a limit is armed.
int64_t match_wait_start() {
  return macro_timeout_setting.seconds > 0 ? dos_clock() : 0;
}

// At least the limit: on the whole-second clock, one tick more than the seconds asked for
// (a wait of N ticks lasts between N - 1 and N seconds).
bool match_wait_expired(int64_t start) {
  return macro_timeout_setting.seconds > 0 &&
         dos_clock() - start >= macro_timeout_setting.seconds + 1;
}

// The one way a WAIT or SWITCH ends without its match but for ESC: on after the TIMEOUT
// label. Its result is the command's.
int16_t match_wait_timed_out() {
  return go_to_label(macro_timeout_setting.label);
}

// A WAIT or SWITCH on a line that will never bring another byte (its command ended): as its
// timeout at once when TIMEOUT is armed, else the macro stops as ESC stops it.
int16_t end_wait_on_gone_line() {
  return macro_timeout_setting.seconds > 0 ? match_wait_timed_out() : -1;
}

// Waits for the next received byte (shown and logged) into received_char and gives 0; or the
// command's result without one: -1 after ESC, or where the armed limit, counted from `start`,
// sent it. The limit is looked at before each take, so a line that keeps talking without the
// match times out as well as a quiet one.
int16_t wait_next_byte(int64_t start) {
  for (;;) {
    if (match_wait_expired(start)) return match_wait_timed_out();
    if (session_receive_step(&received_char) != 0) return 0;
    if (macro_key_abort() == -1) return -1;
    if (line_gone()) return end_wait_on_gone_line();
  }
}

bool same_byte(char c, uint8_t b) {
  return static_cast<uint8_t>(c) == b;
}

// The argument cut at its first ")", leading ")" skipped: a SLEEP number or a GOTO label.
char* cut_at_parenthesis(char* argument) {
  while (*argument == ')') ++argument;
  char* close = std::strchr(argument, ')');
  if (close != nullptr) *close = 0;
  return argument;
}

// A CASE line's pattern: after the leading run of quotes, up to the next quote. None (the
// case never matches) when the line has no "(" or nothing stands there.
const char* case_pattern(char* argument) {
  if (argument == nullptr) return nullptr;
  while (*argument == '"') ++argument;
  char* close = std::strchr(argument, '"');
  if (close != nullptr) *close = 0;
  return *argument == 0 ? nullptr : argument;
}

// Runs the lines of the case that matched, up to the next CASE or the END.
int16_t run_case() {
  for (;;) {
    int16_t r = macro_step();
    switch (r) {
      case MACRO_ERROR:
      case MACRO_END_OF_FILE:
        return MACRO_ERROR;
      case MACRO_GOTO:
        return MACRO_SWITCH;
      case MACRO_CASE:
        return macro_skip_to(MACRO_END) == 1 ? MACRO_ERROR : MACRO_SWITCH;
      case MACRO_END:
        return MACRO_SWITCH;
      case MACRO_EXIT:
      case MACRO_EOT:
        return r;
      default:
        break;
    }
  }
}

// The shared head of TADRO, XMODEM and YMODEM: direction letter, separator, quoted name.
int16_t transfer_arguments(char* argument, char* letter, char** name) {
  *name = nullptr;
  if (argument == nullptr) return -1;
  char* p = argument;
  char c = macro_skip_blanks(&p);
  if (c == 0) return -1;
  *letter = ascii_upper(c);
  ++p;
  if (macro_skip_blanks(&p) == 0) return -1;
  ++p;
  return macro_file_argument(&p, name);
}

}  // namespace

int16_t macro_key_abort() {
  if (!dos_key_waiting()) return 0;
  int16_t first, second;
  read_key(&first, &second);
  return first == KEY_ESC ? -1 : 0;
}

int16_t macro_send(char* argument) {
  if (argument == nullptr) return -1;
  char* p = argument;
  macro_skip_blanks(&p);
  if (*p != 0) ++p;  // the opening quote
  while (*p != 0) {
    line_send_char(macro_next_char(&p));
    if (*p == 0 || *p == '"') break;
  }
  return MACRO_SEND;
}

int16_t macro_wait(char* argument) {
  if (argument == nullptr) return -1;
  char* p = argument;
  macro_skip_blanks(&p);
  if (*p != 0) ++p;  // the opening quote
  char* start = p;
  if (*start == 0) return MACRO_WAIT;  // nothing to wait for
  int64_t began = match_wait_start();
  int16_t r = wait_next_byte(began);
  if (r != 0) return r;
  bool partial = false;
  for (;;) {
    if (same_byte(macro_next_char(&p), received_char)) {
      if (*p == 0 || *p == '"') return MACRO_WAIT;
      partial = true;
      if ((r = wait_next_byte(began)) != 0) return r;
    } else if (partial) {
      // The byte that broke the match may begin a new one.
      partial = false;
      p = start;
    } else {
      if ((r = wait_next_byte(began)) != 0) return r;
      p = start;
    }
  }
}

int16_t macro_sleep(char* argument) {
  if (argument == nullptr) return -1;
  long n = std::strtol(cut_at_parenthesis(argument), nullptr, 10);
  if (n < 0) n = 0;
  int64_t start = dos_clock();
  for (;;) {
    if (dos_clock() - start >= n) return MACRO_SLEEP;
    session_receive_step(&received_char);
    if (macro_key_abort() == -1) return -1;
  }
}

int16_t macro_goto(char* argument) {
  if (argument == nullptr) return -1;
  return go_to_label(cut_at_parenthesis(argument));
}

int16_t macro_switch() {
  // The window holds the received bytes from which some pattern may still match; it never
  // grows beyond the longest pattern (80 characters), far inside text_buffer.
  char* window = text_buffer;
  std::memset(window, 0, TEXT_BUFFER_SIZE);
  int16_t count = 0;
  int16_t partial = 0;
  long switch_position = std::ftell(macro_file);
  int64_t began = match_wait_start();
  int16_t waited = wait_next_byte(began);
  if (waited != 0) return waited;
  window[count++] = static_cast<char>(received_char);
  for (;;) {
    char* argument;
    int16_t r = macro_read_line(&argument);
    if (r == MACRO_END_OF_FILE || r == MACRO_SWITCH) return -1;
    if (r == MACRO_CASE) {
      const char* pattern = case_pattern(argument);
      if (pattern == nullptr) continue;
      int16_t m = macro_match_prefix(window, count, pattern);
      if (m == -1) return run_case();
      if (m > 0) partial = m;
    } else if (r == MACRO_END) {
      if (partial == 0) {
        std::memmove(window, window + 1, static_cast<size_t>(count - 1));
        --count;
        window[count] = 0;
        if (count == 0) partial = 1;
      }
      // Back at the SWITCH before the wait, so a timeout's label search starts after the
      // SWITCH line as it does for the first byte.
      std::fseek(macro_file, switch_position, SEEK_SET);
      if (partial > 0) {
        if ((waited = wait_next_byte(began)) != 0) return waited;
        if (count < TEXT_BUFFER_SIZE - 1) window[count++] = static_cast<char>(received_char);
      }
      partial = 0;
    }
  }
}

int16_t macro_texts(char* argument) {
  if (argument == nullptr) return -1;
  char* p = argument;
  if (macro_skip_blanks(&p) == 0) return -1;
  char* name;
  if (macro_file_argument(&p, &name) == -1 || name == nullptr) return -1;
  int16_t r = start_text_send(name);
  show_transfer_reports(true);
  if (r != 0) return -1;
  return MACRO_TEXTS;
}

int16_t macro_tadro(char* argument) {
  char letter;
  char* name;
  if (transfer_arguments(argument, &letter, &name) == -1) return -1;
  switch (letter) {
    case 'U':
    case 'B':
      if (name == nullptr) return -1;
      start_tadro_send(name, letter == 'B' ? 1 : 0);
      show_transfer_reports(true);
      return MACRO_TADRO;
    case 'D':
      start_tadro_receive(name != nullptr ? name : "");
      show_transfer_reports(true);
      return MACRO_TADRO;
    default:
      return -1;
  }
}

int16_t macro_xmodem(char* argument) {
  char letter;
  char* name;
  if (transfer_arguments(argument, &letter, &name) == -1) return -1;
  if (letter != 'U' && letter != 'D') return -1;
  if (name == nullptr) return -1;
  if (letter == 'U') {
    start_xmodem_send(name);
  } else {
    con_printf(SJ_FORMAT("\nＸＭＯＤＥＭ受信 %s\n", name));
    start_xmodem_receive(name);
  }
  show_transfer_reports(true);
  return MACRO_XMODEM;
}

namespace {

// YMODEM and ZMODEM lines: U sends a file, consecutive U lines one batch; D ends a batch
// still open and receives the sender's whole batch.
struct BatchStarters {
  int16_t (*send_one)(const char* name);
  int16_t (*end_batch)();
  int16_t (*receive)(const char* prefix);
  int16_t result;
};

int16_t macro_batch_transfer(char* argument, const BatchStarters& starters) {
  char letter;
  char* name;
  if (transfer_arguments(argument, &letter, &name) == -1) return -1;
  switch (letter) {
    case 'U':
      if (name == nullptr) return -1;
      starters.send_one(name);  // the batch stays open for a next line of the same method
      show_transfer_reports(true);
      return starters.result;
    case 'D':
      starters.end_batch();
      show_transfer_reports(true);
      starters.receive(name != nullptr ? name : "");
      show_transfer_reports(true);
      return starters.result;
    default:
      return -1;
  }
}

}  // namespace

int16_t macro_ymodem(char* argument) {
  return macro_batch_transfer(
      argument, {start_ymodem_send, start_ymodem_end_batch, start_ymodem_receive, MACRO_YMODEM});
}

int16_t macro_zmodem(char* argument) {
  return macro_batch_transfer(argument, {start_zmodem_send_one, start_zmodem_end_batch,
                                         start_zmodem_receive, MACRO_ZMODEM});
}

void macro_timeout_off() {
  macro_timeout_setting = MacroTimeout{};
}

int16_t macro_timeout(char* argument) {
  if (argument == nullptr) return -1;
  char* p = argument;
  while (*p == ' ' || *p == '\t') ++p;
  char* end;
  long seconds = std::strtol(p, &end, 10);
  // A limit that cannot be read must not leave the waits without one unnoticed.
  if (end == p || seconds < 0) return -1;
  if (seconds == 0) {
    macro_timeout_off();
    return MACRO_TIMEOUT;
  }
  p = end;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != ',') return -1;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  const char* label = cut_at_parenthesis(p);
  if (*label == 0) return -1;
  macro_timeout_setting.seconds = seconds;
  std::snprintf(macro_timeout_setting.label, sizeof macro_timeout_setting.label, "%s", label);
  return MACRO_TIMEOUT;
}
