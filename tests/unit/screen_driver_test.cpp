/*
 * Checks how a PC-98 program's Shift-JIS output and escapes become the bytes a terminal is sent.
 * The usual route is run(), which feeds a driver and drains its output, so an expected string
 * covers one call, while the cursor, modes and half-read characters carry over to the next call on
 * that driver. The driver keeps its own cursor, and wrapping, the placing of characters of
 * uncertain width and the cursor reports all rest on it. Showing the key label line takes the last
 * row from the text area, which changes clamping, scrolling and resizing as well.
 */
#include "machine/host/terminal/screen_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/sjis.h"

using namespace std::string_literals;

namespace {

// Feeds program output in the given pieces and returns what the terminal receives.
std::string run(ScreenDriver& d, std::initializer_list<std::string> pieces) {
  for (const std::string& p : pieces) {
    size_t done = 0;
    while (done < p.size()) {
      // feed may take less than it was given, because it stops after a cursor query. Taking the
      // query and dropping it lets the loop go on with the byte behind it.
      done += d.feed(reinterpret_cast<const uint8_t*>(p.data()) + done, p.size() - done);
      d.take_cursor_query();
    }
  }
  std::string out = d.output();
  // Cleared after the copy, so the next call returns only what is new.
  d.output().clear();
  return out;
}

std::string run(ScreenDriver& d, const std::string& bytes) {
  // The braces choose the overload above; run(d, bytes) would call itself without end.
  return run(d, {bytes});
}

ScreenDriver screen(int rows = 25, int cols = 80) {
  ScreenDriver d(ScreenCharset::UTF8, true);
  d.set_size(rows, cols);
  // Drops anything set_size wrote, so that a test sees only the output of its own input.
  d.output().clear();
  return d;
}

TEST(ScreenDriverTest, TextIsTranslatedForAUtf8Terminal) {
  // The s suffix on the dropped controls keeps the zero byte and the b behind it in the input. In
  // the stray bytes row the first glyph has an uncertain width, so the column is set before the
  // blank that stands for 0xFD.
  struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"line feed is CR LF", "a\nb", "a\r\nb"},
      {"CR LF stays CR LF", "a\r\nb\r\x1b[m\n", "a\r\nb\r\x1b[m\r\n"},
      {"double-byte", "\x82\xa0", "あ"},
      {"half-width katakana", "\xb1\xdd", "ｱﾝ"},
      {"lead byte without trail shows its own glyph", "\x88\n", "▏\r\n"},
      {"code the PC-98 leaves empty", "\x86\xa0", "〓"},
      {"stray high bytes", "\x80\xfd", "▁\x1b[2G "},
      {"dropped controls", "a\016\017\000\177b"s, "ab"},
      {"PC-98 cursor controls", "\x0b\x0c\x1e", "\x1b[A\x1b[C\x1b[1;1H"},
      {"BEL BS TAB CR pass", "\a\b\t\r", "\a\b\t\r"},
  };
  for (auto& c : cases) {
    ScreenDriver d = screen();
    EXPECT_EQ(run(d, c.in), c.out) << c.name;
  }
}

TEST(ScreenDriverTest, LeadByteAtTheEndOfAWriteWaitsForItsTrail) {
  ScreenDriver d = screen();
  std::string sjis = sjis_from_utf8("漢字");
  EXPECT_EQ(run(d, {sjis.substr(0, 1)}), "");
  // These two bytes are the trail of the first character and the lead of the second, so one
  // character comes out and one stays pending.
  EXPECT_EQ(run(d, {sjis.substr(1, 2)}), "漢");
  EXPECT_EQ(run(d, {sjis.substr(3, 1), "x"}), "字x");
  // Two double-byte characters and the x: 2 + 2 + 1.
  EXPECT_EQ(d.col(), 5);
}

