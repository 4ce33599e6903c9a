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

void show_and_log(uint8_t byte) {
  con_put_char(byte);
  if (term_settings.log_fill == 0) g_log_held_since = dos_clock();
  term_settings.log_buffer[term_settings.log_fill++] = byte;
  session_times_byte();
  if (term_settings.log_fill >= LOG_BUFFER_SIZE) write_log_block();
}

// Bytes handed back by a transfer, taken before the line's.
constexpr size_t HANDED_BACK_SIZE = 1024;
uint8_t g_handed_back[HANDED_BACK_SIZE];
size_t g_handed_back_first = 0, g_handed_back_count = 0;

// ---- The ZMODEM start headers, as a host's sz and rz send them ----
//
// "**", ZDLE, "B", the type "00" (ZRQINIT) or "01" (ZRINIT), four bytes and a CRC-16 in hex.
constexpr size_t HEADER_SIZE = 18;
uint8_t g_held[HEADER_SIZE];
size_t g_held_count = 0;
int64_t g_held_since_ms = 0;

int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// Whether `b` may stand at `at` in a start header.
bool fits(size_t at, uint8_t b) {
  switch (at) {
    case 0:
    case 1:
      return b == '*';
    case 2:
      return b == 0x18;
    case 3:
      return b == 'B';
    case 4:
      return b == '0';
    case 5:
      return b == '0' || b == '1';
    default:
      return hex_value(b) >= 0;
  }
}

bool held_is_prefix() {
  for (size_t i = 0; i < g_held_count; ++i) {
    if (!fits(i, g_held[i])) return false;
  }
  return true;
}

// The complete header's CRC (CRC-16/XMODEM over the type and the four bytes) is right.
bool held_crc_good() {
  uint8_t raw[7];
  for (int i = 0; i < 7; ++i) {
    raw[i] = static_cast<uint8_t>(hex_value(g_held[4 + 2 * i]) << 4 | hex_value(g_held[5 + 2 * i]));
  }
  uint16_t crc = 0;
  for (int i = 0; i < 5; ++i) {
    crc ^= static_cast<uint16_t>(raw[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc == (raw[5] << 8 | raw[6]);
}

// Shows and logs held bytes from the front until what is left may still begin a header.
int16_t let_go_until_prefix() {
  int16_t shown = 0;
  while (g_held_count > 0 && !held_is_prefix()) {
    show_and_log(g_held[0]);
    ++shown;
    std::memmove(g_held, g_held + 1, --g_held_count);
  }
  return shown;
}

void let_go_all() {
  for (size_t i = 0; i < g_held_count; ++i) show_and_log(g_held[i]);
  g_held_count = 0;
}

// Takes a byte into the held bytes: what it recognised, and the count of bytes shown.
int16_t hold(uint8_t byte, uint8_t* seen) {
  if (g_held_count == 0) g_held_since_ms = dos_clock_ms();
  g_held[g_held_count++] = byte;
  int16_t shown = let_go_until_prefix();
  if (g_held_count < HEADER_SIZE) return shown;
  if (!held_crc_good()) {
    let_go_all();
    return static_cast<int16_t>(shown + HEADER_SIZE);
  }
  *seen = g_held[5] == '0' ? SEEN_ZMODEM_SENDER : SEEN_ZMODEM_RECEIVER;
  g_held_count = 0;
  return shown;
}

}  // namespace

// The clock is read only while bytes are held.
int16_t session_receive_step(uint8_t* byte, uint8_t* seen) {
  if (seen != nullptr) *seen = SEEN_NOTHING;
  if (g_handed_back_count > 0) {
    *byte = g_handed_back[g_handed_back_first];
    g_handed_back_first = (g_handed_back_first + 1) % HANDED_BACK_SIZE;
    --g_handed_back_count;
    show_and_log(*byte);
    return 1;
  }
  int16_t got = line_receive_char(byte);
  if (got == 0) {
    if (g_held_count > 0) {
      int64_t due = g_held_since_ms + HEADER_HOLD_MS;
      if (dos_clock_ms() >= due) {
        int16_t shown = static_cast<int16_t>(g_held_count);
        let_go_all();
        return shown;
      }
      dos_wake_by_ms(due);
    }
    if (term_settings.log_fill > 0 && dos_clock() - g_log_held_since >= LOG_HOLD_SECONDS)
      write_log_block();
    if (session_times_on()) session_times_poll();
    return 0;
  }
  if (seen == nullptr || (g_held_count == 0 && *byte != '*')) {
    // Held bytes come first: a macro wait after the session's step sees them in order.
    let_go_all();
    show_and_log(*byte);
    return 1;
  }
  return hold(*byte, seen);
}

void session_hand_back(uint8_t byte) {
  if (g_handed_back_count == HANDED_BACK_SIZE) return;
  g_handed_back[(g_handed_back_first + g_handed_back_count) % HANDED_BACK_SIZE] = byte;
  ++g_handed_back_count;
}

void session_write_held_log() {
  let_go_all();
  write_log_block();
}
