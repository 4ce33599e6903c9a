// TADRO, the receiving side: the ready offer, the header line and the data.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line/line.h"
#include "machine/machine.h"
#include "transfer/progress.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"

namespace {

constexpr int READY_INTERVAL = 6;
constexpr int READY_SENDINGS = 10;
// tadro_read_header_line: a line came, but not a header.
constexpr int16_t NOT_A_HEADER = -2;

// One byte of a header or of the data. A peer that falls silent is given up after
// TADRO_BYTE_SILENCE seconds, and ESC is noticed while nothing arrives. The abort test runs
// only when a key is there, so a short gap in the data costs no progress redraw.
int16_t wait_byte(uint8_t* byte) {
  int64_t start = -1;
  for (;;) {
    int16_t c = line_receive_byte();
    if (line_rx_pending()) {
      if (start >= 0) progress_wait_over();
      *byte = static_cast<uint8_t>(c);
      return 0;
    }
    if (start < 0) {
      start = dos_clock();
      progress_wait(ProgressWait::BLOCK, TADRO_BYTE_SILENCE);
    }
    if (transfer_stop_may_wait() && transfer_abort_requested()) return XFER_ABORTED;
    if (seconds_since(start) >= TADRO_BYTE_SILENCE) return XFER_TIMEOUT;
    progress_tick();
  }
}

// Data bytes announced that had not come when the receive stopped (for the purge).
uint32_t g_rest = 0;

int16_t tadro_offer_ready() {
  int64_t start = dos_clock();
  if (transfer_abort_requested()) return XFER_ABORTED;
  line_send_byte(TADRO_READY);
  int sendings = 1;
  progress_wait(ProgressWait::SENDER, READY_INTERVAL * READY_SENDINGS);
  int16_t result;
  for (;;) {
    if (seconds_since(start) >= READY_INTERVAL) {
      start = dos_clock();
      line_send_byte(TADRO_READY);
      ++sendings;
    }
    if (sendings > READY_SENDINGS) {
      result = XFER_TIMEOUT;
      break;
    }
    transfer_state.first_reply_byte = static_cast<uint8_t>(line_receive_byte());
    if (line_rx_pending()) {
      result = transfer_state.first_reply_byte == TADRO_CR ? 0 : XFER_DONE;
      progress_wait_over();
      break;
    }
    if (transfer_abort_requested()) return XFER_ABORTED;
  }
  if (transfer_abort_requested()) return XFER_ABORTED;
  return result;
}

// Collects the line up to its CR. A longer line than the buffer is read to its end and is no
// header: no sender makes one, and a cut one could read as another file's.
int16_t tadro_read_header_line(int seconds, uint8_t first) {
  int64_t start = dos_clock();
  if (transfer_abort_requested()) return XFER_ABORTED;
  char line[TADRO_LINE_SIZE];
  line[0] = static_cast<char>(first);
  int kept = 1;
  bool overlong = false;
  for (;;) {
    if (transfer_abort_requested()) return XFER_ABORTED;
    if (seconds_since(start) >= seconds) {
      if (transfer_abort_requested()) return XFER_ABORTED;
      return XFER_TIMEOUT;
    }
    uint8_t c;
    int16_t r = wait_byte(&c);
    if (r != 0) return r;
    if (c == 0 && first == TADRO_REFUSED) return XFER_FAILED;
    if (c == 0 && first == TADRO_END) return 0;
    if (c == TADRO_CR) break;
    if (kept < TADRO_LINE_SIZE - 1) {
      line[kept++] = static_cast<char>(c);
    } else {
      overlong = true;
    }
  }
  bool header = !overlong && tadro_parse_header(line, kept);
  if (transfer_abort_requested()) return XFER_ABORTED;
  return header ? XFER_DONE : NOT_A_HEADER;
}

// Cuts the next field at `delimiter`, which is skipped; the last field runs to the end.
// *found tells whether the delimiter was there.
std::string take_field(const char* line, int length, int* pos, char delimiter,
                       bool* found = nullptr) {
  int begin = *pos;
  int end = begin;
  while (end < length && line[end] != delimiter) ++end;
  if (found != nullptr) *found = end < length;
  *pos = end < length ? end + 1 : end;
  return std::string(line + begin, static_cast<size_t>(end - begin));
}

// A field read as the C library reads a number: false when it holds no digits.
bool has_digits(const std::string& field) {
  size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  return i < field.size() && field[i] >= '0' && field[i] <= '9';
}

// The length field as a size: digits, no minus sign, within 32 bits.
bool read_length(const std::string& field, uint32_t* length) {
  if (!has_digits(field)) return false;
  errno = 0;
  long long value = std::strtoll(field.c_str(), nullptr, 10);
  if (errno == ERANGE || value < 0 || value > 0xFFFFFFFFll) return false;
  *length = static_cast<uint32_t>(value);
  return true;
}

// After a failed write the rest of the data is read away (the sender is still sending it),
// then the file is refused: the sender's wait for the end letter meets "A".
void refuse_the_rest(uint32_t received, uint32_t length) {
  uint8_t c;
  while (received < length && wait_byte(&c) == 0) ++received;
  line_send_byte(TADRO_REFUSED);
}

}  // namespace

