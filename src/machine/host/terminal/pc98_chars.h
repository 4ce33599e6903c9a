// What the PC-98 console shows for each character code, for the screen driver only: file
// names, messages and keys keep the code page of machine/pc98/sjis_table.h.
//
// Built from NEC's character charts of the PC-9800 series (the ANK font and the JIS rows of
// the kanji ROM, as the font ROM of a PC-9821 holds them) on top of CP932:
// - JIS row 9 (8540h-859Eh): half-width two-byte copies of ASCII 21h-7Eh, one column each.
// - JIS row 10 (859Fh-85FCh): half-width katakana A1h-DFh, then ヰ ヱ ヮ ヵ ヶ and the voiced
//   katakana (ヴ ガ ... ポ) in one column each; Unicode has no one-column form of these, so they
//   are shown as the nearest half-width katakana, the voiced ones with a combining mark.
// - JIS row 11 (8640h-869Eh): half-width box drawing, U+2500 to U+254B in Unicode's order,
//   and half-width quotes and brackets.
// - JIS row 12 (869Fh-86EDh): the same box drawing full width, two columns.
// - The ANK font's graphic characters at 80h-9Fh and E0h-FFh: blocks, box drawing, triangles,
//   card suits, circles, diagonals and the kanji 円年月日時分秒, shown in graph mode
//   (ESC ) 3) and by a byte that stands alone outside a two-byte character.
// Every other two-byte code is CP932's; 〓 stands only for codes the PC-98 leaves empty.
#pragma once

#include <cstdint>

struct ConsoleGlyph {
  char utf8[7];
  uint8_t size;    // bytes of utf8
  uint8_t cells;   // columns the console counts for it
  bool ambiguous;  // of East Asian ambiguous width: a terminal may draw it one or two wide
  // What fills the second column of a two-column ambiguous character on a terminal that
  // draws it one wide: the line going on to the right of a box-drawing piece, else a blank.
  char filler[4];
  uint8_t filler_size;
};

namespace pc98_chars {

// A two-byte code (a Shift-JIS lead byte and a byte that may follow it).
const ConsoleGlyph& double_byte(uint8_t lead, uint8_t trail);
// A byte 80h-FFh shown on its own: in graph mode, or outside a two-byte character.
const ConsoleGlyph& single_byte(uint8_t b);

}  // namespace pc98_chars
