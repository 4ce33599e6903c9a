// The program-wide settings record and scratch text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machine/key_layout.h"

constexpr int LOG_BUFFER_SIZE = 4096;
constexpr int TEXT_BUFFER_SIZE = 256;

struct TermSettings {
  int16_t line_number = 1;              // 0 built-in port, 1 to 32 board channel
  const char* speed_text = nullptr;     // /B: as typed
  uint16_t speed_value = 0;             // divisor or board speed code
  const char* log_path_text = nullptr;  // /L: as typed
  const char* macro_path = nullptr;     // first word that is not an option
  char log_path[256] = {};
  std::FILE* log_stream = nullptr;  // nullptr when the log could not be opened
  uint8_t log_buffer[LOG_BUFFER_SIZE] = {};
  int32_t log_fill = 0;
  uint8_t key_save_area[KEY_TABLE_SIZE] = {};
};

extern TermSettings term_settings;
extern char text_buffer[TEXT_BUFFER_SIZE];