TEST(ScreenDriverTest, ShiftJisAndRawTerminalsGetTheBytesUnchanged) {
  std::string sjis = sjis_from_utf8("漢字ｱ\n");
  ScreenDriver s(ScreenCharset::SJIS, true);
  // The text is five bytes (2 + 2 + 1), and substr leaves off the line feed, which becomes CR LF
  // for these terminals too.
  EXPECT_EQ(run(s, sjis), sjis.substr(0, 5) + "\r\n");
  ScreenDriver r(ScreenCharset::RAW, true);
  EXPECT_EQ(run(r, "\x1b]0;t\x07\x1b[?1049h" + sjis),
            "\x1b]0;t\x07\x1b[?1049h" + sjis.substr(0, 5) + "\r\n");
  // The PC-98's own escapes are still carried out in raw mode.
  EXPECT_EQ(run(r, "\x1b[>5h\x1b]2;x\x1b\\"), "\x1b[?25l\x1b]2;x\x1b\\");
}

TEST(ScreenDriverTest, EscapesAreCarriedOutOrDropped) {
  // ESC = takes row and column as characters offset by 0x20: % is 0x25, so row 5 from zero, sent
  // as 6, and * is 0x2A, sent as column 11. An extended colour is dropped with its arguments,
  // since a 5 left behind would act as an attribute of its own. A string cut off by a new escape
  // ends there, and that escape is still carried out.
  struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"hide cursor", "\x1b[>5h", "\x1b[?25l"},
      {"show cursor", "\x1b[>5l", "\x1b[?25h"},
      {"25-line mode", "\x1b[>3l", ""},
      {"save restore", "\x1b[s\x1b[u", "\x1b[s\x1b[u"},
      {"erase below", "\x1b[J", "\x1b[J"},
      {"clear screen homes", "\x1b[2J", "\x1b[2J\x1b[1;1H"},
      {"PC-98 clear", "\x1b*", "\x1b[2J\x1b[1;1H"},
      {"erase line", "\x1b[K\x1b[1K\x1b[2K", "\x1b[K\x1b[1K\x1b[2K"},
      {"cursor position", "\x1b[5;10H", "\x1b[5;10H"},
      {"position clamped to text", "\x1b[99;200H", "\x1b[25;80H"},
      {"PC-98 ESC =", "\x1b=%*", "\x1b[6;11H"},
      {"attributes", "\x1b[7;37m\x1b[0m", "\x1b[7;37m\x1b[0m"},
      {"PC-98 colour 17", "\x1b[17m", "\x1b[31m"},
      {"extended colour dropped", "\x1b[38;5;196;1m", "\x1b[1m"},
      {"index, next line, reverse", "\033D\033E\x1bM", "\033D\033E\x1bM"},
      {"insert and delete lines", "\x1b[2L\x1b[M", "\x1b[2L\x1b[1M"},
      {"OSC title", "a\033]0;evil\007b", "ab"},
      {"OSC with ST", "a\x1b]2;evil\x1b\\b", "ab"},
      {"DCS", "a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
      {"APC and PM", "\x1b_x\x1b\\\x1b^y\x1b\\", ""},
      {"foreign private modes", "\x1b[?1049h\x1b[?25l\x1b[?1000h", ""},
      {"scroll region from afar", "\x1b[1;5r", ""},
      {"reset and charsets", "\033c\x1b(0\x1b)B\x1b#8", ""},
      {"window ops", "\x1b[8;50;200t", ""},
      {"cursor report is not passed", "\x1b[6n", ""},
      {"string ended by a new escape", "\x1b]0;x\x1b[7m", "\x1b[7m"},
  };
  for (auto& c : cases) {
    ScreenDriver d = screen();
    EXPECT_EQ(run(d, c.in), c.out) << c.name;
  }
}

