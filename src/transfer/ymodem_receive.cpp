// YMODEM, the receiving side: always asks with 'C'; one call for the header, one for the data.
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "machine/machine.h"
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
  if (g_packet[0] == YMODEM_SOH && count == YMODEM_SHORT_BLOCK) return YMODEM_SHORT_DATA;
  if (g_packet[0] == YMODEM_STX && count == YMODEM_LONG_BLOCK) return YMODEM_LONG_DATA;
  return 0;
}

bool starts_header(uint8_t c) {
  return c == YMODEM_SOH || c == YMODEM_STX || c == YMODEM_CAN;
}
bool starts_packet(uint8_t c) {
  return starts_header(c) || c == YMODEM_EOT;
}

bool all_nul(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// A number as the C library reads one (blanks, a sign, digits). False when it cannot stand
// for a size or a time: no digits, a minus sign, or more than 32 bits.
bool parse_number(const uint8_t* p, const uint8_t* end, unsigned base, uint32_t* out) {
  while (p < end && (*p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t value = 0;
  bool digits = false, fits = true;
  for (; p < end && *p >= '0' && *p < '0' + base; ++p) {
    digits = true;
    value = value * base + (*p - '0');
    if (value > 0xFFFFFFFFu) {
      fits = false;
      value = 0;
    }
  }
  *out = fits ? static_cast<uint32_t>(value) : 0;
  return digits && fits && (!negative || value == 0);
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
  f.mtime = 0;
  if (name_end == end) return;
  const uint8_t* length_start = name_end + 1;
  const uint8_t* length_end = field_end(length_start, end);
  f.length_known = parse_number(length_start, length_end, 10, &f.length);
  if (!f.length_known) f.length = 0;
  if (length_end == end || *length_end != ' ') return;
  const uint8_t* time_start = length_end + 1;
  // A time that is not one leaves the file with the time of its writing.
  if (!parse_number(time_start, field_end(time_start, end), 8, &f.mtime)) f.mtime = 0;
}

int16_t ymodem_request() {
  line_send_char('C');
  int64_t noted = dos_clock();
  int requests = 1;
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
    if (line_rx_pending()) return XFER_DONE;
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
      if (seconds_since(noted) >= YMODEM_SILENCE) {
        if (++silences >= YMODEM_SILENCES) {
          transfer_fail(REASON_TIMEOUT);
          return XFER_TIMEOUT;
        }
        line_send_byte(YMODEM_NAK_BYTE);
        noted = dos_clock();
        // The sender answers the NAK with the whole block: a part of one is of no use.
        count = 0;
      }
      uint8_t c = static_cast<uint8_t>(line_receive_byte());
      if (line_rx_pending()) {
        noted = dos_clock();
        if (count > 0 || starts_header(c)) g_packet[count++] = c;
      }
      if (count > 0 && g_packet[0] == YMODEM_CAN && ++cans >= 2) {
        transfer_fail(REASON_PEER_CANCELLED);
        return XFER_FAILED;
      }
      if (count > 0) data_size = complete_block_data(count);
    }
    const uint8_t* data = g_packet + YMODEM_DATA_OFFSET;
    if (all_nul(data, data_size)) return give_up(REASON_NO_FILES);
    if (!data_matches_crc(data_size)) {
      if (++errors >= YMODEM_ERRORS) return give_up(REASON_TOO_MANY_ERRORS);
      line_send_byte(YMODEM_NAK_BYTE);
      if (transfer_abort_requested()) return XFER_ABORTED;
      count = 0;
      continue;
    }
    // An empty name ends the batch as well (lrzsz fills the rest of that block).
    if (data[0] == 0) return give_up(REASON_NO_FILES);
    ymodem_parse_header(data, data_size);
    line_send_byte(YMODEM_ACK);
    return XFER_DONE;
  }
}

int16_t ymodem_read_data(std::FILE* stream, uint8_t first) {
  transfer_abort_requested();
  uint32_t& count_moved = transfer_state.transfer_count;
  count_moved = 0;
  const uint32_t length = transfer_state.file_info.length;
  const bool cut = transfer_state.file_info.length_known && length > 0;
  uint32_t written = 0;
  uint8_t last_number = 0;  // the header's
  int silences = 0;
  int cans = 0;
  int errors = 0;  // blocks refused since the last good one
  // Answers a failed block with NAK; false when that would be one error too many.
  auto refuse = [&errors]() {
    if (++errors >= YMODEM_ERRORS) return false;
    line_send_byte(YMODEM_NAK_BYTE);
    return true;
  };
  int count = 0;
  transfer_data_begins();
  // After a byte that cannot start a packet or a block that failed its check, the rest of a
  // block may still be arriving: until a silence or a good block, a data byte 04h must not be
  // taken for the end of the file, nor end it with a short file reported as done.
  bool resyncing = !starts_packet(first);
  // Bytes were dropped since the last packet boundary: a packet found now may be a data byte
  // 01h or 02h of the damaged block, and its failure is not answered, or each such NAK would
  // make the sender send its block again into the rest of the last one, and so on until it
  // gives up. The quiet after the damaged block brings the one NAK.
  bool scanning = resyncing;
  if (starts_packet(first)) g_packet[count++] = first;
  uint8_t previous = first;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    if (!line_rx_pending()) {
      int64_t noted = dos_clock();
      for (;;) {
        // The rest of a damaged block has passed and the sender waits for an answer (or our
        // NAK was damaged on the way): answer after a short quiet, not the full silence. It is
        // not one of the silences that end the transfer.
        if (resyncing && seconds_since(noted) >= YMODEM_RESYNC_SILENCE) {
          if (!refuse()) return give_up(REASON_TOO_MANY_ERRORS);
          if (transfer_abort_requested()) return XFER_ABORTED;
          noted = dos_clock();
          count = 0;
          resyncing = scanning = false;
        }
        if (seconds_since(noted) >= YMODEM_SILENCE) {
          if (++silences >= YMODEM_SILENCES) {
            give_up(REASON_TIMEOUT);
            return XFER_TIMEOUT;
          }
          // Silences have their count of their own: this NAK is not an error of a block.
          line_send_byte(YMODEM_NAK_BYTE);
          if (transfer_abort_requested()) return XFER_ABORTED;
          noted = dos_clock();
          count = 0;
          resyncing = scanning = false;
        }
        c = static_cast<uint8_t>(line_receive_byte());
        if (line_rx_pending()) break;
      }
      silences = 0;
    }
    bool after_can = previous == YMODEM_CAN;
    previous = c;
    // In the rest of a damaged block a lone 18h is data, not a cancel: there only CANs in a
    // row count, or any CAN once a cancel has begun.
    if (count == 0 && resyncing && c == YMODEM_CAN && !after_can && cans == 0) {
      scanning = true;
      continue;
    }
    // Bytes that cannot start a packet are dropped until one that can.
    if (count == 0 && (!starts_packet(c) || (resyncing && c == YMODEM_EOT))) {
      resyncing = scanning = true;
      continue;
    }
    g_packet[count++] = c;
    if (g_packet[0] == YMODEM_CAN) {
      count = 0;
      if (++cans >= 2) {
        transfer_fail(REASON_PEER_CANCELLED);
        return XFER_FAILED;
      }
      continue;
    }
    if (g_packet[0] == YMODEM_EOT) {
      if (transfer_abort_requested()) return XFER_ABORTED;
      // The whole file is on the disk before the sender hears it arrived.
      if (!transfer_flush(stream)) return give_up(REASON_WRITE_FAILED);
      line_send_byte(YMODEM_ACK);
      return XFER_DONE;
    }
    int data_size = complete_block_data(count);
    if (data_size == 0) continue;
    count = 0;
    if (!data_matches_crc(data_size)) {
      resyncing = true;
      if (!scanning && !refuse()) return give_up(REASON_TOO_MANY_ERRORS);
      if (transfer_abort_requested()) return XFER_ABORTED;
      continue;
    }
    // The CRC does not cover the block number: its complement vouches for it, and only the
    // next number or a repeat of the last keeps the file whole.
    uint8_t number = g_packet[1];
    if (static_cast<uint8_t>(number + g_packet[2]) != 0xFF) {
      resyncing = true;
      if (!scanning && !refuse()) return give_up(REASON_TOO_MANY_ERRORS);
      if (transfer_abort_requested()) return XFER_ABORTED;
      continue;
    }
    if (number != last_number && number != static_cast<uint8_t>(last_number + 1)) {
      return give_up(REASON_BLOCK_LOST);
    }
    // A repeat of the last block (its ACK was lost) is acknowledged, not written again.
    if (number != last_number) {
      last_number = number;
      // The header's length cuts off the padding of the last block; no length keeps it all.
      uint32_t n = static_cast<uint32_t>(data_size);
      if (cut) n = written >= length ? 0 : (length - written < n ? length - written : n);
      if (n > 0 && !transfer_write(stream, g_packet + YMODEM_DATA_OFFSET, n)) {
        return give_up(REASON_WRITE_FAILED);
      }
      written += n;
      count_moved += static_cast<uint32_t>(data_size);
    }
    resyncing = scanning = false;
    errors = 0;
    line_send_byte(YMODEM_ACK);
    if (transfer_abort_requested()) return XFER_ABORTED;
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
