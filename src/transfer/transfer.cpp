// The transfer state and what every protocol shares: keyboard poll and progress figure, the
// timed byte wait, CRC-16/XMODEM, the line drain and the stamping of received files.
#include "transfer/transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"
#include "transfer/progress.h"

TransferState transfer_state;
TransferOutcome transfer_outcome;

void transfer_begin() {
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    }
    transfer_state.crc16_table[i] = c;
  }
  dos_reload_time_zone();
  transfer_state.transfer_status = 0;
}

uint16_t crc16_block(uint16_t count, const uint8_t* bytes) {
  const uint16_t* table = transfer_state.crc16_table;
  uint16_t c = 0;
  for (uint16_t i = 0; i < count; ++i) {
    c = static_cast<uint16_t>((c << 8) ^ table[(c >> 8) ^ bytes[i]]);
  }
  return c;
}

int16_t transfer_key_poll() {
  int16_t result = 0;
  if (dos_key_waiting()) {
    int16_t first, second;
    read_key(&first, &second);
    if (first == KEY_ESC) {
      transfer_state.transfer_status |= TRANSFER_ABORT_BIT;
      result = -1;
    }
  }
  // The host asks the program to end: the transfer stops as on ESC and ends its own way.
  if (program_end_requested() && result == 0) {
    transfer_fail(REASON_SIGNAL);
    transfer_state.transfer_status |= TRANSFER_ABORT_BIT;
    result = -1;
  }
  TransferState& s = transfer_state;
  if (s.show_transfer_count != 0 && s.transfer_count != s.last_shown_count) {
    s.last_shown_count = s.transfer_count;
    con_printf("\x1b[sSize %lu \x1b[u", static_cast<unsigned long>(s.last_shown_count));
  }
  progress_tick();
  return result;
}

bool transfer_stop_may_wait() {
  return dos_key_waiting() || program_end_requested();
}

int16_t transfer_abort_requested() {
  transfer_key_poll();
  return (transfer_state.transfer_status & TRANSFER_ABORT_BIT) ? -1 : 0;
}

void line_drain() {
  for (;;) {
    line_receive_byte();
    if (!line_rx_pending()) return;
  }
}

int64_t seconds_since(int64_t start) {
  // No byte can come any more: every wait has run out, and each protocol ends as on its own
  // timeouts, at once rather than after its silences; the cause is the line.
  if (line_gone()) {
    transfer_fail(REASON_LINE_LOST);
    return LINE_GONE_SECONDS;
  }
  return dos_clock() - start;
}

int16_t line_wait_char(uint8_t* destination, int16_t seconds, ProgressWait what) {
  // A byte already waiting needs no clock: the common case while a block streams in.
  if (line_receive_char(destination)) return 0;
  int64_t start = dos_clock();
  progress_wait(what, seconds);
  uint8_t reason = REASON_TIMEOUT;
  for (;;) {
    if (line_receive_char(destination)) {
      progress_wait_over();
      return 0;
    }
    if (transfer_key_poll()) {
      reason = REASON_ESC;
      break;
    }
    if (seconds_since(start) >= seconds) break;
  }
  progress_wait_over();
  transfer_fail(reason);
  con_print(SJ("\n中断!!\n"));
  return -1;
}

int set_file_dos_time(const char* path, const BrokenTime& t) {
  int handle;
  int error = dos_open(path, DOS_OPEN_READ_WRITE_DENY_NONE, &handle);
  if (error != 0) return error;
  // 16-bit words packed as they come: nothing here checks the ranges.
  uint16_t date, time;
  dos_time_words(DosTime{t.years_since_1900 + 1900, t.month_from_0 + 1, t.day_of_month, t.hour,
                         t.minute, t.second},
                 &date, &time);
  // The words keep seconds in steps of two; the whole second goes beside them.
  error = dos_set_file_time_second(handle, date, time, static_cast<uint8_t>(t.second));
  dos_close(handle);
  return error;
}

int stamp_file_from_fields(const char* path, int16_t year, int16_t month, int16_t day, int16_t hour,
                           int16_t minute, int16_t second) {
  BrokenTime t{second, minute, hour, day, month - 1, year - 1900};
  return set_file_dos_time(path, t);
}

