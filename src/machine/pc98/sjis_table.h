// Shift-JIS (CP932) to and from Unicode, the one table of the whole machine, built with iconv
// at first use: every double-byte code and the half-width katakana A1h to DFh. The console,
// the keyboard, the program's messages and file names all convert through it, byte by byte,
// without an iconv call per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class SjisTable {
 public:
  // The table of the running program, built once.
  static const SjisTable& get();

  static bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
  static bool is_trail(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
  static bool is_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

  // Appends the UTF-8 of a double-byte code; a code without one gives the geta mark.
  void append_double(uint8_t lead, uint8_t trail, std::string* out) const;
  // Appends the UTF-8 of a double-byte code; false, with nothing appended, when it has none.
  bool append_double_known(uint8_t lead, uint8_t trail, std::string* out) const;
  // The code point of a double-byte code, or -1 when it has none.
  int32_t code_point_of_double(uint8_t lead, uint8_t trail) const;
  // Appends the UTF-8 of a half-width katakana byte.
  void append_kana(uint8_t b, std::string* out) const;
  // The Shift-JIS bytes (1 or 2, high byte first) of a code point, as the keyboard types it
  // (a few look-alike characters included); 0 when there are none.
  int sjis_of(uint32_t code_point, uint8_t out[2]) const;
  // The same, but only a code that converts back to this very code point: a name converted
  // there and back is the same name.
  int sjis_exact(uint32_t code_point, uint8_t out[2]) const;

 private:
  SjisTable();
  struct Utf8 {
    uint8_t n;
    char bytes[3];
  };
  const Utf8& entry(uint8_t lead, uint8_t trail) const;
  std::vector<Utf8> doubles_;  // indexed by (lead index) * 192 + (trail - 0x40)
  Utf8 kana_[0x3F];
  std::unordered_map<uint32_t, uint16_t> from_unicode_;
};

// The code point of a complete UTF-8 sequence of n bytes, or -1 when it is not one.
int32_t utf8_decode(const uint8_t* bytes, size_t n);
// The length a UTF-8 lead byte announces, 0 for a byte that cannot start a sequence.
int utf8_length(uint8_t lead);