// The user's terminal may draw a character of East Asian ambiguous width (box drawing,
// blocks, suits, Greek) one column wide or two: what follows goes to the PC-98's column.
TEST(ScreenDriverTest, AmbiguousCharactersDoNotShiftTheRestOfTheLine) {
  // After an ambiguous character the terminal's cursor may be one or two columns on, so the next
  // one is preceded by an absolute column, counted from 1. For a two-column character the filler
  // is drawn first, in the second column, and then the character in the first. A wide terminal
  // covers the filler, while a narrow one shows both; the other order would spoil the right half
  // on a wide one. The placing waits until something needs it, so a CR or a position makes it
  // unnecessary. Literals are split where a following letter would be read as part of the hex
  // escape.
  struct {
    const char* name;
    std::string in;
    std::string out;
    int col;
  } cases[] = {
      {"one column: the next character is placed",
       "\x86\x43"
       "a",
       "─\x1b[2Ga", 2},
      {"graph mode run", "\x1b)3\x95\x95\x95", "─\x1b[2G─\x1b[3G─", 3},
      {"two columns: what fills the second goes first",
       "\x86\xa2"
       "a",
       "\x1b[C─\x1b[1G─\x1b[3Ga", 3},
      {"CP932 box drawing too", "\x84\x9f", "\x1b[C─\x1b[1G─", 2},
      {"a blank fills other two-column ones", "\x81\x9b", "\x1b[C \x1b[1G○", 2},
      {"nothing placed after unambiguous text",
       "a\x82\xa0\xb1"
       "b",
       "aあｱb", 5},
      {"a line end needs no placing", "\x86\x43\r\n", "─\r\n", 0},
      {"a position needs no placing", "\x86\x43\x1b[1;5Hx", "─\x1b[1;5Hx", 5},
      {"erase after it acts at the right column", "\x86\x43\x1b[K", "─\x1b[2G\x1b[K", 1},
      {"backspace after it", "\x86\x43\b", "─\x1b[2G\b", 0},
  };
  for (auto& c : cases) {
    ScreenDriver d = screen();
    EXPECT_EQ(run(d, c.in), c.out) << c.name;
    // The column is the PC-98's, counted from 0, whatever width the terminal drew.
    EXPECT_EQ(d.col(), c.col) << c.name;
  }
}

TEST(ScreenDriverTest, AmbiguousCharacterAtTheRightEdge) {
  // A two-column one in the last column goes to the next line, where a terminal that draws
  // it narrow would not have wrapped by itself.
  ScreenDriver d = screen(25, 10);
  // Nine x leave one column free, so the driver sends the CR LF itself and the character takes
  // columns 1 and 2 of the next row.
  EXPECT_EQ(run(d, std::string(9, 'x') + "\x86\xa2"), std::string(9, 'x') + "\r\n\x1b[C─\x1b[1G─");
  EXPECT_EQ(d.cursor_report(), "\x1b[02;03R");
  // A one-column one in the last column waits to wrap; the next character goes down by CR LF.
  ScreenDriver e = screen(25, 10);
  // Here the character fits the tenth column, and the row changes only when the y comes.
  EXPECT_EQ(run(e, std::string(9, 'x') + "\x86\x43y"), std::string(9, 'x') + "─\r\ny");
  EXPECT_EQ(e.cursor_report(), "\x1b[02;02R");
}

TEST(ScreenDriverTest, AKnownAmbiguousWidthPlacesOnlyWhatDiffers) {
  // On a narrow terminal the second column is filled to the right: a corner open to the right and
  // a line get another line piece, the closing corner and the circle get a blank. On a wide
  // terminal a two-column character needs nothing, but a one-column one takes up too much, so the
  // next character is placed over its second half.
  struct {
    const char* name;
    AmbiguousWidth width;
    std::string in;
    std::string out;
  } cases[] = {
      {"narrow: one-column pieces as they are", AmbiguousWidth::NARROW, "\x1b)3\x98\x95\x99",
       "┌─┐"},
      {"narrow: two-column box drawing goes on to the right", AmbiguousWidth::NARROW,
       "\x84\xa1\x84\x9f\x84\xa2|", "┌───┐ |"},
      {"narrow: other two-column ones get a blank", AmbiguousWidth::NARROW, "\x81\x9b|", "○ |"},
      {"wide: two-column ones as they are", AmbiguousWidth::WIDE, "\x84\x9f\x81\x9b|", "─○|"},
      {"wide: after a one-column one", AmbiguousWidth::WIDE, "\x1b)3\x95|", "─\x1b[2G|"},
  };
  for (auto& c : cases) {
    ScreenDriver d = screen();
    d.set_ambiguous_width(c.width);
    EXPECT_EQ(run(d, c.in), c.out) << c.name;
  }
  // A two-column one in the last column of a narrow terminal: the line wraps first.
  ScreenDriver e = screen(25, 10);
  e.set_ambiguous_width(AmbiguousWidth::NARROW);
  // Both pieces belong to one character, the second being its filler.
  EXPECT_EQ(run(e, std::string(9, 'x') + "\x84\x9f"), std::string(9, 'x') + "\r\n──");
  EXPECT_EQ(e.cursor_report(), "\x1b[02;03R");
}

