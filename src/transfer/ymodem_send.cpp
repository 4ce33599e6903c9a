// YMODEM, the sending side: serves 'C' (CRC mode, every block acknowledged) and 'G' (G mode,
// one look at the line after each block).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "machine/dos_time.h"
#include "machine/machine.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"
#include "transfer/ymodem.h"
#include "transfer/ymodem_wire.h"

namespace {

uint8_t g_block[YMODEM_LONG_BLOCK];
// A request that the G-mode look after the header took off the line; answers the next wait.
uint8_t g_kept_request = 0;
// The byte that ended the last reply wait, 0 when none came.
uint8_t g_last_reply_byte = 0;
bool g_streaming = false;

// A receiver that asks for a header may throw its input away right after asking (lrzsz's rb
// flushes its terminal's input after each request): an answer that came at once, on a pty or
// through a device server, would be lost with it, and rb would wait ten seconds. The header
// goes YMODEM_HEADER_PAUSE_MS after the request; that moment is all it costs on a pipe.
// False when ESC (or a request to end) came meanwhile: the keyboard is read as in every wait,
// and a key left waiting would keep the machine from waiting.
bool pause_before_header() {
  int64_t until = dos_clock_ms() + YMODEM_HEADER_PAUSE_MS;
  while (dos_clock_ms() < until) {
    if (transfer_abort_requested()) return false;
    dos_wake_by_ms(until);
  }
  return true;
}

void send_bytes(const uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i) line_send_byte(bytes[i]);
}

// Number, complement and CRC around data already in g_block; the block's size in bytes.
int finish_block(uint8_t first, uint8_t number, int data_size) {
  g_block[0] = first;
  g_block[1] = number;
  g_block[2] = static_cast<uint8_t>(0xFF - number);
  uint16_t crc = crc16_block(static_cast<uint16_t>(data_size), g_block + YMODEM_DATA_OFFSET);
  g_block[YMODEM_DATA_OFFSET + data_size] = static_cast<uint8_t>(crc >> 8);
  g_block[YMODEM_DATA_OFFSET + data_size + 1] = static_cast<uint8_t>(crc & 0xFF);
  return data_size + YMODEM_BLOCK_OVERHEAD;
}

// Waits for `accept_a` or `accept_b` (results 3 and 4; `also_b`, when not 0, counts as
// `accept_b`); two CANs give 1, 60 s give 2. In G mode anything else ends the wait with 3
// after one look.
int16_t wait_for(uint8_t accept_a, uint8_t accept_b, bool single_look,
                 int64_t seconds = YMODEM_REPLY_WAIT, uint8_t also_b = 0,
                 ProgressWait what = ProgressWait::ANSWER) {
  // A single look ends within the second it began: its 60-second check never fires.
  int64_t start = single_look ? 0 : dos_clock();
  if (!single_look) progress_wait(what, seconds);
  int cans = 0;
  g_last_reply_byte = 0;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    bool came = line_rx_pending() != 0;
    if (came) {
      if (c == accept_a || c == accept_b || (also_b != 0 && c == also_b)) progress_wait_over();
      if (c == accept_a) return XFER_DONE;
      if (c == accept_b || (also_b != 0 && c == also_b)) return YMODEM_NAK;
      if (c == ASCII_CAN) {
        if (++cans >= 2) {
          transfer_fail(REASON_PEER_CANCELLED);
          return XFER_FAILED;
        }
        continue;
      }
      if (c != 0) cans = 0;
      g_last_reply_byte = c;
    }
    if (single_look) return XFER_DONE;
    if (seconds_since(start) >= seconds) return XFER_TIMEOUT;
    if (transfer_abort_requested()) return XFER_ABORTED;
  }
}

}  // namespace

void ymodem_cancel() {
  for (int i = 0; i < 6; ++i) line_send_char(static_cast<char>(ASCII_CAN));
}

int16_t ymodem_prepare_file(const char* path) {
  TransferFileInfo& f = transfer_state.file_info;
  uint16_t date, time;
  uint8_t second;
  if (transfer_probe_file(path, &f.length, &date, &time, &second) != 0) return XFER_FAILED;
  f.length_known = true;
  f.length_fits = true;
  f.announced = f.length;
  // The file's own second: the header carries whole seconds.
  f.mtime = static_cast<uint32_t>(transfer_utc_of(date, time, second));
  // The whole last component: this host's names are longer than 8.3.
  transfer_copy_name(f.name, sizeof f.name, last_path_component(path));
  for (char* p = f.name; *p != 0; ++p) {
    if (dos_is_double(p)) {
      ++p;  // a second byte in "A" to "Z" belongs to its character
    } else if (*p >= 'A' && *p <= 'Z') {
      *p = static_cast<char>(*p - 'A' + 'a');
    }
  }
  return 0;
}

