// The macro file reader: the run loop and its messages, text-mode reading, line
// classification and the shared text routines.
#include "macro/macro.h"

#include <cstring>

#include "macro_test_support.h"

namespace {

enum Ending { ENDED, STOPPED };

struct RunCase {
  const char* name;
  std::string contents;
  int16_t result;
  Ending ending;
  std::string sent;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class MacroRunTest : public MacroTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MacroRunTest, EndsAsTheLinesSay) {
  const RunCase& c = GetParam();
  EXPECT_EQ(run(c.contents), c.result);
  EXPECT_TRUE(output_has("マクロを実行します。\n"));
  EXPECT_EQ(ended(), c.ending == ENDED);
  EXPECT_EQ(stopped(), c.ending == STOPPED);
  EXPECT_EQ(line().sent, c.sent);
  EXPECT_EQ(macro_file, nullptr);
}

const std::string long_comment_80 = "*" + std::string(79, 'x');

INSTANTIATE_TEST_SUITE_P(
    Lines, MacroRunTest,
    ::testing::Values(
        RunCase{"ExitUpper", "EXIT\nSEND(\"A\")\n", 9, ENDED, ""},
        RunCase{"ExitLower", "exit\nSEND(\"A\")\n", 9, ENDED, ""},
        RunCase{"ExitMixed", "Exit\n", 9, ENDED, ""},
        RunCase{"ExitWithParentheses", "EXIT()\n", 9, ENDED, ""},
        RunCase{"EotGivesZero", "EOT\n", 0, ENDED, ""},
        RunCase{"EndOfFileActsAsExit", "SEND(\"A\")\n", 1, ENDED, "A"},
        RunCase{"EmptyFile", "", 1, ENDED, ""},
        RunCase{"LastLineWithoutLf", "SEND(\"A\")\nEOT", 0, ENDED, "A"},
        RunCase{"TrailingBlankMakesExitUnknown", "EXIT \nSEND(\"A\")\nEOT\n", 0, ENDED, "A"},
        RunCase{"BlankBeforeParenthesis", "SEND (\"A\")\nEOT\n", 0, ENDED, ""},
        RunCase{"UnknownKeyword", "DIAL(\"A\")\nEOT\n", 0, ENDED, ""},
        RunCase{"LoneEndStops", "END\nEOT\n", 8, STOPPED, ""},
        RunCase{"LoneCaseStops", "CASE(\"X\")\nEOT\n", 7, STOPPED, ""},
        RunCase{"SendWithoutArgumentStops", "SEND\nEOT\n", -1, STOPPED, ""},
        RunCase{"WaitWithoutArgumentStops", "WAIT\nEOT\n", -1, STOPPED, ""},
        RunCase{"SleepWithoutArgumentStops", "SLEEP\nEOT\n", -1, STOPPED, ""},
        RunCase{"GotoWithoutArgumentStops", "GOTO\n:\nEOT\n", -1, STOPPED, ""},
        RunCase{"IndentedComment", "   * a note\nEOT\n", 0, ENDED, ""},
        RunCase{"IndentedLabel", "   :X\nEOT\n", 0, ENDED, ""},
        RunCase{"BlanksTabsAndFullWidthSpace", " \t\x81\x40 SEND(\"A\")\nEOT\n", 0, ENDED, "A"},
        RunCase{"OtherLead81IsSkipped", "\x81\x41SEND(\"A\")\nEOT\n", 0, ENDED, ""},
        RunCase{"CrLfReadAsLf", "SEND(\"A\")\r\nEOT\r\n", 0, ENDED, "A"},
        RunCase{"LoneCrStaysInTheLine", "EOT\r", 1, ENDED, ""},
        RunCase{"SubEndsTheFile",
                "SEND(\"A\")\r\n\x1a"
                "EOT\r\n",
                1, ENDED, "A"},
        RunCase{"SubInsideALine", "SEND(\"AB\x1a\")\nEOT\n", 1, ENDED, "AB"},
        // 80 characters are read at once; the rest of the line is the next line.
        RunCase{"LongLineRestIsTheNextLine", long_comment_80 + "EOT\n", 0, ENDED, ""},
        RunCase{"LongLineOneMore", long_comment_80 + "xEOT\n", 1, ENDED, ""},
        RunCase{"EightyCharactersThenCrLf", long_comment_80 + "\r\nEOT\r\n", 0, ENDED, ""}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(MacroTest, MissingFileOrADirectoryIsReportedAndTheSessionFollows) {
  for (std::filesystem::path path : {dir / "NONE.MAC", dir}) {
    machine.clear_output();
    EXPECT_EQ(macro_run(path.string().c_str()), 1) << path;
    EXPECT_EQ(machine.output(), sjis_from_utf8("マクロファイルが読めませんでした。\n")) << path;
    EXPECT_EQ(macro_file, nullptr);
  }
}

// A macro file that is UTF-8 (with some non-ASCII character) is read as its Shift-JIS form;
// any other as it is.
struct EncodingCase {
  const char* name;
  std::string contents;
  std::string input;  // what the peer sends
  std::string sent;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << c.name;
}

class MacroEncodingTest : public MacroTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(MacroEncodingTest, SendsShiftJis) {
  const EncodingCase& c = GetParam();
  line().feed(c.input);
  machine.type_at(FAKE_START_TIME + 50, "\x1b");
  EXPECT_EQ(run(c.contents), 0);
  EXPECT_EQ(line().sent, c.sent);
}

std::string sj(const char* utf8) {
  return sjis_from_utf8(utf8);
}

// 36 kanji: in Shift-JIS the SEND line is 80 bytes, read at once; in UTF-8 it is 116.
const std::string kanji_36 = [] {
  std::string s;
  for (int i = 0; i < 36; ++i) s += "漢";
  return s;
}();

// Labels, patterns and positions in the converted text: GOTO forward, SWITCH going back to
// its line after END, GOTO back over the top.
const std::string utf8_jumps =
    "* 日本語の注釈\nGOTO(先)\nSEND(\"x\")\n:戻り\nSWITCH\nCASE(\"はい\")\nSEND(\"はい!\")\n"
    "EOT\nEND\n:先\nSEND(\"ここ\")\nGOTO(戻り)\n";

INSTANTIATE_TEST_SUITE_P(
    Files, MacroEncodingTest,
    ::testing::Values(
        EncodingCase{"Utf8", "SEND(\"こんにちは\")\nEOT\n", "", sj("こんにちは")},
        EncodingCase{"Utf8CrLf", dos_lines("SEND(\"こんにちは\")\nEOT\n"), "", sj("こんにちは")},
        EncodingCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBFSEND(\"ｶﾅ\")\nEOT\n", "", "\xb6\xc5"},
        EncodingCase{"ShiftJis", sj("SEND(\"こんにちは\")\nEOT\n"), "", sj("こんにちは")},
        // One byte that is no UTF-8 makes the whole file Shift-JIS: the UTF-8 goes as it is.
        EncodingCase{"NotAllUtf8", sj("SEND(\"日本\")\n") + "SEND(\"日本\")\nEOT\n", "",
                     sj("日本") + "日本"},
        EncodingCase{"Utf8LineOf80ShiftJisBytes", "SEND(\"" + kanji_36 + "\")\nEOT\n", "",
                     sj(kanji_36.c_str())},
        EncodingCase{"Utf8JumpsLandOnTheirLines", utf8_jumps, sj("はい"),
                     sj("ここ") + sj("はい!")}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) {
      return std::string(info.param.name);
    });

// A pair of texts: the line as read (what the routine gets) and the position's text after.
struct SkipCase {
  const char* text;
  char result;
  const char* at;    // the text left at the position
  const char* line;  // the text from the start, after any cut
};

TEST_F(MacroTest, SkipBlanksStopsAtTheFirstCharacterOrCutsTheText) {
  const SkipCase cases[] = {
      {"  \tA(", 'A', "A(", "  \tA("},
      {"\x81\x40\x81\x40"
       "B",
       'B', "B",
       "\x81\x40\x81\x40"
       "B"},
      {" \x81\x41"
       "B",
       0, "", " \x81"},
      {"  *x", 0, "", "  "},
      {"  :x", 0, "", "  "},
      {" \nx", 0, "", " "},
      {"   ", 0, "", "   "},
      {"\"A", '"', "\"A", "\"A"},
  };
  for (const SkipCase& c : cases) {
    char text[MACRO_LINE_SIZE];
    std::strcpy(text, c.text);
    char* position = text;
    EXPECT_EQ(macro_skip_blanks(&position), c.result) << c.text;
    EXPECT_STREQ(position, c.at) << c.text;
    EXPECT_STREQ(text, c.line) << c.text;
  }
}

TEST_F(MacroTest, NextCharTurnsBackslashRIntoCrOnEveryPass) {
  char text[] = "A\\rB\\R\\x\\";
  for (int pass = 0; pass < 2; ++pass) {
    char* position = text;
    std::string got;
    while (*position != 0) got += macro_next_char(&position);
    EXPECT_EQ(got, "A\rB\r\\x\\") << "pass " << pass;
  }
}

struct FileArgumentCase {
  const char* text;
  int16_t result;
  const char* name;  // nullptr: no name
};

TEST_F(MacroTest, FileArgumentTakesTheQuotedName) {
  const FileArgumentCase cases[] = {
      {"\"\")", 0, nullptr},    {" \"A.TXT\")", 0, "A.TXT"}, {"\"\"\"B\")", 0, nullptr},
      {"\"A.TXT", 0, "A.TXT"},  {"\"\"\"", 0, nullptr},      {"B.TXT\")", 0, "B.TXT"},
      {"", -1, nullptr},        {"  ", -1, nullptr},         {"*\"A\"", -1, nullptr},
      {"\"IN\\\")", 0, "IN\\"},
  };
  for (const FileArgumentCase& c : cases) {
    char text[MACRO_LINE_SIZE];
    std::strcpy(text, c.text);
    char* position = text;
    char* name = reinterpret_cast<char*>(1);
    EXPECT_EQ(macro_file_argument(&position, &name), c.result) << c.text;
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.text;
    } else {
      EXPECT_STREQ(name, c.name) << c.text;
    }
    EXPECT_LE(position, text + std::strlen(c.text)) << c.text;
  }
}

TEST_F(MacroTest, MatchPrefixTellsFullPartialAndNoMatch) {
  EXPECT_EQ(macro_match_prefix("OK", "OKAY"), 2);
  EXPECT_EQ(macro_match_prefix("OKAY", "OK"), -1);
  EXPECT_EQ(macro_match_prefix("NO", "OK"), 0);
  EXPECT_EQ(macro_match_prefix("", "OK"), 0);
  EXPECT_EQ(macro_match_prefix("X", ""), -1);
  // Counted: a NUL inside the received bytes is compared like any other byte.
  EXPECT_EQ(macro_match_prefix("O\0K", 3, "OK"), 0);
  EXPECT_EQ(macro_match_prefix("OK\0", 2, "OKAY"), 2);
  EXPECT_EQ(macro_match_prefix("\0", 1, "OK"), 0);
}

struct ReadLineCase {
  const char* line;
  int16_t code;
  const char* argument;  // nullptr: none
};

TEST_F(MacroTest, ReadLineClassifiesByKeyword) {
  const ReadLineCase cases[] = {
      {"SEND(\"x\")\n", MACRO_SEND, "\"x\")"},
      {"wait(\"x\")", MACRO_WAIT, "\"x\")"},
      {"  SlEeP(3)\n", MACRO_SLEEP, "3)"},
      {"GOTO(L)\n", MACRO_GOTO, "L)"},
      {"switch\n", MACRO_SWITCH, nullptr},
      {"CASE(\"OK\")\n", MACRO_CASE, "\"OK\")"},
      {"END()\n", MACRO_END, ")"},
      {"EXIT\n", MACRO_EXIT, nullptr},
      {"eot\n", MACRO_EOT, nullptr},
      {"TEXTS(\"A\")\n", MACRO_TEXTS, "\"A\")"},
      {"Tadro(D,\"\")\n", MACRO_TADRO, "D,\"\")"},
      {"XMODEM(U,\"F\")\n", MACRO_XMODEM, "U,\"F\")"},
      {"YMODEM(D,\"\")\n", MACRO_YMODEM, "D,\"\")"},
      {"((WAIT(ab(c\n", MACRO_WAIT, "ab(c"},
      {"SEND(\n", MACRO_SEND, ""},
      {"SENDX(\"A\")\n", MACRO_NOTHING, nullptr},
      {"(((\n", MACRO_NOTHING, nullptr},
      {"\n", MACRO_NOTHING, nullptr},
      {"*SEND(\"A\")\n", MACRO_NOTHING, nullptr},
      {":SEND(\"A\")\n", MACRO_NOTHING, nullptr},
  };
  for (const ReadLineCase& c : cases) {
    open(c.line);
    char* argument = reinterpret_cast<char*>(1);
    EXPECT_EQ(macro_read_line(&argument), c.code) << c.line;
    if (c.argument == nullptr) {
      if (c.code != MACRO_NOTHING) {
        EXPECT_EQ(argument, nullptr) << c.line;
      }
    } else {
      ASSERT_NE(argument, nullptr) << c.line;
      EXPECT_STREQ(argument, c.argument) << c.line;
    }
    char* after;
    EXPECT_EQ(macro_read_line(&after), MACRO_END_OF_FILE) << c.line;
    std::fclose(macro_file);
    macro_file = nullptr;
  }
}

TEST_F(MacroTest, SkipToReadsWithoutExecuting) {
  open("SEND(\"A\")\nEND \nEND\nEOT\n");
  EXPECT_EQ(macro_skip_to(MACRO_END), 0);
  EXPECT_EQ(macro_step(), MACRO_EOT);
  EXPECT_EQ(line().sent, "");
  std::rewind(macro_file);
  EXPECT_EQ(macro_skip_to(MACRO_SWITCH), 1);
}

TEST_F(MacroTest, LineReaderKeepsPositionsAsByteOffsets) {
  open("AB\r\nC\rD\r\n\x1aZ");
  char buffer[MACRO_LINE_SIZE];
  ASSERT_NE(macro_get_line(buffer, MACRO_LINE_SIZE), nullptr);
  EXPECT_STREQ(buffer, "AB\n");
  long after_first = std::ftell(macro_file);
  EXPECT_EQ(after_first, 4);
  ASSERT_NE(macro_get_line(buffer, MACRO_LINE_SIZE), nullptr);
  EXPECT_STREQ(buffer, "C\rD\n");
  EXPECT_EQ(macro_get_line(buffer, MACRO_LINE_SIZE), nullptr);
  EXPECT_EQ(macro_get_line(buffer, MACRO_LINE_SIZE), nullptr);  // 1Ah stays the end
  std::fseek(macro_file, after_first, SEEK_SET);
  ASSERT_NE(macro_get_line(buffer, MACRO_LINE_SIZE), nullptr);
  EXPECT_STREQ(buffer, "C\rD\n");
}

}  // namespace