TEST(ScreenDriverTest, NoPlacingWithoutAUtf8Terminal) {
  // With false the output is no terminal, so no cursor moves are mixed in and the two-column line
  // appears once, without a filler.
  ScreenDriver pipe(ScreenCharset::UTF8, false);
  EXPECT_EQ(run(pipe,
                "\x86\x43"
                "a\x84\x9f"),
            "─a─");
  ScreenDriver sjis(ScreenCharset::SJIS, true);
  // The PC-98's codes pass to a Shift-JIS terminal; a graph-mode byte that it would read as
  // the start of a character does not.
  EXPECT_EQ(run(sjis, "\x86\x43\x1b)3\x95\xb1\xfd"), "\x86\x43?\xb1\xfd");
  // One column for the two-byte code and one for each of the three graph-mode bytes, the replaced
  // one included.
  EXPECT_EQ(sjis.col(), 4);
}

TEST(ScreenDriverTest, HugeParametersAreCapped) {
  ScreenDriver d = screen();
  // Hundreds of digits would overflow an integer. The values are capped instead and then clamped
  // to the last row and column.
  std::string in = "\x1b[" + std::string(500, '9') + ";" + std::string(300, '1') + "H";
  // Parameters past the sixteenth are not kept.
  in += "\x1b[";
  // Of 0 to 39 the first sixteen, 0 to 15, are kept, and of those only 0, 1, 4, 5, 7 and 8 are
  // passed on as attributes.
  for (int i = 0; i < 40; ++i) in += std::to_string(i) + ";";
  in += "m";
  EXPECT_EQ(run(d, in), "\x1b[25;80H\x1b[0;1;4;5;7;8m");
  EXPECT_EQ(d.row(), 24);
  // Plain text still prints, so the long sequences did not leave the parser inside an escape.
  EXPECT_EQ(run(d, "ok"), "ok");
}

