// TADRO, the receiving side: the ready offer, the header line and the data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line/line.h"
#include "machine/machine.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"

namespace {

constexpr int READY_INTERVAL = 6;
constexpr int READY_SENDINGS = 10;

// One byte of a header or of the data. A peer that falls silent is given up after
// TADRO_BYTE_SILENCE seconds, and ESC is noticed while nothing arrives. The abort test runs
// only when a key is there, so a short gap in the data costs no progress redraw.
int16_t wait_byte(uint8_t* byte) {
  int64_t start = -1;
  for (;;) {
    int16_t c = line_receive_byte();
    if (line_rx_pending()) {
      *byte = static_cast<uint8_t>(c);
      return 0;
    }
    if (start < 0) start = dos_clock();
    if (dos_key_waiting() && transfer_abort_requested()) return XFER_ABORTED;
    if (seconds_since(start) >= TADRO_BYTE_SILENCE) return XFER_TIMEOUT;
  }
}

int16_t tadro_offer_ready() {
  int64_t start = dos_clock();
  if (transfer_abort_requested()) return XFER_ABORTED;
  line_send_byte(TADRO_READY);
  int sendings = 1;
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
      break;
    }
    if (transfer_abort_requested()) return XFER_ABORTED;
  }
  if (transfer_abort_requested()) return XFER_ABORTED;
  return result;
}

// Collects the line up to its CR. A longer line than the buffer is read to its end, but
// only the first TADRO_LINE_SIZE - 1 characters are kept.
int16_t tadro_read_header_line(int seconds, uint8_t first) {
  int64_t start = dos_clock();
  if (transfer_abort_requested()) return XFER_ABORTED;
  char line[TADRO_LINE_SIZE];
  line[0] = static_cast<char>(first);
  int kept = 1;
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
    if (kept < TADRO_LINE_SIZE - 1) line[kept++] = static_cast<char>(c);
  }
  tadro_parse_header(line, kept);
  if (transfer_abort_requested()) return XFER_ABORTED;
  return XFER_DONE;
}

// Cuts the next field at `delimiter`, which is skipped; the last field runs to the end.
std::string take_field(const char* line, int length, int* pos, char delimiter) {
  int begin = *pos;
  int end = begin;
  while (end < length && line[end] != delimiter) ++end;
  *pos = end < length ? end + 1 : end;
  return std::string(line + begin, static_cast<size_t>(end - begin));
}

}  // namespace

void tadro_parse_header(const char* line, int length) {
  TransferFileInfo& f = transfer_state.file_info;
  int pos = 0;
  std::string name = take_field(line, length, &pos, ' ');
  // A NUL inside the name ends it, as in any C text.
  std::string bare = last_path_component(name.c_str());
  if (bare.size() >= sizeof f.name) bare.resize(sizeof f.name - 1);
  std::memcpy(f.name, bare.c_str(), bare.size() + 1);
  f.length =
      static_cast<uint32_t>(std::strtoll(take_field(line, length, &pos, ' ').c_str(), nullptr, 10));
  f.year = static_cast<int16_t>(std::atoi(take_field(line, length, &pos, '/').c_str()));
  f.month = static_cast<uint8_t>(std::atoi(take_field(line, length, &pos, '/').c_str()));
  f.day = static_cast<uint8_t>(std::atoi(take_field(line, length, &pos, ' ').c_str()));
  f.hour = static_cast<uint8_t>(std::atoi(take_field(line, length, &pos, ':').c_str()));
  f.minute = static_cast<uint8_t>(std::atoi(take_field(line, length, &pos, ':').c_str()));
  f.second = static_cast<uint8_t>(std::atoi(take_field(line, length, &pos, '\r').c_str()));
}

int16_t tadro_receive_header() {
  int16_t r = tadro_offer_ready();
  if (r != XFER_DONE) return r;
  return tadro_read_header_line(60, transfer_state.first_reply_byte);
}

int16_t tadro_receive_data(std::FILE* file) {
  line_drain();
  line_send_byte(TADRO_READY);
  transfer_state.transfer_count = 0;
  uint8_t buffer[TADRO_BLOCK];
  size_t fill = 0;
  uint32_t received = 0;
  int poll_count = 0;
  const uint32_t length = transfer_state.file_info.length;
  while (received < length) {
    uint8_t c;
    int16_t r = wait_byte(&c);
    if (r == XFER_ABORTED) return r;
    if (r != 0) {
      // The peer went quiet: keep what did arrive.
      if (fill > 0) std::fwrite(buffer, 1, fill, file);
      return r;
    }
    buffer[fill++] = c;
    if (fill == sizeof buffer) {
      std::fwrite(buffer, 1, fill, file);
      fill = 0;
    }
    ++transfer_state.transfer_count;
    ++received;
    if (++poll_count > 1024) {
      if (transfer_abort_requested()) return XFER_ABORTED;
      poll_count = 0;
    }
  }
  line_send_byte(TADRO_END);
  if (fill > 0) std::fwrite(buffer, 1, fill, file);
  if (transfer_abort_requested()) return XFER_ABORTED;
  return 0;
}

void tadro_refuse() {
  line_drain();
  line_send_byte(TADRO_REFUSED);
}
