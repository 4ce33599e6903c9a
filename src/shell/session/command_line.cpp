// The command line: the options, the macro file, the usage and version texts.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"
#include "shell/console/settings.h"
#include "shell/console/text_number.h"
#include "shell/session/session.h"

namespace {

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