TEST(ScreenDriverTest, FeedStopsAfterTheCursorQuery) {
  ScreenDriver d = screen();
  std::string in = "ab\x1b[6ncd";
  size_t n = d.feed(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  // Two letters and the four bytes of the query. The rest stays with the caller, so the query can
  // be answered with the cursor where it stood at that moment.
  EXPECT_EQ(n, 6u);
  EXPECT_TRUE(d.take_cursor_query());
  // Taking the query clears it, so it is answered once.
  EXPECT_FALSE(d.take_cursor_query());
  EXPECT_EQ(d.output(), "ab");
}

TEST(ScreenDriverTest, TrackedCursorGivesTheTwoDigitReport) {
  struct {
    const char* name;
    std::string in;
    std::string report;
  } cases[] = {
      {"home", "", "\x1b[01;01R"},
      {"after text and a line feed", "abc\n12", "\x1b[02;03R"},
      {"double-byte is two columns", "\x82\xa0\x82\xa2", "\x1b[01;05R"},
      {"position", "\x1b[5;12H", "\x1b[05;12R"},
      {"tab", "a\t", "\x1b[01;09R"},
      {"backspace", "abc\b\b", "\x1b[01;02R"},
      {"wrap at the right edge", std::string(81, 'x'), "\x1b[02;02R"},
      {"last column waits to wrap", std::string(80, 'x'), "\x1b[01;80R"},
      {"double-byte at the last column wraps", std::string(79, 'x') + "\x82\xa0", "\x1b[02;03R"},
      {"scrolls at the bottom", std::string(40, '\n') + "z", "\x1b[24;02R"},
      {"moves are clamped", "\x1b[3;3H\x1b[9A\x1b[99D", "\x1b[01;01R"},
      {"saved position", "\x1b[4;4H\x1b[s\x1b[9;9H\x1b[u", "\x1b[04;04R"},
      {"reverse index at the top", "\x1bM\x1bM", "\x1b[01;01R"},
      {"CR", "abc\r", "\x1b[01;01R"},
  };
  for (auto& c : cases) {
    ScreenDriver d = screen();
    // Shows the label line, which leaves 24 text rows. That is why forty line feeds stop at row 24
    // and not 25.
    run(d, "\x1b[>1l");
    run(d, c.in);
    EXPECT_EQ(d.cursor_report(), c.report) << c.name;
  }
}

TEST(ScreenDriverTest, TerminalReportIsClampedToTheTextArea) {
  ScreenDriver d = screen(120, 200);
  run(d, "\x1b[>1l");
  EXPECT_EQ(d.cursor_report_from_terminal(5, 7), "\x1b[05;07R");
  EXPECT_EQ(d.row(), 4);
  // Two limits apply. The label line leaves 119 text rows, so the tracked row becomes 118 counted
  // from 0, while the report has only two digits and stops at 99.
  EXPECT_EQ(d.cursor_report_from_terminal(120, 150), "\x1b[99;99R");
  EXPECT_EQ(d.row(), 118);
}

uint8_t* program_like_definitions(uint8_t* table) {
  // Entries that are not filled in below stay zero and so carry no label mark.
  std::memset(table, 0, KEY_TABLE_SIZE);
  const struct {
    PcKey key;
    const char* label;
  } keys[] = {{PcKey::F1, "終 了"}, {PcKey::F4, "送 信"}, {PcKey::F5, "受 信"}};
  for (auto& k : keys) {
    uint8_t* e = table + key_entry_offset(k.key);
    e[0] = KEY_LABEL_MARK;
    // Each label is five Shift-JIS bytes (two, a space, two) behind the mark byte. The converted
    // string is a temporary that lives until the copy is done.
    std::memcpy(e + 1, sjis_from_utf8(k.label).data(), KEY_LABEL_SIZE);
    e[6] = 0x7F;
  }
  return table;
}

TEST(ScreenDriverTest, LabelLineReservesTheLastRowAndShowsTheLabels) {
  ScreenDriver d = screen(30, 100);
  uint8_t table[KEY_TABLE_SIZE];
  // Definitions given while the line is hidden take no row; they are kept until the line is shown.
  d.set_definitions(program_like_definitions(table));
  EXPECT_EQ(d.text_rows(), 30);
  std::string shown = run(d, "\x1b[>1l");
  EXPECT_EQ(d.text_rows(), 29);
  // The scroll region ends above the label row, so scrolling text does not carry the labels away.
  EXPECT_NE(shown.find("\x1b[1;29r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\x1b[30;1H"), std::string::npos) << shown;
  size_t f1 = shown.find("終 了"), f4 = shown.find("送 信"), f5 = shown.find("受 信");
  ASSERT_NE(f1, std::string::npos);
  ASSERT_NE(f4, std::string::npos);
  ASSERT_NE(f5, std::string::npos);
  EXPECT_LT(f1, f4);
  EXPECT_LT(f4, f5);
  // The cursor is put back where it was, and the label text carries no stray controls.
  EXPECT_EQ(shown.substr(shown.size() - 2), "\0338");

  // Erasing to the end of the screen reaches the label row: it is drawn again.
  std::string erased = run(d, "\x1b[J");
  EXPECT_NE(erased.find("終 了"), std::string::npos);
  // New definitions redraw it.
  table[key_entry_offset(PcKey::F2)] = KEY_LABEL_MARK;
  std::memcpy(table + key_entry_offset(PcKey::F2) + 1, "HELLO", 5);
  d.set_definitions(table);
  EXPECT_NE(d.output().find("HELLO"), std::string::npos);
  d.output().clear();

  std::string hidden = run(d, "\x1b[>1h");
  EXPECT_EQ(d.text_rows(), 30);
  // Hiding gives the whole screen back to scrolling and erases the old label row.
  EXPECT_NE(hidden.find("\x1b[r"), std::string::npos);
  EXPECT_NE(hidden.find("\x1b[30;1H\x1b[2K"), std::string::npos);
}

TEST(ScreenDriverTest, LabelsWithControlBytesCannotInjectEscapes) {
  ScreenDriver d = screen();
  uint8_t table[KEY_TABLE_SIZE] = {};
  table[0] = KEY_LABEL_MARK;
  std::memcpy(table + 1, "\x1b]0;x", 5);
  d.set_definitions(table);
  std::string shown = run(d, "\x1b[>1l");
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos);
  // The ESC is drawn as a blank, so the rest of the label is mere text.
  EXPECT_NE(shown.find(" ]0;x"), std::string::npos);
}

