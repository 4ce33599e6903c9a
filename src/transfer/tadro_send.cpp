// TADRO, the sending side: one file per call, paced only by the receiver's letters.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "machine/machine.h"
#include "transfer/progress.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"

namespace {

// The name as the header announces it to the peer.
const char* announced_name() {
  static char announced[TRANSFER_NAME_SIZE * 2];
  dos_name_for_peer(transfer_state.file_info.name, announced, sizeof announced);
  return announced;
}

// A name the receiver can take back out of the header: one field, at least one byte.
bool name_fits_header(const char* name) {
  if (*name == 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p <= 0x20) return false;
  }
  return true;
}

int format_header(char* out, size_t size) {
  const TransferFileInfo& f = transfer_state.file_info;
  return std::snprintf(out, size, "%s %lu %d/%d/%d %d:%d:%d", announced_name(),
                       static_cast<unsigned long>(f.length), f.year, f.month, f.day, f.hour,
                       f.minute, f.second);
}

int16_t tadro_read_file_info(const char* path) {
  TransferFileInfo& f = transfer_state.file_info;
  uint16_t date, time;
  uint8_t second;
  if (transfer_probe_file(path, &f.length, &date, &time, &second) != 0) return XFER_FAILED;
  f.length_known = true;
  f.length_fits = true;
  f.announced = f.length;
  const char* name = last_path_component(path);
  if (std::strlen(name) >= sizeof f.name) {
    transfer_fail(REASON_NAME_NOT_CARRIED, 0, name);
    return XFER_FAILED;
  }
  std::strcpy(f.name, name);
  if (!name_fits_header(announced_name())) {
    transfer_fail(REASON_NAME_NOT_CARRIED, 0, name);
    return XFER_FAILED;
  }
  DosTime t = dos_time_fields(date, time);
  f.year = static_cast<int16_t>(t.year);
  f.month = static_cast<uint8_t>(t.month);
  f.day = static_cast<uint8_t>(t.day);
  f.hour = static_cast<uint8_t>(t.hour);
  f.minute = static_cast<uint8_t>(t.minute);
  f.second = second;  // the file's own, where the words keep steps of two

  // A header cut by the buffer would announce a wrong length: such a file is not sent.
  char line[TADRO_LINE_SIZE];
  if (format_header(line, sizeof line) >= TADRO_LINE_SIZE) {
    transfer_fail(REASON_NAME_NOT_CARRIED, 0, name);
    return XFER_FAILED;
  }
  return 0;
}

// The receiver's answer to a letter wait, as the cause of a failure: none for "M" and "E".
void fail_on_letter(int16_t r) {
  if (r == XFER_FAILED) transfer_fail(REASON_PEER_REFUSED);
  if (r == XFER_TIMEOUT) transfer_fail(REASON_TIMEOUT);
  if (r == XFER_ABORTED) transfer_fail(REASON_ESC);
}

// Waits for "M", "E" or "A". With cr_first the CR that ends a header goes out first; the
// ready offers queued before it are stale, so the accept must be a letter sent after it.
// A letter that is there answers even after ESC: the abort shows only when none came.
int16_t tadro_wait_letter(int seconds, int cr_first) {
  if (cr_first == 1) {
    line_drain();
    line_send_byte(TADRO_CR);
  }
  int64_t start = dos_clock();
  progress_wait(seconds >= TADRO_OFFER_WAIT ? ProgressWait::RECEIVER : ProgressWait::ANSWER,
                seconds);
  int16_t result = XFER_TIMEOUT;
  for (;;) {
    int16_t c = line_receive_byte();
    if (c == TADRO_READY || c == TADRO_END || c == TADRO_REFUSED) {
      result = c == TADRO_READY ? XFER_DONE : c == TADRO_END ? 0 : XFER_FAILED;
      break;
    }
    if (seconds_since(start) >= seconds) break;
    if (transfer_abort_requested()) {
      result = XFER_ABORTED;
      break;
    }
  }
  progress_wait_over();
  if (result == XFER_TIMEOUT && transfer_abort_requested()) return XFER_ABORTED;
  return result;
}

void tadro_send_header() {
  char line[TADRO_LINE_SIZE];
  int n = format_header(line, sizeof line);
  if (n >= TADRO_LINE_SIZE) n = TADRO_LINE_SIZE - 1;
  for (int i = 0; i < n; ++i) line_send_byte(static_cast<uint8_t>(line[i]));
}

int16_t tadro_send_data(const char* path) {
  std::FILE* file = dos_fopen(path, "rb");
  if (file == nullptr) {  // gone since the header was made
    transfer_fail(REASON_CANNOT_OPEN, errno, path);
    return XFER_FAILED;
  }
  transfer_state.transfer_count = 0;
  transfer_data_begins();
  int16_t result = XFER_ABORTED;
  if (!transfer_abort_requested()) {
    uint8_t block[TADRO_BLOCK];
    int poll_count = 0;
    bool aborted = false;
    for (;;) {
      size_t n = std::fread(block, 1, sizeof block, file);
      if (n == 0) break;
      transfer_outcome.bytes += static_cast<uint32_t>(n);
      for (size_t i = 0; i < n; ++i) line_send_byte(block[i]);
      transfer_state.transfer_count += TADRO_BLOCK;
      poll_count += TADRO_BLOCK;
      if (poll_count >= TADRO_ESC_INTERVAL) {
        if (transfer_abort_requested()) {
          aborted = true;
          break;
        }
        poll_count -= TADRO_ESC_INTERVAL;
      }
      if (n < sizeof block) break;
    }
    if (!aborted && !transfer_abort_requested()) {
      int16_t r = tadro_wait_letter(TADRO_LETTER_WAIT, 0);
      if (!transfer_abort_requested()) result = r;
    }
  }
  std::fclose(file);
  return result;
}

// When the ready offer that followed a file of a batch came (-1: none kept). The receiver
// is still in that offer, so it answers the next file's wait; after TADRO_OFFER_WAIT seconds the
// receiver has given up offering, and so has the kept offer.
int64_t g_kept_offer_at = -1;

int16_t tadro_wait_offer() {
  int64_t kept = g_kept_offer_at;
  g_kept_offer_at = -1;
  if (kept >= 0 && seconds_since(kept) < TADRO_OFFER_WAIT) return XFER_DONE;
  return tadro_wait_letter(TADRO_OFFER_WAIT, 0);
}

}  // namespace

int16_t tadro_send_file(const char* path, uint8_t more_follow) {
  if (path == nullptr || tadro_read_file_info(path) == XFER_FAILED) {
    // A receiver offering for the batch's last file would go on offering for a minute.
    if (path != nullptr && more_follow == 0) line_send_byte(TADRO_CR);
    return XFER_FAILED;
  }
  int16_t r = tadro_wait_offer();
  // Where "M" is awaited, an "E" refuses as well.
  if (r == XFER_DONE) {
    tadro_send_header();
  } else {
    fail_on_letter(r == 0 ? XFER_FAILED : r);
  }
  r = tadro_wait_letter(TADRO_LETTER_WAIT, 1);
  if (r == XFER_DONE) {
    // "E" (or "M", the next offer) says the data arrived; the cause of a failure is kept.
    fail_on_letter(tadro_send_data(path));
  } else {
    fail_on_letter(r == 0 ? XFER_FAILED : r);
  }
  r = tadro_wait_letter(TADRO_OFFER_WAIT, 0);
  if (r != XFER_DONE) return r;
  if (more_follow == 0) {
    line_send_byte(TADRO_CR);
  } else {
    g_kept_offer_at = dos_clock();
  }
  return 0;
}
