// Text send: the file's bytes typed onto the line, with at most one received byte shown
// and logged per byte sent.
#include "transfer/text_send.h"

#include <cerrno>
#include <cstdio>

#include "line/line.h"
#include "line/receive_step.h"
#include "machine/machine.h"
#include "shell/console/console_layer.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace {
constexpr int END_OF_TEXT = 0x1A;
constexpr int CR = 0x0D;
constexpr int LF = 0x0A;
// Bytes sent between two looks at the status line.
constexpr unsigned PROGRESS_EVERY = 256;
// After the last byte: what the remote echoes is shown and logged until it has been quiet
// this long (at most ECHO_LIMIT_MS), so that the line that tells how the send went follows it.
constexpr int64_t ECHO_QUIET_MS = 300;
constexpr int64_t ECHO_LIMIT_MS = 2000;

void take_the_echo() {
  int64_t start = dos_clock_ms();
  int64_t last = start;
  for (;;) {
    int64_t now = dos_clock_ms();
    if (session_receive_step(&received_char) != 0) {
      last = now;
    } else if (now - last >= ECHO_QUIET_MS || line_gone()) {
      return;
    }
    if (now - start >= ECHO_LIMIT_MS || program_end_requested()) return;
    dos_wake_by_ms(last + ECHO_QUIET_MS);
  }
}
}  // namespace

int16_t text_send(const char* path) {
  if (path == nullptr) return -1;
  std::FILE* file = dos_fopen(path, "rb");
  if (file == nullptr) {
    transfer_fail(REASON_CANNOT_OPEN, errno, path);
    return -1;
  }
  transfer_data_begins();
  int16_t result = -1;
  int previous = -1;
  uint32_t& sent = transfer_outcome.bytes;
  uint32_t& lines = transfer_outcome.lines;
  for (;;) {
    int c = std::fgetc(file);
    if (c == EOF) {
      // A read error is not the end of the text.
      if (std::ferror(file)) {
        transfer_fail(REASON_CANNOT_OPEN, errno != 0 ? errno : EIO, path);
      } else {
        result = 0;
      }
      break;
    }
    if (c == END_OF_TEXT) {
      result = 0;
      break;
    }
    line_send_char(static_cast<char>(c));
    ++sent;
    // A line ends at CR, at LF, and once at CR LF.
    if (c == CR || (c == LF && previous != CR)) ++lines;
    previous = c;
    session_receive_step(&received_char);
    if (dos_key_waiting()) {
      int16_t first, second;
      read_key(&first, &second);
      if (first == KEY_ESC) {
        transfer_fail(REASON_ESC);
        break;
      }
    }
    if (program_end_requested()) {
      transfer_fail(REASON_SIGNAL);
      break;
    }
    if (sent % PROGRESS_EVERY == 0) progress_tick();
  }
  // The last line counts without its end.
  if (previous >= 0 && previous != CR && previous != LF) ++lines;
  std::fclose(file);
  transfer_data_ends();
  // A send stopped with ESC stops at once; the session shows what comes after.
  if (result == 0 && sent > 0) take_the_echo();
  return result;
}
