// Start-up, the session loop and shutdown.
#include "shell/session/session.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line/line.h"
#include "line/port.h"
#include "line/receive_step.h"
#include "line/session_times.h"
#include "machine/board_speeds.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "macro/macro.h"
#include "shell/console/console_layer.h"
#include "shell/console/program_exit.h"
#include "shell/console/settings.h"
#include "shell/menus/menus.h"
#include "shell/menus/transfer_report.h"
#include "transfer/received_file.h"

void setup_console() {
  con_printf("\x1b[>3l");
  con_printf("\x1b[>1l");
  con_printf("\x1b[>5l");
  show_banner();
}

void show_banner() {
  set_attribute(17);
  con_printf(SJ_FORMAT("     ＫＯＲＩＭＥＮＡ     ver %s     ", KORIMENA_VERSION));
  set_attribute(14);
  con_print(SJ("  PC-9800 シリアル端末 for Linux  "));
  set_attribute(-1);
  con_printf("\n\n");
}

void show_line_speed(int16_t line_number) {
  uint16_t value = term_settings.speed_value;
  int32_t speed = BOARD_DEFAULT_SPEED;
  if (line_number == 0) {
    if (value != 0) speed = PORT_BIT_CLOCK / value;
  } else {
    speed = board_speed_of_code(value);
  }
  con_printf(SJ_FORMAT("転送速度 %ld\n", static_cast<long>(speed)));
}

void open_log() {
  term_settings.log_stream = dos_fopen(term_settings.log_path, "ab");
  // Each 4096-byte block reaches the file when it is written, not at the next stdio flush.
  if (term_settings.log_stream != nullptr)
    std::setvbuf(term_settings.log_stream, nullptr, _IONBF, 0);
  if (term_settings.log_stream == nullptr) {
    con_printf(SJ_FORMAT("ログファイル %s を開けません: %s (ログなしで続けます)\n",
                         term_settings.log_path, std::strerror(errno)));
    return;
  }
  session_times_start(term_settings.log_path, term_settings.log_stream);
}

namespace {

// Keys read ahead while telling a console's answer from typed keys: handled before new ones.
constexpr int CURSOR_REPORT_REST = 7;  // "[rr;ccR" after the ESC
// An ESC is the last of what a failed look puts back, so the look after it starts with none.
uint8_t g_ahead[2 * CURSOR_REPORT_REST];
int g_ahead_count = 0;

bool session_key_ready() {
  return g_ahead_count > 0 || dos_key_waiting();
}

uint8_t session_key_byte() {
  if (g_ahead_count == 0) return dos_read_char();
  uint8_t b = g_ahead[0];
  std::memmove(g_ahead, g_ahead + 1, static_cast<size_t>(--g_ahead_count));
  return b;
}

// After an ESC: the console's answer to a host's cursor query (ESC [ r r ; c c R, put in
// front of the keys whole), which goes to the line whole; it is the console's, not a key
// typed. Bytes read that make none are keys again, in their order.
bool take_cursor_report() {
  static const char FORM[] = "[00;00R";  // 0: a digit
  uint8_t rest[CURSOR_REPORT_REST];
  int n = 0;
  while (n < CURSOR_REPORT_REST && session_key_ready()) {
    uint8_t b = session_key_byte();
    rest[n++] = b;
    char want = FORM[n - 1];
    if (want == '0' ? (b < '0' || b > '9') : b != static_cast<uint8_t>(want)) break;
  }
  if (n == CURSOR_REPORT_REST && rest[n - 1] == 'R') {
    line_send_char(static_cast<char>(KEY_ESC));
    for (uint8_t b : rest) line_send_char(static_cast<char>(b));
    return true;
  }
  if (g_ahead_count + n > static_cast<int>(sizeof g_ahead)) g_ahead_count = 0;
  std::memmove(g_ahead + n, g_ahead, static_cast<size_t>(g_ahead_count));
  std::memcpy(g_ahead, rest, static_cast<size_t>(n));
  g_ahead_count += n;
  return false;
}

}  // namespace

int16_t session_key_step() {
  if (!session_key_ready()) return 0;
  int16_t first = session_key_byte();
  int16_t second = first == KEY_PREFIX ? session_key_byte() : 0;
  if (first == KEY_PREFIX) {
    switch (static_cast<uint8_t>(second)) {
      case KEY_CODE_F1:
        session_write_held_log();  // nothing is taken from the line while the question waits
        con_printf("\x1b[s");
        con_print(SJ("\n ＫＯＲＩＭＥＮＡ を終了しますか？"));
        if (ask_yes_no()) return -1;
        con_printf("\x1b[u");
        con_printf("\x1b[J");
        return 0;
      case KEY_CODE_F4:
        session_write_held_log();  // nor while a menu or a transfer is open
        run_send_choice(choose_transfer(MENU_SEND));
        return 0;
      case KEY_CODE_F5:
        session_write_held_log();
        run_receive_choice(choose_transfer(MENU_RECEIVE));
        return 0;
      default:
        return 0;
    }
  }
  if (first == KEY_ESC) {
    take_cursor_report();  // a typed ESC is not sent
    return 0;
  }
  line_send_char(static_cast<char>(first));
  return 0;
}

bool zmodem_starts_by_host() {
  const char* setting = std::getenv("KORIMENA_ZMODEM");
  return setting == nullptr || strcasecmp(setting, "manual") != 0;
}

void session_loop() {
  // A host's sz or rz starts ZMODEM here (not in a macro's waits: a macro starts its transfers
  // by its commands), unless KORIMENA_ZMODEM=manual.
  const bool watch = zmodem_starts_by_host();
  for (;;) {
    uint8_t seen = SEEN_NOTHING;
    session_receive_step(&received_char, watch ? &seen : nullptr);
    if (seen != SEEN_NOTHING) run_zmodem_started_by_host(seen == SEEN_ZMODEM_RECEIVER);
    if (session_key_step() != 0) return;
  }
}

void shutdown_program() {
  // A transfer stopped by the request to end has its line to show.
  show_transfer_reports(true);
  session_write_held_log();
  session_times_end();
  if (term_settings.log_stream != nullptr) {
    std::fclose(term_settings.log_stream);
    term_settings.log_stream = nullptr;
  }
  if (line_is_open()) line_close();
  quit_program();
}

void korimena_main(int argc, char** argv) {
  parse_command_line(argc, argv);
  program_set_shutdown(shutdown_program);
  setup_console();
  install_function_keys();
  line_open();
  show_line_speed(term_settings.line_number);
  bool whole = make_log_path();
  constexpr size_t path_room = sizeof term_settings.log_path - 1;
  const void* path_end = std::memchr(text_buffer, 0, path_room);
  size_t path_length = path_end ? static_cast<const char*>(path_end) - text_buffer : path_room;
  std::memcpy(term_settings.log_path, text_buffer, path_length);
  term_settings.log_path[path_length] = 0;
  if (whole) {
    con_printf(SJ_FORMAT("ログファイル %s\n", term_settings.log_path));
    open_log();
  } else {
    // A name cut short would be another file: none is opened.
    con_printf(SJ_FORMAT("ログファイルの名前が %d バイトを超えます (ログなしで続けます)\n",
                         static_cast<int>(path_room)));
  }
  // What a run killed outright left here under a temporary name.
  received_file_recover_left();
  bool run_session = true;
  if (term_settings.macro_path != nullptr) run_session = macro_run(term_settings.macro_path) != 0;
  if (run_session) session_loop();
  shutdown_program();
}
