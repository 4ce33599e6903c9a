#include "machine/host/terminal/key_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/sjis.h"

namespace {

KeyEvent key(PcKey k) {
  KeyEvent e;
  e.kind = KeyEvent::Kind::KEY;
  e.key = k;
  return e;
}

KeyEvent bytes(const std::string& b) {
  KeyEvent e;
  e.bytes = b;
  return e;
}

KeyEvent report(int row, int col) {
  KeyEvent e;
  e.kind = KeyEvent::Kind::CURSOR_REPORT;
  e.row = row;
  e.col = col;
  return e;
}

std::vector<KeyEvent> feed(KeyParser& p, const std::string& in) {
  std::vector<KeyEvent> out;
  p.feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &out);
  return out;
}

std::string describe(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const KeyEvent& e : events) {
    if (e.kind == KeyEvent::Kind::KEY) s += "key" + std::to_string(int(e.key)) + " ";
    if (e.kind == KeyEvent::Kind::BYTES) s += "bytes(" + std::to_string(e.bytes.size()) + ") ";
    if (e.kind == KeyEvent::Kind::CURSOR_REPORT) s += "report ";
  }
  return s;
}

TEST(KeyParserTest, HostSequencesBecomePc98Keys) {
  struct {
    const char* terminal;
    const char* bytes;
    PcKey key;
  } cases[] = {
      {"xterm", "\x1bOP", PcKey::F1},
      {"xterm", "\x1bOS", PcKey::F4},
      {"xterm", "\x1b[15~", PcKey::F5},
      {"xterm", "\x1b[21~", PcKey::F10},
      {"xterm", "\x1b[1;2P", PcKey::SHIFT_F1},
      {"xterm", "\x1b[1;2R", PcKey::SHIFT_F3},
      {"xterm", "\x1b[15;2~", PcKey::SHIFT_F5},
      {"xterm", "\x1b[21;2~", PcKey::SHIFT_F10},
      {"xterm", "\x1b[A", PcKey::UP},
      {"xterm app cursor", "\x1bOB", PcKey::DOWN},
      {"xterm app cursor", "\x1bOD", PcKey::LEFT},
      {"xterm", "\x1b[C", PcKey::RIGHT},
      {"xterm", "\x1b[6~", PcKey::ROLL_UP},
      {"xterm", "\x1b[5~", PcKey::ROLL_DOWN},
      {"xterm", "\x1b[2~", PcKey::INS},
      {"xterm", "\x1b[3~", PcKey::DEL},
      {"xterm", "\x1b[H", PcKey::HOME_CLR},
      {"xterm", "\x1b[F", PcKey::HELP},
      {"xterm", "\x1b[1;2H", PcKey::SHIFT_HOME_CLR},
      {"old xterm", "\x1bO2Q", PcKey::SHIFT_F2},
      {"tmux", "\x1bOQ", PcKey::F2},
      {"tmux", "\x1b[15~", PcKey::F5},
      {"tmux", "\x1b[1~", PcKey::HOME_CLR},
      {"tmux", "\x1b[4~", PcKey::HELP},
      {"vt220", "\x1b[11~", PcKey::F1},
      {"vt220", "\x1b[14~", PcKey::F4},
      {"vt220", "\x1b[17~", PcKey::F6},
      {"linux", "\x1b[[A", PcKey::F1},
      {"linux", "\x1b[[E", PcKey::F5},
      {"linux", "\x1b[25~", PcKey::SHIFT_F3},
      {"rxvt", "\x1b[23~", PcKey::SHIFT_F1},
      {"rxvt", "\x1b[34~", PcKey::SHIFT_F10},
      {"rxvt", "\x1b[7~", PcKey::HOME_CLR},
      {"rxvt", "\x1b[8~", PcKey::HELP},
      {"rxvt", "\x1b[7$", PcKey::SHIFT_HOME_CLR},
  };
  for (auto& c : cases) {
    KeyParser p(true);
    EXPECT_EQ(feed(p, c.bytes), std::vector<KeyEvent>{key(c.key)})
        << c.terminal << " " << c.bytes + 1;
    EXPECT_FALSE(p.pending());
  }
}

TEST(KeyParserTest, SequencesSplitAcrossReadsAreJoined) {
  KeyParser p(true);
  EXPECT_TRUE(feed(p, "\x1b").empty());
  EXPECT_TRUE(feed(p, "[1").empty());
  EXPECT_TRUE(p.pending());
  EXPECT_EQ(feed(p, "5~x"), (std::vector<KeyEvent>{key(PcKey::F5), bytes("x")}));
}

TEST(KeyParserTest, LoneEscIsTheEscKeyOnceTheWaitRunsOut) {
  KeyParser p(true);
  EXPECT_TRUE(feed(p, "\x1b").empty());
  EXPECT_TRUE(p.pending());
  std::vector<KeyEvent> out;
  p.flush(&out);
  EXPECT_EQ(out, std::vector<KeyEvent>{bytes("\x1b")});
  EXPECT_FALSE(p.pending());
}

