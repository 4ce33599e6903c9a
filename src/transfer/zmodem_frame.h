// ZMODEM on the wire, as a pure layer: bytes in, events out (the reader), and headers and data
// subpackets in, bytes out (the writer). Nothing here touches the line or the clock, so tests
// and fuzzers drive it alone; the sender and the receiver (zmodem.h) run it over the line.
//
// - Headers: hex (ZPAD ZPAD ZDLE 'B', CRC-16, ends with CR LF and XON), binary with CRC-16
//   (ZPAD ZDLE 'A') and binary with CRC-32 (ZPAD ZDLE 'C'); a type and four bytes each.
// - Data subpackets follow ZDATA, ZFILE, ZSINIT and ZCOMMAND headers: bytes, ZDLE and one of
//   ZCRCE, ZCRCG, ZCRCQ, ZCRCW, then the CRC of the header's kind over the data and that byte.
// - ZDLE escaping: ZDLE, DLE, XON and XOFF with and without the high bit, CR after "@", and
//   with ESCCTL every control byte; what is escaped goes as ZDLE and the byte exclusive-or 40h.
//   XON and XOFF that stand unescaped were put in by flow control and are not data.
// - Five CANs in a row cancel, wherever they fall.
// - A subpacket longer than ZMODEM_MAX_DATA is refused: a sender that never ends one costs
//   the reader a bounded buffer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;  // the CAN byte
constexpr uint8_t ZBIN = 'A';
constexpr uint8_t ZHEX = 'B';
constexpr uint8_t ZBIN32 = 'C';
// After ZDLE: the ends of a data subpacket, and the two bytes without a plain escaped form.
constexpr uint8_t ZCRCE = 'h';  // the frame ends; a header follows, nothing is answered
constexpr uint8_t ZCRCG = 'i';  // the frame goes on, nothing is answered
constexpr uint8_t ZCRCQ = 'j';  // the frame goes on; the receiver answers ZACK
constexpr uint8_t ZCRCW = 'k';  // the frame ends; the receiver answers ZACK
constexpr uint8_t ZRUB0 = 'l';  // 7Fh
constexpr uint8_t ZRUB1 = 'm';  // FFh

// Header types.
constexpr uint8_t ZRQINIT = 0;
constexpr uint8_t ZRINIT = 1;
constexpr uint8_t ZSINIT = 2;
constexpr uint8_t ZACK = 3;
constexpr uint8_t ZFILE = 4;
constexpr uint8_t ZSKIP = 5;
constexpr uint8_t ZNAK = 6;
constexpr uint8_t ZABORT = 7;
constexpr uint8_t ZFIN = 8;
constexpr uint8_t ZRPOS = 9;
constexpr uint8_t ZDATA = 10;
constexpr uint8_t ZEOF = 11;
constexpr uint8_t ZFERR = 12;
constexpr uint8_t ZCRC = 13;
constexpr uint8_t ZCHALLENGE = 14;
constexpr uint8_t ZCOMPL = 15;
constexpr uint8_t ZCAN = 16;
constexpr uint8_t ZFREECNT = 17;
constexpr uint8_t ZCOMMAND = 18;
constexpr uint8_t ZSTDERR = 19;

// A header's four bytes: a position (ZP0 the lowest byte first) or flags (ZF0 is the last).
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF0 = 3, ZF1 = 2, ZF2 = 1, ZF3 = 0;

// ZRINIT ZF0: what the receiver can do.
constexpr uint8_t CANFDX = 0x01;   // full duplex
constexpr uint8_t CANOVIO = 0x02;  // takes data while it writes the file
constexpr uint8_t CANBRK = 0x04;
constexpr uint8_t CANFC32 = 0x20;  // CRC-32
constexpr uint8_t ESCCTL = 0x40;   // wants every control byte escaped
constexpr uint8_t ESC8 = 0x80;
// ZSINIT ZF0: what the sender wants of the receiver's headers.
constexpr uint8_t TESCCTL = 0x40;
// ZFILE ZF0, conversion: binary, text (ZCNL), or resume a file cut short.
constexpr uint8_t ZCBIN = 1;
constexpr uint8_t ZCNL = 2;
constexpr uint8_t ZCRESUM = 3;
// ZFILE ZF1, management: the low five bits; ZMCLOB asks to replace a file that is there.
constexpr uint8_t ZMMASK = 0x1F;
constexpr uint8_t ZMCLOB = 4;