int16_t ymodem_wait_request() {
  if (g_kept_request != 0) {
    uint8_t c = g_kept_request;
    g_kept_request = 0;
    return c == 'G' ? YMODEM_MODE_G : YMODEM_MODE_CRC;
  }
  return wait_for('C', 'G', false, YMODEM_REPLY_WAIT, 0, ProgressWait::RECEIVER);
}

int16_t ymodem_wait_reply(int16_t mode) {
  if (mode == YMODEM_MODE_G) return wait_for(ASCII_ACK, ASCII_NAK, true);
  // A receiver that has taken no block yet asks again with 'C' where it refuses one (lrzsz's
  // rb after a damaged header or first data block): it wants the block again. Waiting on
  // for ACK or NAK would end the transfer after the full wait.
  return wait_for(ASCII_ACK, ASCII_NAK, false, YMODEM_REPLY_WAIT, 'C');
}

int16_t ymodem_send_header(int16_t mode) {
  const TransferFileInfo& f = transfer_state.file_info;
  uint8_t* data = g_block + YMODEM_DATA_OFFSET;
  std::memset(data, 0, YMODEM_LONG_DATA);
  char announced[TRANSFER_NAME_SIZE * 2];
  dos_name_for_peer(f.name, announced, sizeof announced);
  int text = std::snprintf(reinterpret_cast<char*>(data), YMODEM_LONG_DATA, "%s%c%lu %lo 0 %d",
                           announced, 0, static_cast<unsigned long>(f.length),
                           static_cast<unsigned long>(f.mtime), 0);
  // A long name does not fit a short block: the header goes as a long one.
  bool long_block = text >= YMODEM_SHORT_DATA;
  int size = long_block ? finish_block(ASCII_STX, 0, YMODEM_LONG_DATA)
                        : finish_block(ASCII_SOH, 0, YMODEM_SHORT_DATA);
  if (!pause_before_header()) return 0;  // the wait for the data request sees the abort
  // Requests repeated while nobody answered (a receiver started first) are not refusals of
  // the header about to go out.
  line_drain();
  for (int refusals = 0;;) {
    send_bytes(g_block, size);
    int16_t r = ymodem_wait_reply(mode);
    if (mode == YMODEM_MODE_G && (g_last_reply_byte == 'C' || g_last_reply_byte == 'G')) {
      g_kept_request = g_last_reply_byte;
    }
    if (r != YMODEM_NAK) return 0;
    progress_error();
    if (++refusals >= YMODEM_ERRORS) {
      transfer_fail(REASON_TOO_MANY_ERRORS);
      return XFER_FAILED;
    }
    progress_retry();
    if (transfer_abort_requested()) return 0;
  }
}

int16_t ymodem_send_eot() {
  if (transfer_abort_requested()) return XFER_ABORTED;
  for (int tries = 1;; ++tries) {
    line_send_byte(ASCII_EOT);
    int16_t r = ymodem_wait_reply(YMODEM_MODE_CRC);
    if (r == XFER_DONE) return XFER_DONE;
    // A line that is gone for good never brings the ACK.
    if (r == XFER_TIMEOUT && line_gone()) return XFER_TIMEOUT;
    if (transfer_abort_requested()) return XFER_ABORTED;
    progress_error();
    if (tries >= YMODEM_ERRORS) {
      transfer_fail(REASON_TOO_MANY_ERRORS);
      return XFER_FAILED;
    }
    progress_retry();
  }
}

