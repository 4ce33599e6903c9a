// The ZMODEM frame reader and writer (zmodem_frame.h).
#include "transfer/zmodem_frame.h"

#include <array>

namespace {

// Converts between a byte stream and ZMODEM headers and data subpackets, with no input or output
// of its own. On the reading side each byte passes the cancel count, then goes to the step for the
// reader's current state; an event comes out when a CRC has been checked, a frame is broken or a
// cancel is complete. A good header decides whether subpackets follow and which CRC width they
// use. The writing side builds each header or subpacket in the caller's buffer, and carries the
// last byte sent from call to call, because escaping a CR depends on it.
constexpr uint8_t XON = 0x11, XOFF = 0x13;
constexpr uint8_t CANCEL_CANS = 5;
// Two digits for each of the seven bytes.
constexpr int HEX_HEADER_DIGITS = 14;  // type, four bytes, CRC-16
constexpr int BIN_HEADER_BYTES = 7;    // type, four bytes, CRC-16
constexpr int BIN32_HEADER_BYTES = 9;  // type, four bytes, CRC-32

// Entry i is the CRC register after the eight bits of i have been shifted through it, high bit
// first. For i = 1, seven shifts give 0x8000 and the eighth drops that bit and leaves 0x1021.
constexpr auto CRC16_TABLE = [] {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    }
    t[i] = c;
  }
  return t;
}();

// The low-bit-first counterpart: for i = 128, seven shifts give 1, and the eighth leaves
// 0xEDB88320.
constexpr auto CRC32_TABLE = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}();

// What the writer does with each byte: send it, escape it, or escape it after "@" (a CR,
// which with the "@" before it would be a network's command escape).
enum Escape : uint8_t { PLAIN = 0, ALWAYS = 1, AFTER_AT = 2 };

// Classifies by the low seven bits, so a byte with its high bit set is treated like its plain
// twin: 0x91 is escaped just as 0x11 is.
constexpr auto escape_table(bool controls) {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int low = b & 0x7F;
    if (low == 0x0D) t[b] = AFTER_AT;
    if (low == 0x10 || low == XON || low == XOFF || low == ZDLE) t[b] = ALWAYS;
    // Covers 0x00 to 0x1F and 0x80 to 0x9F. It must come after the CR rule, since it turns
    // AFTER_AT into ALWAYS.
    if (controls && (b & 0x60) == 0) t[b] = ALWAYS;
  }
  return t;
}
constexpr auto ESCAPE_PLAIN = escape_table(false);
constexpr auto ESCAPE_CONTROLS = escape_table(true);

// Bytes the data state cannot take as they are.
constexpr auto DATA_SPECIAL = [] {
  std::array<bool, 256> t{};
  t[ZDLE] = t[XON] = t[XOFF] = t[XON | 0x80] = t[XOFF | 0x80] = true;
  return t;
}();

// HUNT to PAD_ZDLE find a frame's opening, HEX and BINARY collect a header, and the last three
// repeat for each subpacket until one ends the frame.
enum State : uint8_t {
  HUNT,        // for ZPAD
  PAD,         // after one or more ZPAD
  PAD_ZDLE,    // after ZPAD ZDLE: the format byte
  HEX,         // the hex digits
  BINARY,      // the escaped bytes of a binary header
  HEX_CR,      // after a hex header: its CR, or what follows
  HEX_LF,      // its LF, or what follows
  DATA_FIRST,  // the first byte of a subpacket
  DATA,        // a subpacket's data
  DATA_CRC,    // its CRC
};

// The writer escapes these four bytes, so a bare one on the line was put there by flow control and
// can be dropped without losing data.
bool is_flow_control(uint8_t b) {
  return (b & 0x7F) == XON || (b & 0x7F) == XOFF;
}