constexpr size_t ZMODEM_MAX_DATA = 8192;  // lrzsz's sz -8 sends 8 KB subpackets

struct ZmodemHeader {
  uint8_t type = 0;
  uint8_t b[4] = {};
};

inline uint32_t zmodem_position(const ZmodemHeader& h) {
  return uint32_t{h.b[ZP0]} | uint32_t{h.b[ZP1]} << 8 | uint32_t{h.b[ZP2]} << 16 |
         uint32_t{h.b[ZP3]} << 24;
}
ZmodemHeader zmodem_position_header(uint8_t type, uint32_t position);
ZmodemHeader zmodem_flags_header(uint8_t type, uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0,
                                 uint8_t f3 = 0);

uint16_t zmodem_crc16_update(uint16_t crc, uint8_t byte);
uint32_t zmodem_crc32_update(uint32_t crc, uint8_t byte);
// CRC-32 as ZMODEM and zip reckon it (start FFFFFFFFh, the result complemented).
uint32_t zmodem_crc32(const uint8_t* bytes, size_t n, uint32_t crc = 0);

// ---- The reader ----

enum ZmodemEvent : uint8_t {
  ZEV_NONE = 0,    // the byte was taken; nothing complete yet
  ZEV_HEADER,      // a header with a good CRC: reader.header
  ZEV_DATA,        // a subpacket with a good CRC: reader.data, data_length, frame_end
  ZEV_BAD_HEADER,  // a header that failed its CRC or broke off
  ZEV_BAD_DATA,    // a subpacket that failed its CRC, broke off or ran too long
  ZEV_CANCEL,      // five CANs in a row
};

struct ZmodemReader {
  // What the last event carried.
  ZmodemHeader header;
  uint8_t header_format = 0;  // ZHEX, ZBIN or ZBIN32
  uint8_t frame_end = 0;      // of the last subpacket
  size_t data_length = 0;
  uint8_t data[ZMODEM_MAX_DATA];
  // Bytes that stood outside any frame since the last event (a line's noise, text).
  uint32_t garbage = 0;

  // The parse (zmodem_frame.cpp).
  uint8_t state = 0;
  bool escaped = false;  // the last byte was a ZDLE
  bool data_crc32 = false;
  uint8_t cans = 0;     // CANs in a row
  uint8_t count = 0;    // bytes (hex digits for ZHEX) of the header or the CRC so far
  uint8_t raw[9] = {};  // the header's type, four bytes and its CRC, as read
  uint32_t crc = 0;     // of the subpacket so far
};

// Starts looking for a header; what was being read is dropped.
void zmodem_reader_reset(ZmodemReader* r);
// Takes one byte. After ZEV_HEADER of a type that carries data (ZDATA, ZFILE, ZSINIT,
// ZCOMMAND) the reader takes data subpackets until one ends with ZCRCE or ZCRCW; after any
// bad event, or such an end, it looks for a header again.
ZmodemEvent zmodem_reader_take(ZmodemReader* r, uint8_t byte);
// The same over `n` bytes, up to the first event (in *event, ZEV_NONE when none): the count
// taken. Splitting the bytes anywhere gives the same events.
size_t zmodem_reader_feed(ZmodemReader* r, const uint8_t* bytes, size_t n, ZmodemEvent* event);
// Whether the header's type is followed by data subpackets.
bool zmodem_carries_data(uint8_t type);

// ---- The writer ----

struct ZmodemWriter {
  bool escape_controls = false;  // the peer asked for ESCCTL
  uint8_t last = 0;              // the last byte written, for the CR after "@"
};

// Room enough for any header, and for a subpacket of n bytes.
constexpr size_t ZMODEM_HEADER_ROOM = 32;
constexpr size_t zmodem_subpacket_room(size_t n) {
  return 2 * n + 16;
}

// Each returns the bytes written to `out`.
size_t zmodem_write_hex_header(ZmodemWriter* w, const ZmodemHeader& h, uint8_t* out);
size_t zmodem_write_binary_header(ZmodemWriter* w, const ZmodemHeader& h, bool crc32, uint8_t* out);
size_t zmodem_write_subpacket(ZmodemWriter* w, const uint8_t* data, size_t n, uint8_t frame_end,
                              bool crc32, uint8_t* out);
