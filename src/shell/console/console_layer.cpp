#include "shell/console/console_layer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/settings.h"
#include "shell/console/status_line.h"

uint8_t FunctionKeyTable[KEY_TABLE_SIZE];

namespace {

// Colour parameter for each PC-98 colour digit (bit 0 blue, bit 1 red, bit 2 green).
constexpr int COLOUR_PARAMETER[8] = {30, 34, 31, 35, 32, 36, 33, 37};

void put_labelled_key(PcKey key, const char* label, uint8_t code) {
  uint8_t* entry = FunctionKeyTable + key_entry_offset(key);
  entry[0] = KEY_LABEL_MARK;
  std::memcpy(entry + 1, label, KEY_LABEL_SIZE);
  entry[1 + KEY_LABEL_SIZE] = KEY_PREFIX;
  entry[2 + KEY_LABEL_SIZE] = code;
}

void put_edit_key(PcKey key, uint8_t code) {
  uint8_t* entry = FunctionKeyTable + key_entry_offset(key);
  entry[0] = KEY_PREFIX;
  entry[1] = code;
}

}  // namespace

void build_function_key_table() {
  std::memset(FunctionKeyTable, 0, sizeof FunctionKeyTable);
  put_labelled_key(PcKey::F1, SJ("終 了"), KEY_CODE_F1);
  put_labelled_key(PcKey::F4, SJ("送 信"), KEY_CODE_F4);
  put_labelled_key(PcKey::F5, SJ("受 信"), KEY_CODE_F5);
  put_edit_key(PcKey::ROLL_UP, 'C');
  put_edit_key(PcKey::ROLL_DOWN, 'R');
  put_edit_key(PcKey::INS, 'O');
  put_edit_key(PcKey::DEL, 'G');
  put_edit_key(PcKey::UP, 'E');
  put_edit_key(PcKey::LEFT, 'S');
  put_edit_key(PcKey::RIGHT, 'D');
  put_edit_key(PcKey::DOWN, 'X');
  put_edit_key(PcKey::HELP, 'J');
}

void con_write(const char* bytes, int n) {
  if (n <= 0) return;
  status_line_before_output(bytes, static_cast<size_t>(n), false);
  console_write(bytes, static_cast<size_t>(n));
}

void con_put_char(uint8_t c) {
  char byte = static_cast<char>(c);
  status_line_before_output(&byte, 1, true);
  console_write(&byte, 1);
}

void con_print(const char* text) {
  con_write(text, static_cast<int>(std::strlen(text)));
}

int con_printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    con_write(small, n);
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    con_write(big.data(), n);
  }
  va_end(again);
  return n;
}

void set_attribute(int8_t code) {
  int value = code == -1 ? 127 : code;
  int colour = COLOUR_PARAMETER[value % 10 < 8 ? value % 10 : 7];
  int style = value / 10;
  if (style == 0) {
    con_printf("\x1b[%d;%dm", 0, colour);
  } else if (style == 1) {
    con_printf("\x1b[%d;%dm", 7, colour);
  } else if (style == 12) {
    con_printf("\x1b[0m");
  }
}

void call_key_service(uint8_t function, uint16_t key, uint8_t* buffer) {
  bios_key_service(function, key, buffer);
}

void exchange_function_keys(uint8_t* save, const uint8_t* definitions, uint16_t key) {
  call_key_service(KEY_SERVICE_READ, key, save);
  call_key_service(KEY_SERVICE_WRITE, key, const_cast<uint8_t*>(definitions));
}

namespace {
bool g_keys_installed = false;
}

void install_function_keys() {
  build_function_key_table();
  exchange_function_keys(term_settings.key_save_area, FunctionKeyTable, 0);
  g_keys_installed = true;
}

bool function_keys_installed() {
  return g_keys_installed;
}

void restore_function_keys() {
  call_key_service(KEY_SERVICE_WRITE, 0, term_settings.key_save_area);
  g_keys_installed = false;
}

int16_t read_key(int16_t* first, int16_t* second) {
  *first = dos_read_char();
  *second = *first == KEY_PREFIX ? dos_read_char() : 0;
  return *first;
}

char* read_line(char* destination, int16_t max_length) {
  int n = max_length < TEXT_BUFFER_SIZE ? max_length : TEXT_BUFFER_SIZE - 1;
  con_printf("\x1b[>5l");
  std::memset(text_buffer, '_', static_cast<size_t>(n));
  text_buffer[n] = 0;
  con_printf("\x1b[s");
  con_printf("%s", text_buffer);
  con_printf("\x1b[u");
  int count = 0;
  char* p = text_buffer;
  char* result = nullptr;
  for (;;) {
    int16_t c, second;
    read_key(&c, &second);
    if (c == KEY_ESC) break;
    if (c == KEY_RETURN) {
      *p = 0;
      // The file-name dialog reads into the field itself.
      if (destination != text_buffer)
        std::memmove(destination, text_buffer, std::strlen(text_buffer) + 1);
      result = destination;
      break;
    }
    if (c == KEY_BS && p != text_buffer) {
      if (count >= 2 && is_sjis_lead_byte(static_cast<uint8_t>(p[-2]))) {
        --p;
        con_printf("%c%c%c", c, '_', c);
        --count;
        *p = 0;
      }
      --p;
      con_printf("%c%c%c", c, '_', c);
      --count;
      *p = 0;
      continue;
    }
    if (count == n) continue;
    if (c < 0x20 || c == 0x7F) continue;
    if (is_sjis_lead_byte(static_cast<uint8_t>(c))) {
      if (count + 2 > n) {
        int16_t trail, trail_second;
        read_key(&trail, &trail_second);
        continue;
      }
      *p++ = static_cast<char>(c);
      con_printf("%c", c);
      ++count;
      *p = 0;
      read_key(&c, &second);
    }
    *p++ = static_cast<char>(c);
    con_printf("%c", c);
    ++count;
    *p = 0;
  }
  con_printf("\x1b[>5h");
  return result;
}

int16_t ask_yes_no() {
  con_printf("[Y/N]");
  for (;;) {
    int16_t c, second;
    read_key(&c, &second);
    switch (c) {
      case KEY_RETURN:
      case '0':
      case 'Y':
      case 'y':
      case 0xDD:
        return 1;
      case KEY_ESC:
      case ',':
      case 'N':
      case 'n':
      case 0xD0:
        return 0;
      default:
        break;
    }
  }
}

void query_cursor(int16_t* column, int16_t* row) {
  con_printf("\x1b[6n");
  uint8_t reply[8];
  for (uint8_t& c : reply) c = dos_read_char();
  *row = static_cast<int16_t>(10 * (reply[2] - '0') + (reply[3] - '0') - 1);
  *column = static_cast<int16_t>(10 * (reply[5] - '0') + (reply[6] - '0') - 1);
}
