// Text send: the file's bytes typed onto the line, with at most one received byte shown
// and logged per byte sent.
#include "transfer/text_send.h"

#include <cstdio>

#include "line/line.h"
#include "line/receive_step.h"
#include "machine/machine.h"
#include "shell/console/console_layer.h"

namespace {
constexpr int END_OF_TEXT = 0x1A;
}

int16_t text_send(const char* path) {
  if (path == nullptr) return -1;
  std::FILE* file = dos_fopen(path, "rb");
  if (file == nullptr) return -1;
  int16_t result = -1;
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) {
      // A read error is not the end of the text.
      if (!std::ferror(file)) result = 0;
      break;
    }
    if (c == END_OF_TEXT) {
      result = 0;
      break;
    }
    line_send_char(static_cast<char>(c));
    session_receive_step(&received_char);
    if (dos_key_waiting()) {
      int16_t first, second;
      read_key(&first, &second);
      if (first == KEY_ESC) break;
    }
  }
  std::fclose(file);
  return result;
}