int hex_value(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// One byte of an escaped stream: a byte (`*out`), nothing yet, the end of a subpacket
// (`*out` is which), or an escape that means nothing.
enum Decoded : uint8_t { D_NOTHING, D_BYTE, D_END, D_BAD };

// The escape flag lives in the reader, so a ZDLE and the byte it governs may arrive in separate
// calls. For example, 0x11 travels as ZDLE 0x51, and 0x51 ^ 0x40 gives 0x11 back.
Decoded decode(ZmodemReader* r, uint8_t b, uint8_t* out) {
  if (!r->escaped) {
    if (b == ZDLE) {
      r->escaped = true;
      return D_NOTHING;
    }
    if (is_flow_control(b)) return D_NOTHING;
    *out = b;
    return D_BYTE;
  }
  // A CAN after the ZDLE is counted towards a cancel; flow control may fall between the two.
  if (b == ZDLE || is_flow_control(b)) return D_NOTHING;
  r->escaped = false;
  *out = b;
  // The subpacket ends and the two rubout codes have to be recognized before the range test below,
  // which would reject them.
  if (b >= ZCRCE && b <= ZCRCW) return D_END;
  if (b == ZRUB0) {
    *out = 0x7F;
    return D_BYTE;
  }
  if (b == ZRUB1) {
    *out = 0xFF;
    return D_BYTE;
  }
  // Leaves 0x40 to 0x5F and 0xC0 to 0xDF, which decode to the control ranges 0x00 to 0x1F and 0x80
  // to 0x9F.
  if ((b & 0x60) != 0x40) return D_BAD;
  *out = b ^ 0x40;
  return D_BYTE;
}

// Clears the escape as well, or the first byte of the next frame would be decoded as an escaped
// one. The cancel count is kept, so a run of CANs that breaks a frame still adds up.
void hunt(ZmodemReader* r) {
  r->state = HUNT;
  r->escaped = false;
}

// Drops the frame in progress and hands the event back, so that a caller can fail in one return
// statement.
ZmodemEvent bad(ZmodemReader* r, ZmodemEvent e) {
  hunt(r);
  r->garbage = 0;
  return e;
}

// The five bytes covered are the type and the four header bytes. A CRC-32 arrives low byte first,
// a CRC-16 high byte first.
bool header_crc_good(const ZmodemReader* r) {
  if (r->header_format == ZBIN32) {
    uint32_t crc = zmodem_crc32(r->raw, 5);
    uint32_t sent = uint32_t{r->raw[5]} | uint32_t{r->raw[6]} << 8 | uint32_t{r->raw[7]} << 16 |
                    uint32_t{r->raw[8]} << 24;
    return crc == sent;
  }
  uint16_t crc = 0;
  for (int i = 0; i < 5; ++i) crc = zmodem_crc16_update(crc, r->raw[i]);
  return crc == (r->raw[5] << 8 | r->raw[6]);
}

// The header is copied out of raw only once its CRC holds, so a damaged one leaves the previous
// header in place.
ZmodemEvent header_complete(ZmodemReader* r) {
  if (!header_crc_good(r)) return bad(r, ZEV_BAD_HEADER);
  r->header.type = r->raw[0];
  for (int i = 0; i < 4; ++i) r->header.b[i] = r->raw[1 + i];
  r->garbage = 0;
  r->escaped = false;
  // Subpackets after a hex or ZBIN header are checked with CRC-16; only ZBIN32 switches them to
  // CRC-32.
  r->data_crc32 = r->header_format == ZBIN32;
  // A hex header ends with CR and LF, which are not the subpacket's first bytes.
  if (r->header_format == ZHEX) {
    r->state = HEX_CR;
  } else {
    r->state = zmodem_carries_data(r->header.type) ? DATA_FIRST : HUNT;
  }
  return ZEV_HEADER;
}

// Where the reader goes after a header and its line end.
void after_header(ZmodemReader* r) {
  r->state = zmodem_carries_data(r->header.type) ? DATA_FIRST : HUNT;
}

// Each break leads to the common tail, where the byte counts as garbage and the search starts
// again.
ZmodemEvent take_hunting(ZmodemReader* r, uint8_t b) {
  switch (r->state) {
    case PAD:
      if (b == ZPAD) return ZEV_NONE;
      if (b == ZDLE) {
        r->state = PAD_ZDLE;
        return ZEV_NONE;
      }
      break;
    case PAD_ZDLE:
      if (b == ZHEX || b == ZBIN || b == ZBIN32) {
        r->header_format = b;
        r->state = b == ZHEX ? HEX : BINARY;
        r->count = 0;
        r->escaped = false;
        return ZEV_NONE;
      }
      if (b == ZDLE) return ZEV_NONE;  // a cancel may be beginning
      break;
    default:
      break;
  }
  ++r->garbage;
  // A ZPAD that spoils one opening may start another: in ZPAD ZDLE ZPAD ZDLE ZHEX the second ZPAD
  // returns to PAD and the header is still found.
  r->state = b == ZPAD ? PAD : HUNT;
  return ZEV_NONE;
}

ZmodemEvent take_hex(ZmodemReader* r, uint8_t b) {
  if (is_flow_control(b)) return ZEV_NONE;
  int v = hex_value(b);
  if (v < 0) {
    // This sets HUNT, so the move to PAD has to come after it.
    ZmodemEvent e = bad(r, ZEV_BAD_HEADER);
    // The byte that broke it may begin the next header.
    if (b == ZPAD) r->state = PAD;
    return e;
  }
  // Two digits share a slot, the high half first: "1a" stores 0x10, then ORs in 0x0A. The even
  // digit overwrites whatever an earlier frame left there.
  uint8_t& slot = r->raw[r->count / 2];
  slot = (r->count % 2 == 0) ? static_cast<uint8_t>(v << 4) : static_cast<uint8_t>(slot | v);
  if (++r->count < HEX_HEADER_DIGITS) return ZEV_NONE;
  return header_complete(r);
}

ZmodemEvent take_binary(ZmodemReader* r, uint8_t b) {
  uint8_t v;
  Decoded d = decode(r, b, &v);
  if (d == D_NOTHING) return ZEV_NONE;
  if (d != D_BYTE) return bad(r, ZEV_BAD_HEADER);
  // Only decoded bytes advance the count, so escapes do not use up the 7 or 9 bytes needed.
  r->raw[r->count++] = v;
  int need = r->header_format == ZBIN32 ? BIN32_HEADER_BYTES : BIN_HEADER_BYTES;
  if (r->count < need) return ZEV_NONE;
  return header_complete(r);
}

// Does not check for room: both callers compare data_length with ZMODEM_MAX_DATA first.
void data_byte(ZmodemReader* r, uint8_t v) {
  r->data[r->data_length++] = v;
  r->crc = r->data_crc32 ? zmodem_crc32_update(r->crc, v)
                         : zmodem_crc16_update(static_cast<uint16_t>(r->crc), v);
}

ZmodemEvent take_data(ZmodemReader* r, uint8_t b) {
  uint8_t v;
  Decoded d = decode(r, b, &v);
  switch (d) {
    case D_NOTHING:
      return ZEV_NONE;
    case D_BYTE:
      // A subpacket of exactly ZMODEM_MAX_DATA bytes is accepted, because its end mark takes no
      // room in data; one byte more is an error.
      if (r->data_length == ZMODEM_MAX_DATA) return bad(r, ZEV_BAD_DATA);
      data_byte(r, v);
      return ZEV_NONE;
    case D_END:
      r->frame_end = v;
      // The CRC covers the end mark too, although it is not stored as data. zmodem_write_subpacket
      // does the same.
      r->crc = r->data_crc32 ? zmodem_crc32_update(r->crc, v)
                             : zmodem_crc16_update(static_cast<uint16_t>(r->crc), v);
      r->state = DATA_CRC;
      // raw is used again for the CRC bytes, so its index restarts.
      r->count = 0;
      return ZEV_NONE;
    default:
      return bad(r, ZEV_BAD_DATA);
  }
}

ZmodemEvent take_data_crc(ZmodemReader* r, uint8_t b) {
  uint8_t v;
  Decoded d = decode(r, b, &v);
  if (d == D_NOTHING) return ZEV_NONE;
  if (d != D_BYTE) return bad(r, ZEV_BAD_DATA);
  r->raw[r->count++] = v;
  bool good;
  if (r->data_crc32) {
    if (r->count < 4) return ZEV_NONE;
    uint32_t sent = uint32_t{r->raw[0]} | uint32_t{r->raw[1]} << 8 | uint32_t{r->raw[2]} << 16 |
                    uint32_t{r->raw[3]} << 24;
    // The running value started at all ones and was never inverted, so the final complement is
    // taken here.
    good = ~r->crc == sent;
  } else {
    if (r->count < 2) return ZEV_NONE;
    good = (r->crc & 0xFFFF) == static_cast<uint32_t>(r->raw[0] << 8 | r->raw[1]);
  }
  if (!good) return bad(r, ZEV_BAD_DATA);
  r->garbage = 0;
  // These two end the frame, and a header must come next. After the other ends another subpacket
  // follows directly, without a header.
  if (r->frame_end == ZCRCE || r->frame_end == ZCRCW) {
    hunt(r);
  } else {
    r->state = DATA_FIRST;
  }
  return ZEV_DATA;
}

}  // namespace

