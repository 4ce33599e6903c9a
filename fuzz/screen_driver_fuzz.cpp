// The console driver's output parser on arbitrary program output.
//
// Input: [mode] [rows] [cols] [split] then the bytes the program writes. mode: bits 0-1 the
// charset (UTF-8, Shift-JIS, raw), bit 2 a terminal, bit 3 key labels set, bit 4 cursor
// queries answered by the terminal, bits 5-6 how the terminal draws ambiguous characters
// (unknown, narrow, wide). split seeds the write sizes.
//
// Checked: the tracked cursor stays on the screen; the output, the cursor and graph mode do
// not depend on how the bytes were cut into writes; outside raw mode the terminal gets only
// the driver's own controls and sequences, and in UTF-8 mode only well-formed UTF-8 without
// C1 controls.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_machine.h"
#include "machine/host/terminal/screen_driver.h"
#include "machine/key_layout.h"

namespace {

constexpr size_t HEADER = 4;

const uint8_t* labelled_table() {
  static uint8_t table[KEY_TABLE_SIZE];
  static bool made = false;
  if (!made) {
    // Plain, half-width kana and double-byte labels, one with a control byte.
    const char* labels[10] = {
        "LOGON",        "\xb6\xc5 AB", "\x88\x9f\x88\xa0 ",    "x\x1by  ", "F5",
        "\x82\xa0\x82", "six  ",       "\x07\x08\x09\x0a\x0d", "9",        "TEN!!"};
    for (int i = 0; i < 10; ++i) {
      uint8_t* entry = table + i * KEY_FUNCTION_ENTRY;
      entry[0] = KEY_LABEL_MARK;
      std::memset(entry + 1, ' ', KEY_LABEL_SIZE);
      std::memcpy(entry + 1, labels[i], std::strlen(labels[i]) < 5 ? std::strlen(labels[i]) : 5);
    }
    made = true;
  }
  return table;
}

void check_cursor(const ScreenDriver& d) {
  if (d.row() < 0 || d.row() >= d.text_rows() || d.col() < 0 || d.col() >= d.cols()) {
    fuzz_finding("the tracked cursor left the screen");
  }
}

// Feeds `bytes` in pieces of the sizes `next_size` gives, answering cursor queries the same
// way wherever they stop a write.
template <class NextSize>
void drive(ScreenDriver& d, const uint8_t* bytes, size_t n, bool terminal_answers,
           NextSize next_size, std::string* all_output) {
  size_t at = 0;
  while (at < n) {
    size_t want = next_size();
    if (want > n - at) want = n - at;
    size_t end = at + want;
    while (at < end) {
      size_t took = d.feed(bytes + at, end - at);
      if (took == 0 || took > end - at) fuzz_finding("feed() took no bytes or too many");
      at += took;
      check_cursor(d);
      if (d.take_cursor_query()) {
        std::string report = terminal_answers
                                 ? d.cursor_report_from_terminal(static_cast<int>(at % 61),
                                                                 static_cast<int>(at * 7 % 130))
                                 : d.cursor_report();
        check_cursor(d);
        if (report.size() < 6 || report[0] != '\x1b' || report.back() != 'R') {
          fuzz_finding("malformed cursor report");
        }
      }
    }
    *all_output += d.output();
    d.output().clear();
  }
}

bool is_own_final(char c) {
  return std::strchr("ABCDGHJKLMXmsurhl", c) != nullptr && c != 0;
}

// Outside raw mode: only BEL, BS, HT, LF, CR and the driver's own escape sequences.
void check_safe(const std::string& out, bool utf8) {
  size_t i = 0;
  while (i < out.size()) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (b == 0x1B) {
      if (i + 1 >= out.size()) fuzz_finding("ESC at the end of the output");
      char c = out[i + 1];
      if (c == '7' || c == '8' || c == 'D' || c == 'E' || c == 'M') {
        i += 2;
        continue;
      }
      if (c != '[') fuzz_finding("a foreign escape reached the terminal");
      size_t j = i + 2;
      while (j < out.size() &&
             ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == '?')) {
        ++j;
      }
      if (j >= out.size() || !is_own_final(out[j])) {
        fuzz_finding("a foreign control sequence reached the terminal");
      }
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      if (b != 0x07 && b != 0x08 && b != 0x09 && b != 0x0A && b != 0x0D) {
        fuzz_finding("a control byte reached the terminal");
      }
      ++i;
      continue;
    }
    if (b < 0x80 || !utf8) {
      ++i;
      continue;
    }
    int n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || b > 0xF4 || i + n > out.size()) fuzz_finding("malformed UTF-8 in the output");
    uint32_t cp = b & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) {
      uint8_t t = static_cast<uint8_t>(out[i + k]);
      if ((t & 0xC0) != 0x80) fuzz_finding("malformed UTF-8 in the output");
      cp = (cp << 6) | (t & 0x3F);
    }
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      fuzz_finding("malformed UTF-8 in the output");
    }
    if (cp >= 0x80 && cp <= 0x9F) fuzz_finding("a C1 control reached the terminal");
    i += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER) return 0;
  uint8_t mode = data[0];
  static const ScreenCharset charsets[4] = {ScreenCharset::UTF8, ScreenCharset::SJIS,
                                            ScreenCharset::RAW, ScreenCharset::UTF8};
  ScreenCharset charset = charsets[mode & 3];
  bool terminal = mode & 4;
  bool labels = mode & 8;
  bool terminal_answers = mode & 16;
  static const AmbiguousWidth widths[4] = {AmbiguousWidth::UNKNOWN, AmbiguousWidth::NARROW,
                                           AmbiguousWidth::WIDE, AmbiguousWidth::UNKNOWN};
  AmbiguousWidth ambiguous = widths[(mode >> 5) & 3];
  int rows = data[1] % 64;
  int cols = data[2];
  uint32_t state = data[3] * 2654435761u + 1;
  const uint8_t* bytes = data + HEADER;
  size_t n = size - HEADER;

  std::string whole_output, byte_output;
  ScreenDriver whole(charset, terminal), by_byte(charset, terminal);
  for (ScreenDriver* d : {&whole, &by_byte}) {
    d->set_size(rows, cols);
    d->set_ambiguous_width(ambiguous);
    if (labels) d->set_definitions(labelled_table());
    check_cursor(*d);
  }
  whole_output = whole.output();
  byte_output = by_byte.output();
  whole.output().clear();
  by_byte.output().clear();

  drive(
      whole, bytes, n, terminal_answers,
      [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<size_t>(1 + (state >> 16) % 97);
      },
      &whole_output);
  drive(
      by_byte, bytes, n, terminal_answers, [] { return size_t{1}; }, &byte_output);

  if (whole_output != byte_output || whole.row() != by_byte.row() || whole.col() != by_byte.col() ||
      whole.label_shown() != by_byte.label_shown() || whole.graph_mode() != by_byte.graph_mode()) {
    fuzz_finding("the output depends on how the bytes were cut into writes");
  }
  if (charset != ScreenCharset::RAW) {
    check_safe(whole_output, charset == ScreenCharset::UTF8);
    check_safe(whole.restore_sequence(), charset == ScreenCharset::UTF8);
  }
  return 0;
}
