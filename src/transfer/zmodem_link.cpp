// The line calls the ZMODEM sender and receiver share (zmodem_link.h), and the two that end or
// tidy a session from either side (zmodem.h).
#include "transfer/zmodem_link.h"

#include "line/line.h"
#include "line/receive_step.h"
#include "machine/machine.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"

ZmodemLink zmodem_link;
ZmodemOffer zmodem_offer;

namespace {

// Bytes taken in a row without an event before the clock and the keyboard are looked at: a
// peer that talks without end still meets its limit.
constexpr uint32_t BYTES_BETWEEN_LOOKS = 64 * 1024;

constexpr uint8_t ASCII_BS = 0x08;
constexpr int CANCEL_CANS = 8;

bool ends_hex_header(uint8_t b) {
  return b == '\r' || b == '\n' || b == ('\r' | 0x80) || b == ('\n' | 0x80) || b == 0x11;
}

}  // namespace

void zmodem_link_begin() {
  ZmodemLink& z = zmodem_link;
  zmodem_reader_reset(&z.reader);
  z.writer = ZmodemWriter{};
  z.crc32 = false;
  z.peer_flags = 0;
  z.peer_buffer = 0;
}

void zmodem_send_bytes(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) line_send_byte(bytes[i]);
}

void zmodem_send_hex(const ZmodemHeader& h) {
  ZmodemLink& z = zmodem_link;
  zmodem_send_bytes(z.out, zmodem_write_hex_header(&z.writer, h, z.out));
}

void zmodem_send_binary(const ZmodemHeader& h) {
  ZmodemLink& z = zmodem_link;
  zmodem_send_bytes(z.out, zmodem_write_binary_header(&z.writer, h, z.crc32, z.out));
}

void zmodem_send_subpacket(const uint8_t* data, size_t n, uint8_t frame_end) {
  ZmodemLink& z = zmodem_link;
  zmodem_send_bytes(z.out, zmodem_write_subpacket(&z.writer, data, n, frame_end, z.crc32, z.out));
}

int zmodem_next_event(int64_t seconds) {
  int64_t start = -1;
  uint32_t taken = 0;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    if (line_rx_pending()) {
      ZmodemEvent e = zmodem_reader_take(&zmodem_link.reader, c);
      if (e != ZEV_NONE) return e;
      if (++taken < BYTES_BETWEEN_LOOKS) continue;
      taken = 0;
    }
    if (start < 0) start = dos_clock();
    if (transfer_abort_requested()) return ZW_ESC;
    if (seconds_since(start) >= seconds) return ZW_TIMEOUT;
  }
}

int zmodem_next_event_or_quiet(int64_t seconds, int64_t quiet_ms) {
  int64_t start = dos_clock();
  int64_t last_byte_ms = dos_clock_ms();
  bool heard = false;  // a byte since the clock was last read
  uint32_t taken = 0;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    if (line_rx_pending()) {
      heard = true;
      ZmodemEvent e = zmodem_reader_take(&zmodem_link.reader, c);
      if (e != ZEV_NONE) return e;
      if (++taken < BYTES_BETWEEN_LOOKS) continue;
      taken = 0;
    }
    if (transfer_abort_requested()) return ZW_ESC;
    int64_t now_ms = dos_clock_ms();
    if (heard) last_byte_ms = now_ms;
    heard = false;
    if (now_ms - last_byte_ms >= quiet_ms || seconds_since(start) >= seconds) return ZW_TIMEOUT;
    dos_wake_by_ms(last_byte_ms + quiet_ms);
  }
}

int zmodem_poll_event() {
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    if (!line_rx_pending()) return ZEV_NONE;
    ZmodemEvent e = zmodem_reader_take(&zmodem_link.reader, c);
    if (e != ZEV_NONE) return e;
  }
}

void zmodem_progress(uint32_t position) {
  transfer_state.transfer_count = position;
}

int16_t zmodem_give_up(uint8_t reason, int16_t result) {
  transfer_fail(reason);
  zmodem_stop();
  return result;
}

int16_t zmodem_end_on(int wait_result) {
  switch (wait_result) {
    case ZW_ESC:
      return zmodem_give_up(REASON_ESC, XFER_ABORTED);
    case ZEV_CANCEL:
      transfer_fail(REASON_PEER_CANCELLED);
      return XFER_FAILED;
    default:
      return zmodem_give_up(REASON_TIMEOUT, XFER_TIMEOUT);
  }
}

void zmodem_stop() {
  // CANs enough for any reader, then backspaces that take them off a terminal's line.
  for (int i = 0; i < CANCEL_CANS; ++i) line_send_byte(ZDLE);
  for (int i = 0; i < CANCEL_CANS; ++i) line_send_byte(ASCII_BS);
  // The session is over: what was being read is of no use.
  zmodem_reader_reset(&zmodem_link.reader);
}

void zmodem_settle() {
  // The reader goes on from where the session left it: after its last hex header it takes
  // that header's CR and LF itself.
  ZmodemReader& r = zmodem_link.reader;
  uint8_t pads = 0;  // "*" that might have begun a header
  // Bytes that may be the CR LF XON of a hex header just read (the session's last, or the
  // one the session's watch recognised).
  int header_end_left = 3;
  bool after_can = false;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    if (!line_rx_pending()) break;
    uint32_t garbage = r.garbage;
    ZmodemEvent e = zmodem_reader_take(&r, c);
    if (e == ZEV_HEADER) {
      pads = 0;
      header_end_left = r.header_format == ZHEX ? 3 : 0;
      continue;
    }
    bool outside = r.garbage > garbage || e == ZEV_BAD_HEADER;
    if (!outside) {
      // A "*" held by the reader, or a byte of a frame.
      pads = c == ZPAD ? static_cast<uint8_t>(pads + 1) : 0;
      after_can = c == ZDLE;
      continue;
    }
    if (header_end_left > 0 && ends_hex_header(c)) {
      --header_end_left;
      continue;
    }
    header_end_left = 0;
    if (c == ZDLE || (c == ASCII_BS && after_can)) {
      after_can = true;
      continue;
    }
    after_can = false;
    for (; pads > 0; --pads) session_hand_back(ZPAD);
    session_hand_back(c);
  }
  for (; pads > 0; --pads) session_hand_back(ZPAD);
  zmodem_reader_reset(&r);
}