int16_t ymodem_send_data(const char* path, int16_t mode) {
  std::FILE* file = dos_fopen(path, "rb");
  if (file == nullptr) {
    transfer_fail(REASON_CANNOT_OPEN, errno, path);
    return XFER_FAILED;
  }
  const uint32_t length = transfer_state.file_info.length;
  uint32_t& count = transfer_state.transfer_count;
  count = 0;
  uint8_t number = 1;
  uint8_t* data = g_block + YMODEM_DATA_OFFSET;
  int16_t reply = XFER_DONE;
  bool aborted = false;
  transfer_data_begins();
  for (;;) {
    int size;
    if (static_cast<uint64_t>(count) + YMODEM_LONG_DATA <= length) {
      count += YMODEM_LONG_DATA;
      size_t n = std::fread(data, 1, YMODEM_LONG_DATA, file);
      transfer_outcome.bytes += static_cast<uint32_t>(n);
      std::memset(data + n, ASCII_SUB, YMODEM_LONG_DATA - n);
      size = finish_block(ASCII_STX, number, YMODEM_LONG_DATA);
    } else {
      count += YMODEM_SHORT_DATA;
      size_t n = std::fread(data, 1, YMODEM_SHORT_DATA, file);
      transfer_outcome.bytes += static_cast<uint32_t>(n);
      std::memset(data + n, ASCII_SUB, YMODEM_SHORT_DATA - n);
      size = finish_block(ASCII_SOH, number, YMODEM_SHORT_DATA);
    }
    send_bytes(g_block, size);
    reply = ymodem_wait_reply(mode);
    for (int refusals = 1; reply == YMODEM_NAK; ++refusals) {
      progress_error();
      if (refusals >= YMODEM_ERRORS) {
        transfer_fail(REASON_TOO_MANY_ERRORS);
        reply = XFER_FAILED;
        break;
      }
      if (transfer_abort_requested()) break;
      progress_retry();
      send_bytes(g_block, size);
      reply = ymodem_wait_reply(mode);
    }
    if (transfer_abort_requested()) {
      aborted = true;
      break;
    }
    if (reply == XFER_FAILED || reply == XFER_TIMEOUT) break;
    ++number;
    if (count >= length) break;
  }
  std::fclose(file);
  if (aborted) return XFER_ABORTED;
  if (reply == XFER_DONE) reply = ymodem_send_eot();
  if (transfer_abort_requested()) return XFER_ABORTED;
  return reply;
}

namespace {

int16_t send_file(const char* path) {
  if (ymodem_prepare_file(path) == XFER_FAILED) return XFER_FAILED;
  int16_t r = ymodem_wait_request();
  if (r != YMODEM_MODE_CRC && r != YMODEM_MODE_G) return r;
  g_streaming = r == YMODEM_MODE_G;
  if (ymodem_send_header(r) == XFER_FAILED) return XFER_FAILED;
  r = ymodem_wait_request();
  if (r != YMODEM_MODE_CRC && r != YMODEM_MODE_G) return r;
  r = ymodem_send_data(path, r);
  return r == XFER_DONE ? 0 : r;
}

}  // namespace

int16_t ymodem_send_file(const char* path) {
  g_kept_request = 0;
  g_streaming = false;
  int16_t r = send_file(path);
  // A wait that ran out ended the send: its cause, unless one came first.
  if (r == XFER_TIMEOUT) transfer_fail(REASON_TIMEOUT);
  return r;
}

int16_t ymodem_end_batch() {
  int16_t mode = YMODEM_MODE_CRC;
  if (g_kept_request != 0) {
    mode = g_kept_request == 'G' ? YMODEM_MODE_G : YMODEM_MODE_CRC;
    g_kept_request = 0;
  } else {
    // A receiver asks for its next file at once; one that does not has ended by itself.
    mode = wait_for('C', 'G', false, YMODEM_END_WAIT, 0, ProgressWait::RECEIVER);
    if (mode != YMODEM_MODE_CRC && mode != YMODEM_MODE_G) return mode;
  }
  if (!pause_before_header()) return XFER_ABORTED;
  line_drain();
  std::memset(g_block + YMODEM_DATA_OFFSET, 0, YMODEM_SHORT_DATA);
  int size = finish_block(ASCII_SOH, 0, YMODEM_SHORT_DATA);
  for (int refusals = 0; refusals < YMODEM_ERRORS; ++refusals) {
    send_bytes(g_block, size);
    int16_t r = mode == YMODEM_MODE_G
                    ? wait_for(ASCII_ACK, ASCII_NAK, true)
                    : wait_for(ASCII_ACK, ASCII_NAK, false, YMODEM_END_ANSWER_WAIT);
    if (r != YMODEM_NAK) return r;
    if (transfer_abort_requested()) return XFER_ABORTED;
  }
  return XFER_FAILED;
}

bool ymodem_sent_streaming() {
  return g_streaming;
}

int ymodem_receiver_framing(uint8_t first) {
  switch (first) {
    case ASCII_ACK:
    case ASCII_NAK:
    case ASCII_CAN:
    case ASCII_BS:  // a cancel sequence's backspaces
    case 'C':
    case 'G':
      return 1;
    default:
      return 0;
  }
}
