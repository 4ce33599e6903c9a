#include "line/receive_step.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "line/session_times.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"
#include "shell/console/settings.h"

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

// A byte a transfer's purge took that is the host's.
bool g_handed_back = false;
uint8_t g_handed_back_byte = 0;

}  // namespace

// The clock is read only while bytes are held.
int16_t session_receive_step(uint8_t* byte) {
  int16_t got;
  if (g_handed_back) {
    g_handed_back = false;
    *byte = g_handed_back_byte;
    got = 1;
  } else {
    got = line_receive_char(byte);
  }
  if (got == 0) {
    if (term_settings.log_fill > 0 && dos_clock() - g_log_held_since >= LOG_HOLD_SECONDS)
      write_log_block();
    if (session_times_on()) session_times_poll();
    return 0;
  }
  con_put_char(*byte);
  if (term_settings.log_fill == 0) g_log_held_since = dos_clock();
  term_settings.log_buffer[term_settings.log_fill++] = *byte;
  session_times_byte();
  if (term_settings.log_fill >= LOG_BUFFER_SIZE) write_log_block();
  return got;
}

void session_hand_back(uint8_t byte) {
  g_handed_back = true;
  g_handed_back_byte = byte;
}

void session_write_held_log() {
  write_log_block();
}
