// The layout of the PC-98 function-key definitions that the INT DCh service reads and writes
// for all keys at once (386 bytes): ten 16-byte entries for F1 to F10, ten for SHIFT+F1 to
// SHIFT+F10, then eleven 6-byte entries for the editing keys. A 16-byte entry with a label
// starts with FEh and the 5-byte label; the bytes the key delivers follow, ended by NUL.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t KEY_TABLE_SIZE = 386;
constexpr size_t KEY_FUNCTION_ENTRY = 16;
constexpr size_t KEY_EDIT_ENTRY = 6;
constexpr size_t KEY_EDIT_BASE = 20 * KEY_FUNCTION_ENTRY;  // 320
constexpr uint8_t KEY_LABEL_MARK = 0xFE;
constexpr size_t KEY_LABEL_SIZE = 5;

// The INT DCh functions that read and write the definitions.
constexpr uint8_t KEY_SERVICE_READ = 0x0C;
constexpr uint8_t KEY_SERVICE_WRITE = 0x0D;

// The keys of the table, in table order.
enum class PcKey : uint8_t {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  SHIFT_F1,
  SHIFT_F2,
  SHIFT_F3,
  SHIFT_F4,
  SHIFT_F5,
  SHIFT_F6,
  SHIFT_F7,
  SHIFT_F8,
  SHIFT_F9,
  SHIFT_F10,
  ROLL_UP,
  ROLL_DOWN,
  INS,
  DEL,
  UP,
  LEFT,
  RIGHT,
  DOWN,
  HOME_CLR,
  HELP,
  SHIFT_HOME_CLR,
};
constexpr int PC_KEY_COUNT = 31;

inline size_t key_entry_offset(PcKey key) {
  size_t k = static_cast<size_t>(key);
  return k < 20 ? k * KEY_FUNCTION_ENTRY : KEY_EDIT_BASE + (k - 20) * KEY_EDIT_ENTRY;
}
inline size_t key_entry_size(PcKey key) {
  return static_cast<size_t>(key) < 20 ? KEY_FUNCTION_ENTRY : KEY_EDIT_ENTRY;
}

// The bytes `key` delivers under `table` (at most 15); returns their count.
size_t key_definition_bytes(const uint8_t* table, PcKey key, uint8_t* out);
// The 5-byte label of a function key (Shift-JIS), or false when the entry has none.
bool key_label(const uint8_t* table, PcKey key, char out[KEY_LABEL_SIZE + 1]);