int stamp_file_from_utc(const char* path, uint32_t utc_seconds) {
  // The sender's time shown in the program's one zone, the zone file times are read in.
  DosTime local;
  dos_local_time(utc_seconds, &local);
  // A DOS date cannot hold it (a header without a time says 0): keep the time of writing.
  if (local.year < 1980) return 0;
  BrokenTime t{local.second, local.minute,    local.hour,
               local.day,    local.month - 1, local.year - 1900};
  return set_file_dos_time(path, t);
}

void transfer_safe_name(char* name) {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(name); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7F) *p = '_';
  }
}

int16_t transfer_probe_file(const char* path, uint32_t* length, uint16_t* date, uint16_t* time,
                            uint8_t* second, bool empty_allowed) {
  std::FILE* file = dos_fopen(path, "rb");
  if (file == nullptr) {
    transfer_fail(REASON_CANNOT_OPEN, errno, path);
    return XFER_FAILED;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  int error = errno;
  std::fclose(file);
  if (size == 0 && !empty_allowed) {
    transfer_fail(REASON_EMPTY_FILE, 0, path);
    return XFER_FAILED;
  }
  if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
    transfer_fail(REASON_CANNOT_OPEN, size < 0 ? error : EFBIG, path);
    return XFER_FAILED;
  }
  int handle;
  int failed = dos_open(path, 0, &handle);
  if (failed != 0) {
    transfer_fail(REASON_CANNOT_OPEN, failed == DOS_ERROR_ACCESS_DENIED ? EACCES : ENOENT, path);
    return XFER_FAILED;
  }
  failed = dos_get_file_time_second(handle, date, time, second);
  dos_close(handle);
  if (failed != 0) {
    transfer_fail(REASON_CANNOT_OPEN, EIO, path);
    return XFER_FAILED;
  }
  *length = static_cast<uint32_t>(size);
  return 0;
}

int64_t transfer_utc_of(uint16_t date, uint16_t time, uint8_t second) {
  DosTime local = dos_time_fields(date, time);
  local.second = second;
  return dos_utc_from_local(local);
}

const char* last_path_component(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; ++p) {
    if (dos_is_double(p)) {
      ++p;  // a second byte 5Ch is part of its character
    } else if (*p == '/' || *p == '\\' || *p == ':') {
      last = p + 1;
    }
  }
  return last;
}

void transfer_copy_name(char* out, size_t size, const char* name) {
  size_t n = 0;
  for (;;) {
    size_t width = dos_is_double(name + n) ? 2 : 1;
    if (name[n] == 0 || n + width > size - 1) break;
    n += width;
  }
  std::memcpy(out, name, n);
  out[n] = 0;
}

void transfer_outcome_begin() {
  transfer_outcome.reason = REASON_NONE;
  transfer_outcome.error = 0;
  transfer_outcome.subject[0] = 0;
  transfer_outcome.data_start_ms = -1;
  transfer_outcome.data_end_ms = -1;
  transfer_outcome.bytes = 0;
  transfer_outcome.lines = 0;
}

void transfer_fail(uint8_t reason, int error, const char* subject) {
  TransferOutcome& o = transfer_outcome;
  if (o.reason != REASON_NONE) return;
  // A peer that fell silent because the line went away: the line is the cause.
  if (reason == REASON_TIMEOUT && line_lost()) reason = REASON_LINE_LOST;
  o.reason = reason;
  o.error = error;
  std::snprintf(o.subject, sizeof o.subject, "%s", subject != nullptr ? subject : "");
}

void transfer_data_begins() {
  transfer_outcome.data_start_ms = dos_clock_ms();
  transfer_outcome.data_end_ms = -1;
}

void transfer_data_ends() {
  transfer_outcome.data_end_ms = dos_clock_ms();
}

bool transfer_write(std::FILE* stream, const void* data, size_t n) {
  errno = 0;
  size_t done = std::fwrite(data, 1, n, stream);
  transfer_outcome.bytes += static_cast<uint32_t>(done);
  if (done == n) return true;
  transfer_fail(REASON_WRITE_FAILED, errno != 0 ? errno : EIO);
  return false;
}

bool transfer_flush(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) == 0) return true;
  transfer_fail(REASON_WRITE_FAILED, errno != 0 ? errno : EIO);
  return false;
}
