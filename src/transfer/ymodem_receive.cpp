// YMODEM, the receiving side: always asks with 'C'; one call for the header, one for the data.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "machine/machine.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"
#include "transfer/ymodem.h"
#include "transfer/ymodem_wire.h"

namespace {

uint8_t g_packet[YMODEM_LONG_BLOCK];

bool data_matches_crc(int data_size) {
  const uint8_t* data = g_packet + YMODEM_DATA_OFFSET;
  uint16_t crc = crc16_block(static_cast<uint16_t>(data_size), data);
  return g_packet[YMODEM_DATA_OFFSET + data_size] == (crc >> 8) &&
         g_packet[YMODEM_DATA_OFFSET + data_size + 1] == (crc & 0xFF);
}

// The data size of a complete packet in g_packet, or 0 while it is still incomplete.
int complete_block_data(int count) {
  if (g_packet[0] == ASCII_SOH && count == YMODEM_SHORT_BLOCK) return YMODEM_SHORT_DATA;
  if (g_packet[0] == ASCII_STX && count == YMODEM_LONG_BLOCK) return YMODEM_LONG_DATA;
  return 0;
}

bool starts_header(uint8_t c) {
  return c == ASCII_SOH || c == ASCII_STX || c == ASCII_CAN;
}
bool starts_packet(uint8_t c) {
  return starts_header(c) || c == ASCII_EOT;
}

// Bytes of the packet begun in g_packet that were still to come when the receive stopped.
uint32_t g_rest = 0;

uint32_t rest_of(int count) {
  if (count <= 0) return 0;
  if (g_packet[0] == ASCII_SOH) return static_cast<uint32_t>(YMODEM_SHORT_BLOCK - count);
  if (g_packet[0] == ASCII_STX) return static_cast<uint32_t>(YMODEM_LONG_BLOCK - count);
  return 0;
}

// A number as the C library reads one (blanks, a sign, digits), saturated at 64 bits. False
// when it cannot stand for a size or a time: no digits, or a minus sign.
bool parse_number(const uint8_t* p, const uint8_t* end, unsigned base, uint64_t* out) {
  while (p < end && (*p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t value = 0;
  bool digits = false;
  for (; p < end && *p >= '0' && *p < '0' + base; ++p) {
    digits = true;
    unsigned digit = *p - '0';
    value = value > (UINT64_MAX - digit) / base ? UINT64_MAX : value * base + digit;
  }
  *out = value;
  return digits && (!negative || value == 0);
}

const uint8_t* field_end(const uint8_t* p, const uint8_t* end) {
  while (p < end && *p != ' ' && *p != 0) ++p;
  return p;
}

// Ends the transfer from this side: the cancel sequence, and the cause kept for the report.
int16_t give_up(uint8_t reason) {
  ymodem_cancel();
  transfer_fail(reason);
  return XFER_FAILED;
}

}  // namespace

void ymodem_parse_header(const uint8_t* data, int size) {
  TransferFileInfo& f = transfer_state.file_info;
  const uint8_t* end = data + size;
  const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (name_end == nullptr) name_end = end;
  // The name in the program's form first (a Linux peer's UTF-8 becomes Shift-JIS), so that
  // its last component is found between characters.
  static char announced[TRANSFER_PATH_SIZE];
  dos_name_from_peer(reinterpret_cast<const char*>(data), static_cast<size_t>(name_end - data),
                     announced, sizeof announced);
  transfer_copy_name(f.name, sizeof f.name, last_path_component(announced));
  transfer_safe_name(f.name);

  f.length = 0;
  f.length_known = false;
  f.length_fits = false;
  f.announced = 0;
  f.mtime = 0;
  if (name_end == end) return;
  const uint8_t* length_start = name_end + 1;
  const uint8_t* length_end = field_end(length_start, end);
  uint64_t length = 0;
  f.length_known = parse_number(length_start, length_end, 10, &length);
  if (f.length_known) {
    f.announced = length;
    f.length_fits = length <= 0xFFFFFFFFu;
    if (f.length_fits) f.length = static_cast<uint32_t>(length);
  }
  if (length_end == end || *length_end != ' ') return;
  const uint8_t* time_start = length_end + 1;
  // A time that is not one (or beyond 32 bits) leaves the file with the time of its writing.
  uint64_t mtime = 0;
  if (parse_number(time_start, field_end(time_start, end), 8, &mtime) && mtime <= 0xFFFFFFFFu) {
    f.mtime = static_cast<uint32_t>(mtime);
  }
}

int16_t ymodem_request() {
  line_send_char('C');
  int64_t noted = dos_clock();
  int requests = 1;
  // The sender's start is awaited through every request; it is over when the first byte comes.
  progress_wait(ProgressWait::SENDER, YMODEM_REQUESTS * YMODEM_REQUEST_INTERVAL);
  for (;;) {
    if (seconds_since(noted) >= YMODEM_REQUEST_INTERVAL) {
      line_send_char('C');
      noted = dos_clock();
      ++requests;
    }
    if (requests > YMODEM_REQUESTS) {
      give_up(REASON_TIMEOUT);
      return XFER_TIMEOUT;
    }
    transfer_state.first_reply_byte = static_cast<uint8_t>(line_receive_byte());
    if (line_rx_pending()) {
      progress_wait_over();
      return XFER_DONE;
    }
    if (transfer_abort_requested()) return XFER_ABORTED;
  }
}

int16_t ymodem_read_header(uint8_t first) {
  int count = 0;
  // Whatever comes before a block's first byte is not part of it.
  if (starts_header(first)) g_packet[count++] = first;
  int silences = 0;
  int cans = 0;
  int errors = 0;
  for (;;) {
    int64_t noted = dos_clock();
    int data_size = 0;
    while (data_size == 0) {
      // A block cut short (a byte lost on the way): the sender has sent all it will and waits.
      if (count > 0 && seconds_since(noted) >= YMODEM_RESYNC_SILENCE) break;
      if (seconds_since(noted) >= YMODEM_SILENCE) {
        if (++silences >= YMODEM_SILENCES) {
          transfer_fail(REASON_TIMEOUT);
          g_rest = 0;
          return XFER_TIMEOUT;
        }
        line_send_byte(ASCII_NAK);
        progress_error();
        progress_retry();
        noted = dos_clock();
        // The sender answers the NAK with the whole block: a part of one is of no use.
        count = 0;
      }
      uint8_t c = static_cast<uint8_t>(line_receive_byte());
      if (line_rx_pending()) {
        noted = dos_clock();
        if (count > 0 || starts_header(c)) g_packet[count++] = c;
      } else if (transfer_stop_may_wait() && transfer_abort_requested()) {
        g_rest = rest_of(count);
        return XFER_ABORTED;
      }
      if (count > 0 && g_packet[0] == ASCII_CAN && ++cans >= 2) {
        transfer_fail(REASON_PEER_CANCELLED);
        g_rest = 0;
        return XFER_FAILED;
      }
      if (count > 0) data_size = complete_block_data(count);
    }
    g_rest = 0;
    const uint8_t* data = g_packet + YMODEM_DATA_OFFSET;
    // The sender's batch is over (lrzsz fills an empty name's block as well): taken, so the
    // sender ends at once and well.
    if (data_size > 0 && data_matches_crc(data_size) && data[0] == 0) {
      line_send_byte(ASCII_ACK);
      return YMODEM_BATCH_END;
    }
    if (data_size == 0 || !data_matches_crc(data_size)) {
      if (++errors >= YMODEM_ERRORS) return give_up(REASON_TOO_MANY_ERRORS);
      line_send_byte(ASCII_NAK);
      progress_error();
      progress_retry();
      if (transfer_abort_requested()) return XFER_ABORTED;
      count = 0;
      continue;
    }
    ymodem_parse_header(data, data_size);
    line_send_byte(ASCII_ACK);
    return XFER_DONE;
  }
}

uint32_t ymodem_rest_of_block() {
  return g_rest;
}

namespace {

// The data phase is read by a small state machine over the bytes as they come.
//
// IN_STEP: at a packet boundary with the sender. REFUSED: a block failed its check or was cut
// short, and was answered; it may have been misframed, or the sender paused in it, so the
// rest of it may still arrive: a data byte 04h there must not end the file, nor lone 18h
// bytes cancel it. SCANNING: bytes that start no
// packet are read away; a packet found among them may be a data byte 01h or 02h of the damaged
// block, and its failure is not answered, or each such NAK would have the sender send its
// block again into the rest of the last one, until it gave up.
//
// A quiet line is answered on one path (answer_quiet): after the short quiet when the sender
// has sent all it will of a block that arrived damaged or cut short (a byte lost on the way)
// and waits for our answer; after the full silence otherwise.
enum class Sync : uint8_t { IN_STEP, REFUSED, SCANNING };

constexpr int16_t GO_ON = 0;  // no result yet: none of the XFER_ values

struct DataRead {
  std::FILE* stream;
  Sync sync;
  int count;         // bytes of the packet collected in g_packet
  int cans;          // CAN packets seen, never set back
  int errors;        // blocks refused since the last good one
  int silences;      // full silences in a row
  uint8_t previous;  // the byte before the one being taken
  uint8_t last_number;
  uint32_t written;  // bytes of the file on the disk
  uint32_t length;
  bool cut;  // the header's length cuts off the padding of the last block
};

bool block_in_progress(const DataRead& d) {
  return d.count > 0 && (g_packet[0] == ASCII_SOH || g_packet[0] == ASCII_STX);
}

bool sender_waits(const DataRead& d) {
  return d.sync != Sync::IN_STEP || block_in_progress(d);
}

// Answers a failed block with NAK; the transfer ends when that would be one error too many.
int16_t refuse(DataRead& d) {
  progress_error();
  if (++d.errors >= YMODEM_ERRORS) return give_up(REASON_TOO_MANY_ERRORS);
  line_send_byte(ASCII_NAK);
  progress_retry();
  return GO_ON;
}

int16_t answer_quiet(DataRead& d) {
  if (sender_waits(d)) {
    // Not one of the silences that end the transfer: it answers a block.
    int16_t r = refuse(d);
    if (r != GO_ON) return r;
  } else {
    if (++d.silences >= YMODEM_SILENCES) {
      give_up(REASON_TIMEOUT);
      return XFER_TIMEOUT;
    }
    // Silences have their count of their own: this NAK is not an error of a block.
    line_send_byte(ASCII_NAK);
    progress_error();
    progress_retry();
  }
  if (transfer_abort_requested()) return XFER_ABORTED;
  // A block cut short is refused as a damaged one is: if the quiet was the sender pausing in
  // it, its rest is still to come. Otherwise the rest of a damaged block has passed.
  d.sync = block_in_progress(d) ? Sync::REFUSED : Sync::IN_STEP;
  // The sender answers the NAK from the start of a block: a part of one is of no use.
  d.count = 0;
  return GO_ON;
}

// Polls until a byte comes, answering each quiet on the way; ESC (or the host asking the
// program to end) is noticed while the line is quiet between packets.
int16_t wait_out_quiet(DataRead& d, uint8_t* c) {
  int64_t noted = dos_clock();
  progress_wait(ProgressWait::BLOCK, YMODEM_SILENCE);
  for (;;) {
    int64_t limit = sender_waits(d) ? YMODEM_RESYNC_SILENCE : YMODEM_SILENCE;
    if (seconds_since(noted) >= limit) {
      int16_t r = answer_quiet(d);
      if (r != GO_ON) return r;
      noted = dos_clock();
      progress_wait(ProgressWait::BLOCK, YMODEM_SILENCE);
    }
    *c = static_cast<uint8_t>(line_receive_byte());
    if (line_rx_pending()) {
      d.silences = 0;
      progress_wait_over();
      return GO_ON;
    }
    // Between packets: a block under way is taken whole first.
    if (d.count == 0 && transfer_stop_may_wait() && transfer_abort_requested()) {
      return XFER_ABORTED;
    }
    progress_tick();
  }
}

// Whether `c`, at a packet boundary, begins a packet.
bool opens_packet(const DataRead& d, uint8_t c, bool after_can) {
  if (d.sync == Sync::IN_STEP) return starts_packet(c);
  // In the rest of a damaged block: no end of file, and a CAN only in a row with another or
  // once a cancel has begun.
  if (c == ASCII_EOT) return false;
  if (c == ASCII_CAN) return after_can || d.cans > 0;
  return starts_packet(c);
}

int16_t take_block(DataRead& d, int data_size) {
  // The CRC does not cover the block number: its complement vouches for it.
  uint8_t number = g_packet[1];
  if (!data_matches_crc(data_size) || static_cast<uint8_t>(number + g_packet[2]) != 0xFF) {
    if (d.sync != Sync::SCANNING) {
      d.sync = Sync::REFUSED;
      int16_t r = refuse(d);
      if (r != GO_ON) return r;
    }
    return transfer_abort_requested() ? XFER_ABORTED : GO_ON;
  }
  // Only the next number or a repeat of the last keeps the file whole.
  if (number != d.last_number && number != static_cast<uint8_t>(d.last_number + 1)) {
    return give_up(REASON_BLOCK_LOST);
  }
  // A repeat of the last block (its ACK was lost) is acknowledged, not written again.
  if (number == d.last_number) progress_retry();
  if (number != d.last_number) {
    d.last_number = number;
    uint32_t n = static_cast<uint32_t>(data_size);
    if (d.cut) n = std::min(n, d.length - std::min(d.written, d.length));
    if (n > 0 && !transfer_write(d.stream, g_packet + YMODEM_DATA_OFFSET, n)) {
      return give_up(REASON_WRITE_FAILED);
    }
    d.written += n;
    transfer_state.transfer_count += static_cast<uint32_t>(data_size);
  }
  d.sync = Sync::IN_STEP;
  d.errors = 0;
  line_send_byte(ASCII_ACK);
  return transfer_abort_requested() ? XFER_ABORTED : GO_ON;
}

int16_t take_byte(DataRead& d, uint8_t c) {
  bool after_can = d.previous == ASCII_CAN;
  d.previous = c;
  if (d.count == 0 && !opens_packet(d, c, after_can)) {
    d.sync = Sync::SCANNING;
    return GO_ON;
  }
  g_packet[d.count++] = c;
  if (g_packet[0] == ASCII_CAN) {
    d.count = 0;
    if (++d.cans < 2) return GO_ON;
    transfer_fail(REASON_PEER_CANCELLED);
    return XFER_FAILED;
  }
  if (g_packet[0] == ASCII_EOT) {
    if (transfer_abort_requested()) return XFER_ABORTED;
    // The whole file is on the disk before the sender hears it arrived.
    if (!transfer_flush(d.stream)) return give_up(REASON_WRITE_FAILED);
    line_send_byte(ASCII_ACK);
    return XFER_DONE;
  }
  int data_size = complete_block_data(d.count);
  if (data_size == 0) return GO_ON;
  d.count = 0;
  return take_block(d, data_size);
}

}  // namespace

int16_t ymodem_read_data(std::FILE* stream, uint8_t first) {
  transfer_abort_requested();
  transfer_state.transfer_count = 0;
  const TransferFileInfo& f = transfer_state.file_info;
  DataRead d{};
  d.stream = stream;
  d.length = f.length;
  d.cut = f.length_known && f.length > 0;
  d.previous = first;
  // The first byte handed in is looked at together with the next one.
  if (starts_packet(first)) {
    g_packet[0] = first;
    d.count = 1;
  } else {
    d.sync = Sync::SCANNING;
  }
  transfer_data_begins();
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    int16_t r = line_rx_pending() ? GO_ON : wait_out_quiet(d, &c);
    if (r == GO_ON) r = take_byte(d, c);
    if (r != GO_ON) {
      g_rest = rest_of(d.count);
      return r;
    }
  }
}

int16_t ymodem_receive_header() {
  int16_t r = ymodem_request();
  if (r != XFER_DONE) return r;
  return ymodem_read_header(transfer_state.first_reply_byte);
}

int16_t ymodem_receive_file(std::FILE* stream) {
  int16_t r = ymodem_request();
  if (r != XFER_DONE) return r;
  return ymodem_read_data(stream, transfer_state.first_reply_byte);
}

int ymodem_sender_framing(uint8_t first) {
  switch (first) {
    case ASCII_SOH:
      return YMODEM_SHORT_BLOCK;
    case ASCII_STX:
      return YMODEM_LONG_BLOCK;
    case ASCII_EOT:
    case ASCII_CAN:
    case ASCII_BS:  // a cancel sequence's backspaces
      return 1;
    default:
      return 0;
  }
}