bool tadro_parse_header(const char* line, int length) {
  TransferFileInfo& f = transfer_state.file_info;
  int pos = 0;
  std::string name = take_field(line, length, &pos, ' ');
  // Control bytes (a NUL among them) cannot reach a file name or the screen.
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  // In the program's form first (a Linux peer's UTF-8 becomes Shift-JIS), so that its last
  // component is found between characters.
  char announced[TADRO_LINE_SIZE * 2];
  dos_name_from_peer(name.data(), name.size(), announced, sizeof announced);
  transfer_copy_name(f.name, sizeof f.name, last_path_component(announced));
  f.length = 0;
  bool header = read_length(take_field(line, length, &pos, ' '), &f.length);
  f.length_known = header;
  // Year, month, day, hour, minute and second, each but the last ended by its delimiter.
  static const char DELIMITERS[] = "// ::";
  int fields[6];
  for (int i = 0; i < 6; ++i) {
    bool found = true;
    std::string field = i < 5 ? take_field(line, length, &pos, DELIMITERS[i], &found)
                              : take_field(line, length, &pos, '\r');
    header = header && found && has_digits(field);
    fields[i] = std::atoi(field.c_str());
  }
  if (!header) return false;
  f.year = static_cast<int16_t>(fields[0]);
  f.month = static_cast<uint8_t>(fields[1]);
  f.day = static_cast<uint8_t>(fields[2]);
  f.hour = static_cast<uint8_t>(fields[3]);
  f.minute = static_cast<uint8_t>(fields[4]);
  f.second = static_cast<uint8_t>(fields[5]);
  return true;
}

int16_t tadro_receive_header() {
  g_rest = 0;
  int64_t start = dos_clock();
  for (;;) {
    int16_t r = tadro_offer_ready();
    if (r != XFER_DONE) return r;
    r = tadro_read_header_line(TADRO_HEADER_WAIT, transfer_state.first_reply_byte);
    if (r != NOT_A_HEADER) return r;
    // No header (the rest of a stopped transfer's data, say): no file is made of it; the
    // receiver offers again, for a while.
    if (seconds_since(start) >= TADRO_HEADER_WAIT) {
      transfer_fail(REASON_TIMEOUT);
      return XFER_TIMEOUT;
    }
    line_drain();
  }
}

int16_t tadro_receive_data(std::FILE* file) {
  line_drain();
  line_send_byte(TADRO_READY);
  transfer_state.transfer_count = 0;
  transfer_data_begins();
  uint8_t buffer[TADRO_BLOCK];
  size_t fill = 0;
  uint32_t received = 0;
  int poll_count = 0;
  const uint32_t length = transfer_state.file_info.length;
  g_rest = length;
  while (received < length) {
    uint8_t c;
    int16_t r = wait_byte(&c);
    if (r == XFER_ABORTED) {
      // What arrived is kept, as after a silence.
      if (fill > 0) transfer_write(file, buffer, fill);
      return r;
    }
    if (r != 0) {
      // The peer went quiet: keep what did arrive.
      if (fill > 0) transfer_write(file, buffer, fill);
      transfer_fail(REASON_TIMEOUT);
      return r;
    }
    buffer[fill++] = c;
    ++transfer_state.transfer_count;
    ++received;
    --g_rest;
    if (fill == sizeof buffer) {
      if (!transfer_write(file, buffer, fill)) {
        refuse_the_rest(received, length);
        return XFER_FAILED;
      }
      fill = 0;
    }
    if (++poll_count > TADRO_ESC_INTERVAL) {
      if (transfer_abort_requested()) {
        if (fill > 0) transfer_write(file, buffer, fill);
        return XFER_ABORTED;
      }
      poll_count = 0;
    }
  }
  // The whole file is on the disk before the sender hears it arrived.
  if ((fill > 0 && !transfer_write(file, buffer, fill)) || !transfer_flush(file)) {
    line_send_byte(TADRO_REFUSED);
    return XFER_FAILED;
  }
  line_send_byte(TADRO_END);
  if (transfer_abort_requested()) return XFER_ABORTED;
  return 0;
}

void tadro_refuse() {
  line_drain();
  line_send_byte(TADRO_REFUSED);
}

void tadro_cancel() {
  line_send_byte(TADRO_REFUSED);
}

uint32_t tadro_rest_of_data() {
  return g_rest;
}

int tadro_sender_framing(uint8_t) {
  return 0;  // after its data a sender only waits for a letter
}

int tadro_receiver_framing(uint8_t first) {
  return first == TADRO_READY || first == TADRO_END || first == TADRO_REFUSED ? 1 : 0;
}
