#include "shell/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/port.h"
#include "machine/board_speeds.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "macro/macro.h"
#include "shell/console.h"
#include "shell/menus.h"
#include "shell/settings.h"
#include "shell/text_number.h"

namespace {

bool g_log_write_reported = false;

// The log follows the line: bytes held in the log buffer are written once the oldest of them
// has waited this long and the line has nothing more at that moment, so `tail -f` keeps up
// and a program killed outright loses at most the last second. The file's bytes are those
// received, in order, whatever the writes' sizes.
constexpr int64_t LOG_HOLD_SECONDS = 1;
int64_t g_log_held_since = 0;  // the clock when the first byte of the held block came

void write_log_block() {
  if (term_settings.log_stream != nullptr && term_settings.log_fill > 0) {
    size_t want = static_cast<size_t>(term_settings.log_fill);
    size_t done = std::fwrite(term_settings.log_buffer, 1, want, term_settings.log_stream);
    if (done != want && !g_log_write_reported) {
      g_log_write_reported = true;
      con_printf(SJ_FORMAT("\nログファイルに書き込めません: %s\n", std::strerror(errno)));
    }
  }
  term_settings.log_fill = 0;
}

// The command-line words live for the whole run; so does this copy.
const char* keep_typed_copy(const char* word) {
  static std::deque<std::string> copies;  // grows without moving what it holds
  copies.emplace_back(word);
  return copies.back().c_str();
}

// An absolute path on this host begins with "/" as the options do: a word that is none of
// /L:, /B:, /P: and names a file (not a directory: a lone "/" is still no macro file) is the
// macro file.
bool names_macro_file(const char* word) {
  char letter = static_cast<char>(word[1] >= 'a' && word[1] <= 'z' ? word[1] - 'a' + 'A' : word[1]);
  if ((letter == 'L' || letter == 'B' || letter == 'P') && word[2] == ':') return false;
  DosFindData found;
  uint8_t files_only = DOS_ATTR_ALL & static_cast<uint8_t>(~DOS_ATTR_DIRECTORY);
  return dos_find_first(word, files_only, &found) == 0;
}

}  // namespace

void parse_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    if (std::strcmp(word, "--version") == 0) show_version();
    if (word[0] == '/' && names_macro_file(word)) {
      if (term_settings.macro_path == nullptr) term_settings.macro_path = word;
    } else if (word[0] == '/' || word[0] == '-') {
      // Host file names are case-sensitive: the log path keeps the case it was typed in.
      const char* typed = word[1] == 'l' || word[1] == 'L' ? keep_typed_copy(word) : word;
      for (char* p = word; *p; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
      }
      const char* value = std::strlen(word) < 4 ? "" : word + 3;
      switch (word[1]) {
        case 'B':
          term_settings.speed_text = value;
          break;
        case 'L':
          term_settings.log_path_text = *value != 0 ? typed + (value - word) : value;
          break;
        case 'P': {
          int16_t n = static_cast<int16_t>(text_to_int32(value));
          term_settings.line_number = (n < 0 || n > 32) ? 1 : n;
          break;
        }
        default:
          show_usage();
      }
    } else if (term_settings.macro_path == nullptr) {
      term_settings.macro_path = word;
    }
  }
}

void show_usage() {
  con_printf("\x1b[2J");
  show_banner();
  con_print(SJ("高速ＲＳ－２３２Ｃボード　ＴＯＶ－９８専用　簡易通信ソフト\n\n"));
  con_print(SJ("KORIMENA [/L:ﾛｸﾞﾌｧｲﾙ][/B:bps][/P:ﾁｬﾝﾈﾙ][ﾏｸﾛﾌｧｲﾙ]\n\n"));
  con_print(SJ("  /L:ログファイルの指定。省略時はカレントに 月日時間.LOG を自動作成します。\n\n"));
  con_print(SJ("  /B:通信速度の指定。省略時は 19200 です。\n\n"));
  con_print(SJ("  /P:ＲＳポート番号の指定。省略時は １番です。\n\n"));
  con_print(SJ("例 KORIMENA /L:A:\\LOG\\TEST.LOG /B:230400 /P:1 TEST.MAC\n"));
  con_printf("\n");
  program_exit(0);
}

void show_version() {
  con_printf("KORIMENA %s\n", KORIMENA_VERSION);
  program_exit(0);
}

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
  }
}

// The session loop, the macro waits and the text send all take bytes here, so the log follows
// the line in each of them. The clock is read only while bytes are held.
int16_t session_receive_step(uint8_t* byte) {
  int16_t got = line_receive_char(byte);
  if (got == 0) {
    if (term_settings.log_fill > 0 && dos_clock() - g_log_held_since >= LOG_HOLD_SECONDS)
      write_log_block();
    return 0;
  }
  con_put_char(*byte);
  if (term_settings.log_fill == 0) g_log_held_since = dos_clock();
  term_settings.log_buffer[term_settings.log_fill++] = *byte;
  if (term_settings.log_fill >= LOG_BUFFER_SIZE) write_log_block();
  return got;
}

void session_write_held_log() {
  write_log_block();
}

int16_t session_key_step() {
  if (!dos_key_waiting()) return 0;
  int16_t first, second;
  read_key(&first, &second);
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
  if (first == KEY_ESC) return 0;
  line_send_char(static_cast<char>(first));
  return 0;
}

void session_loop() {
  for (;;) {
    session_receive_step(&received_char);
    if (session_key_step() != 0) return;
  }
}

void shutdown_program() {
  write_log_block();
  if (term_settings.log_stream != nullptr) {
    std::fclose(term_settings.log_stream);
    term_settings.log_stream = nullptr;
  }
  if (line_is_open()) line_close();
  quit_program();
}

void quit_program() {
  if (function_keys_installed()) restore_function_keys();
  con_printf("\n");
  program_exit(0);
}

void korimena_main(int argc, char** argv) {
  parse_command_line(argc, argv);
  program_set_shutdown(shutdown_program);
  setup_console();
  install_function_keys();
  line_open();
  show_line_speed(term_settings.line_number);
  make_log_path();
  constexpr size_t path_room = sizeof term_settings.log_path - 1;
  const void* path_end = std::memchr(text_buffer, 0, path_room);
  size_t path_length = path_end ? static_cast<const char*>(path_end) - text_buffer : path_room;
  std::memcpy(term_settings.log_path, text_buffer, path_length);
  term_settings.log_path[path_length] = 0;
  con_printf(SJ_FORMAT("ログファイル %s\n", term_settings.log_path));
  open_log();
  bool run_session = true;
  if (term_settings.macro_path != nullptr) run_session = macro_run(term_settings.macro_path) != 0;
  if (run_session) session_loop();
  shutdown_program();
}
