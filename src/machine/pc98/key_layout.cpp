#include "machine/key_layout.h"

#include <cstring>

size_t key_definition_bytes(const uint8_t* table, PcKey key, uint8_t* out) {
  const uint8_t* entry = table + key_entry_offset(key);
  size_t size = key_entry_size(key);
  size_t start = 0;
  if (size == KEY_FUNCTION_ENTRY && entry[0] == KEY_LABEL_MARK) start = 1 + KEY_LABEL_SIZE;
  size_t n = 0;
  for (size_t i = start; i < size && entry[i] != 0; ++i) out[n++] = entry[i];
  return n;
}

bool key_label(const uint8_t* table, PcKey key, char out[KEY_LABEL_SIZE + 1]) {
  const uint8_t* entry = table + key_entry_offset(key);
  if (key_entry_size(key) != KEY_FUNCTION_ENTRY || entry[0] != KEY_LABEL_MARK) return false;
  std::memcpy(out, entry + 1, KEY_LABEL_SIZE);
  out[KEY_LABEL_SIZE] = 0;
  return true;
}
