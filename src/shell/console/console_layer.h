// The console layer: formatted output, attributes, the program's function keys, key reading,
// the one-line editor, the yes/no question and the cursor-position query.
#pragma once

#include <cstdint>

#include "machine/key_layout.h"

constexpr uint8_t KEY_PREFIX = 0x7F;
constexpr uint8_t KEY_CODE_F1 = 0x81;
constexpr uint8_t KEY_CODE_F4 = 0x84;
constexpr uint8_t KEY_CODE_F5 = 0x85;
constexpr uint8_t KEY_CODE_UP = 0x45;
constexpr uint8_t KEY_CODE_DOWN = 0x58;
constexpr uint8_t KEY_ESC = 0x1B;
constexpr uint8_t KEY_RETURN = 0x0D;
constexpr uint8_t KEY_BS = 0x08;

// The program's function-key definitions (386 bytes); the labels are Shift-JIS, so the table
// is filled once at start-up by build_function_key_table.
extern uint8_t FunctionKeyTable[KEY_TABLE_SIZE];
void build_function_key_table();

// Every program message goes out through these: Shift-JIS text to the console. A message
// written in UTF-8 is con_print(SJ("...")) or con_printf(SJ_FORMAT("...", arguments)).
int con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_print(const char* text);
void con_write(const char* bytes, int n);
// One byte as one character, as con_printf("%c") would write it, without the formatting.
void con_put_char(uint8_t c);

void set_attribute(int8_t code);
void call_key_service(uint8_t function, uint16_t key, uint8_t* buffer);
void exchange_function_keys(uint8_t* save, const uint8_t* definitions, uint16_t key);
void install_function_keys();
// Whether the program's definitions are in force (install_function_keys ran, no restore yet).
bool function_keys_installed();
void restore_function_keys();
int16_t read_key(int16_t* first, int16_t* second);
char* read_line(char* destination, int16_t max_length);
int16_t ask_yes_no();
void query_cursor(int16_t* column, int16_t* row);

inline bool is_sjis_lead_byte(unsigned c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
