// ZMODEM frames built for the tests on their own, bit by bit from the protocol's description,
// not with the program's writer: hex and binary headers, data subpackets, the escaping.
#pragma once

#include <cstdint>
#include <string>

namespace zwire {

constexpr char ZPAD = '*', ZDLE = 0x18;
constexpr char ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';

inline uint16_t crc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (char ch : bytes) {
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(ch) << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

inline uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : bytes) {
    crc ^= static_cast<uint8_t>(ch);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The bytes a sender must escape: ZDLE, DLE, XON, XOFF with and without the high bit, CR
// after "@", and with `controls` every byte whose bits 5 and 6 are clear.
inline bool must_escape(uint8_t b, uint8_t before, bool controls) {
  uint8_t low = b & 0x7F;
  if (low == 0x18 || low == 0x10 || low == 0x11 || low == 0x13) return true;
  if (low == 0x0D && (before & 0x7F) == '@') return true;
  return controls && (b & 0x60) == 0;
}

// `raw` escaped; `before` is the byte sent before it.
inline std::string escape(const std::string& raw, bool controls = false, uint8_t before = 0) {
  std::string out;
  for (char ch : raw) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (must_escape(b, before, controls)) {
      out += ZDLE;
      out += static_cast<char>(b ^ 0x40);
    } else {
      out += ch;
    }
    before = b;
  }
  return out;
}

inline std::string four(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

// Type and four bytes as a header carries them: ZP0 first (a position's lowest byte), ZF0
// last.
inline std::string header_bytes(uint8_t type, uint32_t four_bytes) {
  return std::string(1, static_cast<char>(type)) + four(four_bytes);
}
inline uint32_t flags(uint8_t f0, uint8_t f1 = 0, uint8_t f2 = 0, uint8_t f3 = 0) {
  return uint32_t{f3} | uint32_t{f2} << 8 | uint32_t{f1} << 16 | uint32_t{f0} << 24;
}

inline std::string hex_header(uint8_t type, uint32_t four_bytes, bool xon = true) {
  static const char* digits = "0123456789abcdef";
  std::string raw = header_bytes(type, four_bytes);
  uint16_t crc = crc16(raw);
  raw += static_cast<char>(crc >> 8);
  raw += static_cast<char>(crc & 0xFF);
  std::string out =
      "**\x18"
      "B";
  for (char ch : raw) {
    out += digits[static_cast<uint8_t>(ch) >> 4];
    out += digits[static_cast<uint8_t>(ch) & 0x0F];
  }
  out += "\r\x8a";
  if (xon) out += '\x11';
  return out;
}

inline std::string binary_header(uint8_t type, uint32_t four_bytes, bool crc32_kind,
                                 bool controls = false) {
  std::string raw = header_bytes(type, four_bytes);
  std::string check;
  if (crc32_kind) {
    check = four(crc32(raw));
  } else {
    uint16_t c = crc16(raw);
    check = std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  return std::string{ZPAD, ZDLE, crc32_kind ? 'C' : 'A'} + escape(raw + check, controls);
}

// A data subpacket: the data escaped, ZDLE and its end, the CRC over the data and the end.
inline std::string subpacket(const std::string& data, char end, bool crc32_kind,
                             bool controls = false) {
  std::string check;
  if (crc32_kind) {
    check = four(crc32(data + end));
  } else {
    uint16_t c = crc16(data + end);
    check = std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
  }
  return escape(data, controls) + ZDLE + end + escape(check, controls);
}

}  // namespace zwire
