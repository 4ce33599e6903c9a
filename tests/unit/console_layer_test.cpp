#include "shell/console/console_layer.h"

#include <cstring>
#include <optional>

#include "shell_test_support.h"

using namespace std::string_literals;

namespace {

TEST_F(ShellTest, AttributeCodesBecomeColourEscapes) {
  struct {
    int8_t code;
    const char* escape;
  } cases[] = {{17, "\x1b[7;37m"}, {14, "\x1b[7;32m"}, {6, "\x1b[0;33m"},
               {-1, "\x1b[0m"},    {0, "\x1b[0;30m"},  {11, "\x1b[7;34m"}};
  for (auto& c : cases) {
    machine.clear_output();
    set_attribute(c.code);
    EXPECT_EQ(machine.output(), c.escape) << int(c.code);
  }
}

// A message reaches the console in Shift-JIS, its arguments formatted once each; a text
// printed as text keeps a '%' that a format would eat.
TEST_F(ShellTest, MessagesGoOutInShiftJisWithEachArgumentTakenOnce) {
  int calls = 0;
  auto next = [&calls] { return ++calls; };
  con_printf(SJ_FORMAT("回線番号 %d ", next()));
  con_print(SJ("100% 完了"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(machine.output(), sjis_from_utf8("回線番号 1 100% 完了"));
}

TEST_F(ShellTest, FunctionKeyTableHasTheProgramsLayout) {
  build_function_key_table();
  const uint8_t* t = FunctionKeyTable;
  auto entry = [&](PcKey k) {
    return std::string(reinterpret_cast<const char*>(t + key_entry_offset(k)), key_entry_size(k));
  };
  std::string f1 = "\xfe" + sj("終 了") + "\x7f\x81";
  EXPECT_EQ(entry(PcKey::F1), f1 + std::string(16 - f1.size(), '\0'));
  EXPECT_EQ(entry(PcKey::F4).substr(0, 9), "\xfe" + sj("送 信") + "\x7f\x84\0"s.substr(0, 3));
  EXPECT_EQ(entry(PcKey::F5).substr(1, 7), sj("受 信") + "\x7f\x85");
  EXPECT_EQ(entry(PcKey::F2), std::string(16, '\0'));
  EXPECT_EQ(entry(PcKey::SHIFT_F1), std::string(16, '\0'));
  struct {
    PcKey key;
    const char* code;
  } edit[] = {{PcKey::ROLL_UP, "C"}, {PcKey::ROLL_DOWN, "R"}, {PcKey::INS, "O"},
              {PcKey::DEL, "G"},     {PcKey::UP, "E"},        {PcKey::LEFT, "S"},
              {PcKey::RIGHT, "D"},   {PcKey::DOWN, "X"},      {PcKey::HELP, "J"}};
  for (auto& e : edit) EXPECT_EQ(entry(e.key), std::string("\x7f") + e.code + "\0\0\0\0"s);
  EXPECT_EQ(entry(PcKey::HOME_CLR), std::string(6, '\0'));
  EXPECT_EQ(entry(PcKey::SHIFT_HOME_CLR), std::string(6, '\0'));
  EXPECT_EQ(key_entry_offset(PcKey::SHIFT_HOME_CLR) + 6, KEY_TABLE_SIZE);
}

TEST_F(ShellTest, InstallSavesTheUsersKeysAndRestoreBringsThemBack) {
  uint8_t before[KEY_TABLE_SIZE];
  std::memcpy(before, machine.console_.definitions, KEY_TABLE_SIZE);
  install_function_keys();
  EXPECT_EQ(std::memcmp(term_settings.key_save_area, before, KEY_TABLE_SIZE), 0);
  EXPECT_EQ(machine.key_bytes(PcKey::F1), "\x7f\x81");
  EXPECT_EQ(machine.key_bytes(PcKey::DOWN), "\x7f\x58");
  EXPECT_TRUE(function_keys_installed());
  restore_function_keys();
  EXPECT_EQ(std::memcmp(machine.console_.definitions, before, KEY_TABLE_SIZE), 0);
}

TEST_F(ShellTest, ReadKeyReadsAProgramKeyWhole) {
  install_function_keys();
  machine.press(PcKey::F1);
  machine.type("A");
  int16_t first, second;
  EXPECT_EQ(read_key(&first, &second), 0x7F);
  EXPECT_EQ(second, 0x81);
  EXPECT_EQ(read_key(&first, &second), 'A');
  EXPECT_EQ(second, 0);
}

struct ReadLineCase {
  const char* name;
  int16_t length;
  std::string keys;
  std::optional<std::string> result;  // none: ESC
  std::string echoed;                 // what was printed after the field was drawn
};

class ReadLineTest : public ShellTest, public ::testing::WithParamInterface<ReadLineCase> {};

TEST_P(ReadLineTest, EditsTheField) {
  const ReadLineCase& c = GetParam();
  char destination[256] = "untouched";
  machine.type(c.keys);
  char* r = read_line(destination, c.length);
  std::string field(static_cast<size_t>(c.length), '_');
  std::string prefix = "\x1b[>5l\x1b[s" + field + "\x1b[u";
  std::string out = machine.output();
  ASSERT_EQ(out.rfind(prefix, 0), 0u);
  EXPECT_EQ(out.substr(prefix.size()), c.echoed + "\x1b[>5h");
  if (!c.result) {
    EXPECT_EQ(r, nullptr);
    EXPECT_STREQ(destination, "untouched");
  } else {
    EXPECT_EQ(r, destination);
    EXPECT_EQ(std::string(destination), *c.result);
  }
}

const std::string KANJI = "\x8a\xbf";       // a double-byte character
const std::string HIGH_TRAIL = "\x88\x9f";  // its trail byte is itself a lead-byte value

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    ::testing::Values(
        ReadLineCase{"Plain", 10, "abc\r", "abc", "abc"},
        ReadLineCase{"EscLeavesDestination", 10, "ab\x1b", std::nullopt, "ab"},
        ReadLineCase{"FullFieldDropsKeys", 3, "abcdef\r", "abc", "abc"},
        ReadLineCase{"BsAtStartDoesNothing", 5, "\b\bx\r", "x", "x"},
        ReadLineCase{"BsRemovesOne", 5, "ab\b\r", "a", "ab\b_\b"},
        ReadLineCase{"ControlsDropped", 5, std::string("a\x01\x7f\x81z", 5) + "\r", "az", "az"},
        ReadLineCase{"DoubleByteDoesNotFit", 5, "abcd" + KANJI + "\r", "abcd", "abcd"},
        ReadLineCase{"DoubleByteFits", 5, "abc" + KANJI + "\r", "abc" + KANJI, "abc" + KANJI},
        ReadLineCase{"BsRemovesDoubleByte", 5, "a" + KANJI + "\b\r", "a",
                     "a" + KANJI + "\b_\b\b_\b"},
        ReadLineCase{"BsLooksTwoBack", 6, HIGH_TRAIL + "x\b\r", "\x88",
                     HIGH_TRAIL + "x\b_\b\b_\b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellTest, ReadLineKeepsEightyOfEightyOneLetters) {
  char destination[256];
  machine.type(std::string(81, 'k') + "\r");
  ASSERT_NE(read_line(destination, 80), nullptr);
  EXPECT_EQ(std::string(destination), std::string(80, 'k'));
}

TEST_F(ShellTest, ReadLineMayReadIntoItsOwnField) {
  machine.type("NAME.TXT\r");
  EXPECT_EQ(read_line(text_buffer, 80), text_buffer);
  EXPECT_STREQ(text_buffer, "NAME.TXT");
}

TEST_F(ShellTest, QueryCursorReadsTheTwoDigitReply) {
  machine.console_.cursor_reply = [] { return std::string("\x1b[05;12R"); };
  int16_t column = -1, row = -1;
  query_cursor(&column, &row);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(column, 11);
  EXPECT_EQ(machine.output(), "\x1b[6n");
}

}  // namespace