TEST(ScreenDriverTest, ResizeMovesTheScrollRegionAndLabelLine) {
  ScreenDriver d = screen(25, 80);
  run(d, "\x1b[>1l");
  // Not followed by a clear, because the bytes this call writes are what is tested.
  d.set_size(40, 120);
  std::string out = d.output();
  // Row 25 becomes part of the text area, where the old labels would otherwise remain.
  EXPECT_NE(out.find("\x1b[25;1H\x1b[2K"), std::string::npos) << "old label row erased";
  EXPECT_NE(out.find("\x1b[1;39r"), std::string::npos);
  EXPECT_NE(out.find("\x1b[40;1H"), std::string::npos);
  EXPECT_EQ(d.text_rows(), 39);
}

TEST(ScreenDriverTest, RestorePutsTheTerminalBack) {
  ScreenDriver d = screen(25, 80);
  // Attributes are reset and the cursor is shown even if the program changed neither.
  EXPECT_EQ(d.restore_sequence(), "\x1b[0m\x1b[?25h");
  run(d, "\x1b[>1l");
  std::string r = d.restore_sequence();
  // With the label line shown, the scroll region and the label row have to be undone as well.
  EXPECT_NE(r.find("\x1b[r"), std::string::npos);
  EXPECT_NE(r.find("\x1b[25;1H\x1b[2K"), std::string::npos);
  EXPECT_NE(r.find("\x1b[?25h"), std::string::npos);
  ScreenDriver pipe(ScreenCharset::UTF8, false);
  run(pipe, "\x1b[>1l");
  EXPECT_EQ(pipe.restore_sequence(), "");
  // The labels take their row from the text area even where no terminal is there to show them.
  EXPECT_EQ(pipe.text_rows(), 24);
}

TEST(ScreenDriverTest, ProgramRestoreAfterALabelRedrawUsesTheTrackedPosition) {
  ScreenDriver d = screen();
  run(d, "\x1b[>1l\x1b[10;5H\x1b[s\x1b[12;1H");
  run(d, "\x1b[J");  // redraws the label line, which takes the terminal's saved cursor
  // The terminal has one saved position, and the redraw has overwritten it. The driver therefore
  // sends the position it noted at the program's own save.
  EXPECT_EQ(run(d, "\x1b[u"), "\x1b[10;5H");
  // A new save makes the terminal's saved position the program's again, so both escapes pass
  // through.
  EXPECT_EQ(run(d, "\x1b[s\x1b[u"), "\x1b[s\x1b[u");
}

TEST(ScreenDriverTest, HostLineStartsOnAFreshLine) {
  ScreenDriver d = screen();
  EXPECT_EQ(run(d, "abc"), "abc");
  d.host_line("line 1: /dev/pts/3\x1b]0;x");
  // The cursor stood behind abc, hence the CR LF in front. The ESC becomes a question mark, so a
  // device name cannot start a sequence.
  EXPECT_EQ(d.output(), "\r\nline 1: /dev/pts/3?]0;x\r\n");
  EXPECT_EQ(d.cursor_report(), "\x1b[03;01R");
}

// A notice in Japanese: UTF-8 only to a UTF-8 terminal; the raw stream of the program's bytes
// is Shift-JIS, the notice with it. Its full-width characters take two columns each.
TEST(ScreenDriverTest, AJapaneseHostLineIsInTheStreamsEncodingAndWrapsByItsWidth) {
  const std::string notice = "回線1: 接続が切れました (EIO)";
  for (ScreenCharset charset : {ScreenCharset::UTF8, ScreenCharset::SJIS, ScreenCharset::RAW}) {
    ScreenDriver d(charset, true);
    d.set_size(25, 25);
    d.output().clear();
    d.host_line(notice.c_str());
    std::string shown = charset == ScreenCharset::UTF8 ? notice : sjis_from_utf8(notice.c_str());
    // No CR LF comes first, since the cursor is already at the start of a line.
    EXPECT_EQ(d.output(), shown + "\r\n") << static_cast<int>(charset);
    // 31 columns (23 characters) on a screen 25 wide: two rows.
    EXPECT_EQ(d.cursor_report(), "\x1b[03;01R") << static_cast<int>(charset);
  }
}

}  // namespace
