// The PC-98's own characters as the console shows them, row by row of NEC's charts: the
// half-width two-byte rows 9 to 11, the box drawing of row 12, and the ANK font's graphic
// characters in graph mode and standing alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host/terminal/screen_driver.h"

namespace {

// Splits UTF-8 text into the characters the console shows, a combining voiced mark kept
// with the character before it.
std::vector<std::string> glyphs(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::string c = text.substr(i, n);
    bool combining = c == "\u3099" || c == "\u309A";
    if (combining && !out.empty()) {
      out.back() += c;
    } else {
      out.push_back(c);
    }
    i += n;
  }
  return out;
}

// Shows bytes on a wide screen that is not a terminal (no cursor placing in the output).
struct Shown {
  std::string text;
  int columns;
};
Shown show(const std::string& bytes) {
  ScreenDriver d(ScreenCharset::UTF8, false);
  d.set_size(25, 400);
  d.output().clear();
  d.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return {d.output(), d.col()};
}

// The second bytes of the 94 cells of a JIS row, in Shift-JIS.
std::vector<uint8_t> row_trails(bool even_row) {
  std::vector<uint8_t> t;
  if (even_row) {
    for (int b = 0x9F; b <= 0xFC; ++b) t.push_back(static_cast<uint8_t>(b));
  } else {
    for (int b = 0x40; b <= 0x9E; ++b) {
      if (b != 0x7F) t.push_back(static_cast<uint8_t>(b));
    }
  }
  return t;
}

const std::string GETA = "〓";

TEST(Pc98CharsTest, TwoByteRowsOfTheCharts) {
  struct {
    const char* row;
    uint8_t lead;
    bool even_row;
    std::string shown;
    int cells;
  } rows[] = {
      {"9: ASCII in half width", 0x85, false,
       "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
       "abcdefghijklmnopqrstuvwxyz{|}~",
       1},
      {"10: katakana in half width", 0x85, true,
       "｡｢｣､･ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝﾞﾟ"
       // ヰ ヱ ヮ ヵ ヶ ヴ ガ ギ グ ゲ ゴ ザ ジ ズ ゼ ゾ ダ ヂ ヅ デ ド バ パ ビ ピ ブ プ ベ ペ ボ
       // ポ
       "ｲｴﾜｶｹｳ゙ｶ゙ｷ゙ｸ゙ｹ゙ｺ゙ｻ゙ｼ゙ｽ゙ｾ゙ｿ゙ﾀ゙ﾁ゙ﾂ゙ﾃ゙ﾄ゙ﾊ゙ﾊ゚ﾋ゙ﾋ゚ﾌ゙ﾌ゚ﾍ゙ﾍ゚ﾎ゙ﾎ゚",
       1},
      {"11: box drawing, quotes and brackets in half width", 0x86, false,
       " ″„─━│┃┄┅┆┇┈┉┊┋┌┍┎┏┐┑┒┓└┕┖┗┘┙┚┛├┝┞┟┠┡┢┣┤┥┦┧┨┩┪┫┬┭┮┯┰┱┲┳┴┵┶┷┸┹┺┻┼┽┾┿"
       "╀╁╂╃╄╅╆╇╈╉╊╋´¨‘“❲❳⟨⟩⟪⟫｢｣⦗⦘―",
       1},
      {"12: box drawing", 0x86, true,
       GETA + GETA + GETA +
           "─━│┃┄┅┆┇┈┉┊┋┌┍┎┏┐┑┒┓└┕┖┗┘┙┚┛├┝┞┟┠┡┢┣┤┥┦┧┨┩┪┫┬┭┮┯┰┱┲┳┴┵┶┷┸┹┺┻┼┽┾┿"
           "╀╁╂╃╄╅╆╇╈╉╊╋" +
           GETA + GETA + GETA + GETA + GETA + GETA + GETA + GETA + GETA + GETA + GETA + GETA +
           GETA + GETA + GETA,
       2},
  };
  for (const auto& r : rows) {
    std::vector<std::string> want = glyphs(r.shown);
    std::vector<uint8_t> trails = row_trails(r.even_row);
    ASSERT_EQ(want.size(), trails.size()) << r.row;
    for (size_t i = 0; i < trails.size(); ++i) {
      std::string code = {static_cast<char>(r.lead), static_cast<char>(trails[i])};
      Shown s = show(code);
      EXPECT_EQ(s.text, want[i]) << "row " << r.row << ", cell " << i + 1;
      EXPECT_EQ(s.columns, r.cells) << "row " << r.row << ", cell " << i + 1;
    }
  }
}

TEST(Pc98CharsTest, AnkRowsInGraphModeAndStandingAlone) {
  struct {
    uint8_t first;
    std::string shown;
    const char* cells;
  } rows[] = {
      {0x80, "▁▂▃▄▅▆▇█▏▎▍▌▋▊▉┼", "1111111111111111"},
      {0x90, "┴┬┤├▔─│▕┌┐└┘╭╮╰╯", "1111111111111111"},
      {0xA0, " ｡｢｣､･ｦｧｨｩｪｫｬｭｮｯ", "1111111111111111"},
      {0xB0, "ｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿ", "1111111111111111"},
      {0xC0, "ﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏ", "1111111111111111"},
      {0xD0, "ﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝﾞﾟ", "1111111111111111"},
      {0xE0, "═╞╪╡◢◣◥◤♠♥♦♣●○╱╲", "1111111111111111"},
      // The kanji have no one-column form in Unicode; the empty codes are blank cells.
      {0xF0, "╳円年月日時分秒    \\   ", "1222222211111111"},
  };
  for (const auto& r : rows) {
    std::vector<std::string> want = glyphs(r.shown);
    ASSERT_EQ(want.size(), 16u) << std::hex << int(r.first);
    for (int i = 0; i < 16; ++i) {
      char code = static_cast<char>(r.first + i);
      int cells = r.cells[i] - '0';
      // Graph mode on: every byte is one character.
      Shown graph = show(std::string("\x1b)3") + code);
      EXPECT_EQ(graph.text, want[static_cast<size_t>(i)]) << std::hex << int(r.first + i);
      EXPECT_EQ(graph.columns, cells) << std::hex << int(r.first + i);
      // Graph mode off: a byte outside a two-byte character (a lead byte followed by a byte
      // that cannot be its second) shows the same.
      Shown alone = show(std::string("\x1b)3\x1b)0") + code + "\r");
      EXPECT_EQ(alone.text, want[static_cast<size_t>(i)] + "\r") << std::hex << int(r.first + i);
    }
  }
}

TEST(Pc98CharsTest, GraphModeDecidesWhetherALeadByteStartsAKanji) {
  struct {
    const char* name;
    std::string in;
    std::string shown;
  } cases[] = {
      {"kanji mode by default", "\x88\x9f", "亜"},
      {"graph mode: two graphic characters", "\x1b)3\x88\x9f", "▏╯"},
      {"graph mode off again", "\x1b)3\x1b)0\x88\x9f", "亜"},
      {"katakana the same in both", "\xb1\x1b)3\xb1", "ｱｱ"},
      {"other designations leave it", "\x1b)3\x1b(B\x1b)B\x95", "─"},
      {"CP932 outside the PC-98's rows", "\x84\x9f\x87\x40", "─①"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.in).text, c.shown) << c.name;
}

}  // namespace
