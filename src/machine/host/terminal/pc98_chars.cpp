#include "machine/host/terminal/pc98_chars.h"

#include <cstring>
#include <vector>

#include "machine/pc98/sjis_table.h"

namespace {

// The ANK font's graphic characters, one column each.
constexpr char ANK_80_9F[] =
    "▁▂▃▄▅▆▇█▏▎▍▌▋▊▉┼"
    "┴┬┤├▔─│▕┌┐└┘╭╮╰╯";
// E0h-F7h; F8h-FBh and FDh-FFh are empty, FCh is the backslash (5Ch shows the yen sign).
constexpr char ANK_E0_F7[] =
    "═╞╪╡◢◣◥◤♠♥♦♣●○╱╲"
    "╳円年月日時分秒";
// JIS row 10, cells 64-94: ヰ ヱ ヮ ヵ ヶ, then ヴ and the voiced and semi-voiced katakana.
constexpr char ROW10_KANA_64_94[] = "ｲｴﾜｶｹｳｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾊﾊﾋﾋﾌﾌﾍﾍﾎﾎ";
constexpr char ROW10_MARKS_64_94[] = "-----vvvvvvvvvvvvvvvvvsvsvsvsvs";
// JIS row 11: cells 2 and 3 (〝 〟 in half width), and 80-94 (´ ¨ ‘ “ 〔 〕 〈 〉 《 》 『 』 【 】
// ―): the brackets have no half-width form in Unicode and are shown by their nearest one-column
// look-alikes.
constexpr char ROW11_2_3[] = "″„";
constexpr char ROW11_80_94[] = "´¨‘“❲❳⟨⟩⟪⟫｢｣⦗⦘―";
constexpr uint32_t BOX_DRAWING = 0x2500;  // cells 4-79 of rows 11 and 12: U+2500 to U+254B
// For each of U+2500 to U+254B, what goes on to its right: '-' a light line, '=' a heavy one,
// 's' the same dashes, ' ' nothing.
constexpr char BOX_RIGHT_ARMS[] =
    "-=  ss  ss  -=-=    -=-=    -=---===        --==--==--==--==--==----=-===-==";
constexpr int BOX_FIRST_CELL = 4, BOX_LAST_CELL = 79;
constexpr uint32_t GETA = 0x3013;  // 〓: a code the PC-98 leaves empty
constexpr uint32_t COMBINING_VOICED = 0x3099, COMBINING_SEMI_VOICED = 0x309A;

constexpr int TRAIL_SPAN = 0xFD - 0x40;

// East Asian ambiguous width, for the characters this table gives (CP932's and the PC-98's
// own): no other character of the table lies inside these ranges. The combining voiced marks
// are counted in: a terminal may give them a column.
constexpr struct {
  uint32_t first, last;
} AMBIGUOUS[] = {
    {0x00A7, 0x201D}, {0x2020, 0x2665}, {0x266A, 0x266F}, {0x3099, 0x309A}, {0xE000, 0xE757}};

bool ambiguous(uint32_t cp) {
  for (const auto& r : AMBIGUOUS) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

void append_utf8(uint32_t cp, ConsoleGlyph* g) {
  char* p = g->utf8 + g->size;
  if (cp < 0x80) {
    p[0] = static_cast<char>(cp);
    g->size += 1;
  } else if (cp < 0x800) {
    p[0] = static_cast<char>(0xC0 | cp >> 6);
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    g->size += 2;
  } else {
    p[0] = static_cast<char>(0xE0 | cp >> 12);
    p[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    g->size += 3;
  }
  if (ambiguous(cp)) g->ambiguous = true;
}

ConsoleGlyph glyph(uint32_t cp, int cells) {
  ConsoleGlyph g = {};
  g.cells = static_cast<uint8_t>(cells);
  append_utf8(cp, &g);
  char arm = cp >= BOX_DRAWING && cp < BOX_DRAWING + sizeof BOX_RIGHT_ARMS - 1
                 ? BOX_RIGHT_ARMS[cp - BOX_DRAWING]
                 : ' ';
  const char* filler = arm == '-' ? "─" : arm == '=' ? "━" : arm == 's' ? g.utf8 : " ";
  g.filler_size = static_cast<uint8_t>(std::strlen(filler));
  std::memcpy(g.filler, filler, g.filler_size);
  return g;
}

// The n-th character (from 0) of a UTF-8 text of characters up to three bytes long.
uint32_t nth(const char* utf8, int n) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
  for (;;) {
    int len = utf8_length(*p);
    if (n-- == 0) return static_cast<uint32_t>(utf8_decode(p, static_cast<size_t>(len)));
    p += len;
  }
}

// A one-column character of the ANK font, 80h-FFh.
ConsoleGlyph ank(uint8_t b) {
  if (b <= 0x9F) return glyph(nth(ANK_80_9F, b - 0x80), 1);
  if (b >= 0xA1 && b <= 0xDF) return glyph(0xFF61 + (b - 0xA1), 1);
  if (b >= 0xE0 && b <= 0xF7) {
    uint32_t cp = nth(ANK_E0_F7, b - 0xE0);
    // The kanji are half-width on the PC-98; Unicode has them only in full width.
    return glyph(cp, cp >= 0x4E00 ? 2 : 1);
  }
  if (b == 0xFC) return glyph('\\', 1);
  return glyph(' ', 1);  // empty in the font: a blank cell
}

ConsoleGlyph half_width_row(int row, int cell) {
  if (row == 9) return glyph(0x20 + static_cast<uint32_t>(cell), 1);
  if (row == 10) {
    if (cell <= 63) return ank(static_cast<uint8_t>(0xA0 + cell));
    ConsoleGlyph g = glyph(nth(ROW10_KANA_64_94, cell - 64), 1);
    char mark = ROW10_MARKS_64_94[cell - 64];
    if (mark != '-') append_utf8(mark == 'v' ? COMBINING_VOICED : COMBINING_SEMI_VOICED, &g);
    return g;
  }
  if (cell >= BOX_FIRST_CELL && cell <= BOX_LAST_CELL) {
    return glyph(BOX_DRAWING + static_cast<uint32_t>(cell - BOX_FIRST_CELL), 1);
  }
  if (cell == 2 || cell == 3) return glyph(nth(ROW11_2_3, cell - 2), 1);
  if (cell >= 80) return glyph(nth(ROW11_80_94, cell - 80), 1);
  return glyph(' ', 1);  // 11-1 is empty: a blank cell
}

ConsoleGlyph pc98_row(uint8_t lead, uint8_t trail) {
  bool even = trail >= 0x9F;
  int row = (lead - 0x81) * 2 + (even ? 2 : 1);
  int cell = even ? trail - 0x9E : trail - 0x3F - (trail > 0x7F ? 1 : 0);
  if (row <= 11) return half_width_row(row, cell);
  if (cell >= BOX_FIRST_CELL && cell <= BOX_LAST_CELL) {
    return glyph(BOX_DRAWING + static_cast<uint32_t>(cell - BOX_FIRST_CELL), 2);
  }
  return glyph(GETA, 2);
}

class Table {
 public:
  Table() : doubles_(static_cast<size_t>(60 * TRAIL_SPAN)) {
    const SjisTable& cp932 = SjisTable::get();
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!SjisTable::is_lead(static_cast<uint8_t>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        ConsoleGlyph& g = doubles_[index(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail))];
        if (!SjisTable::is_trail(static_cast<uint8_t>(trail))) {
          g = glyph(GETA, 2);
        } else if (lead == 0x85 || lead == 0x86) {
          g = pc98_row(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
        } else {
          int32_t cp =
              cp932.code_point_of_double(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
          g = glyph(cp < 0 ? GETA : static_cast<uint32_t>(cp), 2);
        }
      }
    }
    for (int b = 0x80; b <= 0xFF; ++b) singles_[b - 0x80] = ank(static_cast<uint8_t>(b));
  }

  const ConsoleGlyph& double_byte(uint8_t lead, uint8_t trail) const {
    return doubles_[index(lead, trail)];
  }
  const ConsoleGlyph& single_byte(uint8_t b) const { return singles_[b - 0x80]; }

 private:
  static size_t index(uint8_t lead, uint8_t trail) {
    int l = lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 0x1F;
    return static_cast<size_t>(l * TRAIL_SPAN + (trail - 0x40));
  }

  std::vector<ConsoleGlyph> doubles_;
  ConsoleGlyph singles_[0x80];
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

namespace pc98_chars {

const ConsoleGlyph& double_byte(uint8_t lead, uint8_t trail) {
  return table().double_byte(lead, trail);
}

const ConsoleGlyph& single_byte(uint8_t b) {
  return table().single_byte(b < 0x80 ? 0x80 : b);
}

}  // namespace pc98_chars