TEST(KeyParserTest, EscFollowedByOtherKeys) {
  struct {
    const char* name;
    std::string in;
    std::vector<KeyEvent> out;
  } cases[] = {
      {"ESC then a letter", "\x1bn", {bytes("\x1bn")}},
      {"ESC then a sequence", "\x1b\x1b[A", {bytes("\x1b"), key(PcKey::UP)}},
      {"ESC twice", "\x1b\x1bq", {bytes("\x1b\x1bq")}},
      {"unknown sequence dropped", "\x1b[1;5Aa", {bytes("a")}},
      {"unknown SS3 dropped", "\x1bOzb", {bytes("b")}},
      {"unknown Linux F-key dropped", "\x1b[[Zc", {bytes("c")}},
      {"broken sequence dropped", "\x1b[12\x1b[B", {key(PcKey::DOWN)}},
      {"keys in a row", "\x1bOP\x1bOQ", {key(PcKey::F1), key(PcKey::F2)}},
      {"Ctrl+C is a byte", "\x03", {bytes("\x03")}},
      {"host Backspace is the PC-98 BS", "ab\x7f", {bytes("ab\x08")}},
      {"RETURN", "\r", {bytes("\r")}},
  };
  for (auto& c : cases) {
    KeyParser p(true);
    std::vector<KeyEvent> got = feed(p, c.in);
    EXPECT_EQ(got, c.out) << c.name << ": " << describe(got);
  }
}

TEST(KeyParserTest, OverlongSequenceIsDropped) {
  KeyParser p(true);
  std::string in = "\x1b[" + std::string(200, '1') + "x";
  std::vector<KeyEvent> got = feed(p, in);
  EXPECT_FALSE(p.pending());
  // Nothing of it reaches the program as a key it could act on.
  for (const KeyEvent& e : got) EXPECT_EQ(e.bytes.find('\x1b'), std::string::npos);
}

TEST(KeyParserTest, TypedUtf8IsDeliveredAsShiftJis) {
  struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ASCII", "Az", "Az"},
      {"hiragana", "あい", sjis_from_utf8("あい")},
      {"kanji", "漢字", sjis_from_utf8("漢字")},
      {"half-width katakana", "ｱ", "\xb1"},
      {"wave dash typed on Linux", "\xe3\x80\x9c", "\x81\x60"},
      {"no Shift-JIS form: dropped", "a\360\237\230\200b", "ab"},
      {"invalid UTF-8 passes", "\xff", "\xff"},
  };
  for (auto& c : cases) {
    KeyParser p(true);
    std::vector<KeyEvent> got = feed(p, c.in);
    EXPECT_EQ(got, std::vector<KeyEvent>{bytes(c.out)}) << c.name << ": " << describe(got);
  }
  KeyParser split(true);
  EXPECT_TRUE(feed(split, "\xe6\xbc").empty());
  EXPECT_EQ(feed(split, "\xa2"), std::vector<KeyEvent>{bytes(sjis_from_utf8("漢"))});
  KeyParser sjis(false);
  EXPECT_EQ(feed(sjis, "\x8a\xbf"), std::vector<KeyEvent>{bytes("\x8a\xbf")});
}

TEST(KeyParserTest, CursorReportIsPickedOutFromAmongKeys) {
  KeyParser p(true);
  p.expect_cursor_report(true);
  EXPECT_EQ(feed(p, "a\x1b[12;40Rb"),
            (std::vector<KeyEvent>{bytes("a"), report(12, 40), bytes("b")}));
  // Row 1 column 2 reads like xterm's SHIFT+F3: while a report is awaited it is the report.
  EXPECT_EQ(feed(p, "\x1bOP\x1b[1;2R"), (std::vector<KeyEvent>{key(PcKey::F1), report(1, 2)}));
  EXPECT_TRUE(feed(p, "\x1b[5;").empty());
  EXPECT_EQ(feed(p, "9R"), std::vector<KeyEvent>{report(5, 9)});
  p.expect_cursor_report(false);
  EXPECT_EQ(feed(p, "\x1b[1;2R"), std::vector<KeyEvent>{key(PcKey::SHIFT_F3)});
  EXPECT_TRUE(feed(p, "\x1b[12;40R").empty()) << "a report nobody waits for is not a key";
}

TEST(KeyParserTest, AddedSequencesDoNotOverrideBuiltIns) {
  KeyParser p(true);
  p.add_sequence("\x1b[M~", PcKey::F7);
  p.add_sequence("\x1bOP", PcKey::F9);
  p.add_sequence("x", PcKey::F9);        // not a sequence
  p.add_sequence("\x1b[", PcKey::F9);    // would swallow every sequence after it
  p.add_sequence("\x1bOPQ", PcKey::F9);  // begins with a known one
  EXPECT_EQ(feed(p, "\x1b[A"), std::vector<KeyEvent>{key(PcKey::UP)});
  EXPECT_EQ(feed(p, "\x1b[M~"), std::vector<KeyEvent>{key(PcKey::F7)});
  EXPECT_EQ(feed(p, "\x1bOP"), std::vector<KeyEvent>{key(PcKey::F1)});
  EXPECT_EQ(feed(p, "x"), std::vector<KeyEvent>{bytes("x")});
}

}  // namespace