// The position goes low byte first: 0x12345678 becomes 78 56 34 12.
ZmodemHeader zmodem_position_header(uint8_t type, uint32_t position) {
  ZmodemHeader h;
  h.type = type;
  for (int i = 0; i < 4; ++i) h.b[i] = static_cast<uint8_t>(position >> (8 * i));
  return h;
}

// The ZF constants, not the order of the arguments, decide where each flag lands in b.
ZmodemHeader zmodem_flags_header(uint8_t type, uint8_t f0, uint8_t f1, uint8_t f2, uint8_t f3) {
  ZmodemHeader h;
  h.type = type;
  h.b[ZF0] = f0;
  h.b[ZF1] = f1;
  h.b[ZF2] = f2;
  h.b[ZF3] = f3;
  return h;
}

// The shift to eight bits keeps the index within 0 to 255. Starting from 0, the byte 0x01 gives
// 0x1021.
uint16_t zmodem_crc16_update(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ CRC16_TABLE[(crc >> 8) ^ byte]);
}

// Works on the bare register: the caller starts it at all ones and complements the end result,
// which zmodem_crc32 does by itself.
uint32_t zmodem_crc32_update(uint32_t crc, uint8_t byte) {
  return CRC32_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The complement on entry undoes the one on exit, so passing an earlier result as crc continues it
// over more bytes. With n = 0 crc comes back unchanged.
uint32_t zmodem_crc32(const uint8_t* bytes, size_t n, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = CRC32_TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool zmodem_carries_data(uint8_t type) {
  return type == ZDATA || type == ZFILE || type == ZSINIT || type == ZCOMMAND;
}

void zmodem_reader_reset(ZmodemReader* r) {
  hunt(r);
  r->cans = 0;
  r->count = 0;
  r->garbage = 0;
}

namespace {

// A byte that turns out not to be a hex header's line end is dispatched again in the new state, so
// it is not lost. That goes one level deep, since after_header picks only DATA_FIRST or HUNT.
ZmodemEvent dispatch(ZmodemReader* r, uint8_t b) {
  switch (r->state) {
    case HUNT:
      if (b == ZPAD) {
        r->state = PAD;
      } else {
        ++r->garbage;
      }
      return ZEV_NONE;
    case PAD:
    case PAD_ZDLE:
      // Flow control may fall anywhere, inside a header too.
      if (is_flow_control(b)) return ZEV_NONE;
      return take_hunting(r, b);
    case HEX:
      return take_hex(r, b);
    case BINARY:
      return take_binary(r, b);
    case HEX_CR:
      if (is_flow_control(b)) return ZEV_NONE;
      // The parity bit is masked here and for the LF, which the writer sends as 0x8A.
      if ((b & 0x7F) == '\r') {
        r->state = HEX_LF;
        return ZEV_NONE;
      }
      after_header(r);
      return dispatch(r, b);
    case HEX_LF:
      if (is_flow_control(b)) return ZEV_NONE;
      after_header(r);
      return (b & 0x7F) == '\n' ? ZEV_NONE : dispatch(r, b);
    case DATA_FIRST:
      // Cleared on the next subpacket's first byte and not when the last one ended, so data and
      // data_length stay readable after ZEV_DATA until more bytes are fed.
      r->data_length = 0;
      r->crc = r->data_crc32 ? 0xFFFFFFFFu : 0;
      r->state = DATA;
      return take_data(r, b);
    case DATA:
      return take_data(r, b);
    default:
      return take_data_crc(r, b);
  }
}

}  // namespace

ZmodemEvent zmodem_reader_take(ZmodemReader* r, uint8_t b) {
  // A shortcut for ordinary data bytes, with the same result as the way through dispatch and
  // decode. The limit test has to be repeated because take_data is bypassed.
  if (r->state == DATA && !r->escaped && !DATA_SPECIAL[b]) [[likely]] {
    r->cans = 0;
    if (r->data_length == ZMODEM_MAX_DATA) return bad(r, ZEV_BAD_DATA);
    data_byte(r, b);
    return ZEV_NONE;
  }
  // ZDLE and CAN are the same byte, so the count runs in every state, and the fifth in a row
  // cancels even inside a subpacket. Any other byte starts it over.
  if (b == ZDLE) {
    if (++r->cans >= CANCEL_CANS) {
      zmodem_reader_reset(r);
      return ZEV_CANCEL;
    }
  } else {
    r->cans = 0;
  }
  return dispatch(r, b);
}

// Stops at the first event and returns how many bytes were used: an event on the fourth of ten
// returns 4, and the caller feeds the other six again. An event on the last byte also returns n,
// so *event has to be looked at, not the count alone.
size_t zmodem_reader_feed(ZmodemReader* r, const uint8_t* bytes, size_t n, ZmodemEvent* event) {
  *event = ZEV_NONE;
  for (size_t i = 0; i < n; ++i) {
    ZmodemEvent e = zmodem_reader_take(r, bytes[i]);
    if (e != ZEV_NONE) {
      *event = e;
      return i + 1;
    }
  }
  return n;
}

// ---- The writer ----

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Writes one or two bytes. A CR after "@" goes out as ZDLE 0x4D, elsewhere as it is; last records
// the byte as sent, after any escaping.
inline uint8_t* put_escaped(ZmodemWriter* w, const std::array<uint8_t, 256>& table, uint8_t b,
                            uint8_t* out) {
  uint8_t e = table[b];
  if (e == ALWAYS || (e == AFTER_AT && (w->last & 0x7F) == '@')) {
    *out++ = ZDLE;
    b ^= 0x40;
  }
  *out++ = b;
  w->last = b;
  return out;
}

const std::array<uint8_t, 256>& table_of(const ZmodemWriter* w) {
  return w->escape_controls ? ESCAPE_CONTROLS : ESCAPE_PLAIN;
}

uint8_t* put_hex(uint8_t b, uint8_t* out) {
  *out++ = static_cast<uint8_t>(HEX_DIGITS[b >> 4]);
  *out++ = static_cast<uint8_t>(HEX_DIGITS[b & 0x0F]);
  return out;
}

}  // namespace

// Needs room for 21 bytes: four to open, 14 digits, CR, LF and XON. The digits are never escaped.
size_t zmodem_write_hex_header(ZmodemWriter* w, const ZmodemHeader& h, uint8_t* out) {
  uint8_t* p = out;
  *p++ = ZPAD;
  *p++ = ZPAD;
  *p++ = ZDLE;
  *p++ = ZHEX;
  uint16_t crc = zmodem_crc16_update(0, h.type);
  p = put_hex(h.type, p);
  for (uint8_t b : h.b) {
    crc = zmodem_crc16_update(crc, b);
    p = put_hex(b, p);
  }
  p = put_hex(static_cast<uint8_t>(crc >> 8), p);
  p = put_hex(static_cast<uint8_t>(crc), p);
  *p++ = '\r';
  *p++ = '\n' | 0x80;
  // XON restarts a sender that flow control stopped; ZACK and ZFIN go without (the document's
  // rule: after those the other side may be a terminal again).
  if (h.type != ZACK && h.type != ZFIN) *p++ = XON;
  w->last = p[-1];
  return static_cast<size_t>(p - out);
}

// Needs up to 21 bytes with CRC-32 (three to open, then nine that may each double) and 17 with
// CRC-16. The CRC is taken over the bytes before escaping.
size_t zmodem_write_binary_header(ZmodemWriter* w, const ZmodemHeader& h, bool crc32,
                                  uint8_t* out) {
  const auto& table = table_of(w);
  uint8_t* p = out;
  *p++ = ZPAD;
  *p++ = ZDLE;
  *p++ = crc32 ? ZBIN32 : ZBIN;
  w->last = p[-1];
  uint8_t raw[5] = {h.type, h.b[0], h.b[1], h.b[2], h.b[3]};
  for (uint8_t b : raw) p = put_escaped(w, table, b, p);
  if (crc32) {
    uint32_t crc = zmodem_crc32(raw, 5);
    for (int i = 0; i < 4; ++i) p = put_escaped(w, table, static_cast<uint8_t>(crc >> (8 * i)), p);
  } else {
    uint16_t crc = 0;
    for (uint8_t b : raw) crc = zmodem_crc16_update(crc, b);
    p = put_escaped(w, table, static_cast<uint8_t>(crc >> 8), p);
    p = put_escaped(w, table, static_cast<uint8_t>(crc), p);
  }
  return static_cast<size_t>(p - out);
}

// Needs up to 2n + 10 bytes with CRC-32, 2n + 6 with CRC-16: 1024 data bytes may take 2058. With n
// = 0 only the end mark and its CRC are written.
size_t zmodem_write_subpacket(ZmodemWriter* w, const uint8_t* data, size_t n, uint8_t frame_end,
                              bool crc32, uint8_t* out) {
  const auto& table = table_of(w);
  uint8_t* p = out;
  if (crc32) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      crc = CRC32_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
      p = put_escaped(w, table, data[i], p);
    }
    // The end mark joins the CRC before the complement, but goes out behind a bare ZDLE and not
    // through put_escaped, since that pair is what the reader takes for the end.
    crc = ~zmodem_crc32_update(crc, frame_end);
    *p++ = ZDLE;
    *p++ = frame_end;
    // Kept current because the CRC bytes are escaped too, and one of them may be a CR.
    w->last = frame_end;
    for (int i = 0; i < 4; ++i) p = put_escaped(w, table, static_cast<uint8_t>(crc >> (8 * i)), p);
  } else {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
      crc = zmodem_crc16_update(crc, data[i]);
      p = put_escaped(w, table, data[i], p);
    }
    crc = zmodem_crc16_update(crc, frame_end);
    *p++ = ZDLE;
    *p++ = frame_end;
    w->last = frame_end;
    p = put_escaped(w, table, static_cast<uint8_t>(crc >> 8), p);
    p = put_escaped(w, table, static_cast<uint8_t>(crc), p);
  }
  return static_cast<size_t>(p - out);
}
