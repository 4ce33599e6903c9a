// The macro commands, run from macro files on the fake machine: what goes out on the line,
// what the waits take, where GOTO and SWITCH continue, and which transfer starts.
#include "macro/macro_commands.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "macro_test_support.h"
#include "shell/console/console_layer.h"

namespace {

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A macro, the bytes the peer has sent before it starts, and how it ends. Waits that are never
// satisfied end with the ESC the user presses 50 seconds in.
struct ScriptCase {
  const char* name;
  std::string macro;
  std::string input;
  int16_t result;
  std::string sent;
  int64_t seconds = -1;  // fake seconds the run takes; -1: not looked at
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name;
}

class MacroScriptTest : public MacroTest,
                        public ::testing::WithParamInterface<std::tuple<ScriptCase, bool>> {};

TEST_P(MacroScriptTest, SendsAndContinuesAsWritten) {
  const auto& [c, dos] = GetParam();
  line().feed(c.input);
  machine.type_at(FAKE_START_TIME + 50, "\x1b");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(run(dos ? dos_lines(c.macro) : c.macro), c.result);
  EXPECT_EQ(line().sent, c.sent);
  if (c.seconds >= 0) {
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
  }
}

std::string comment_lines(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += "* passed over\n";
  return lines;
}

const ScriptCase script_cases[] = {
    // SEND
    {"SendCrEscape", "SEND(\"A\\rB\")\nEOT\n", "", 0, "A\rB"},
    {"SendOtherBackslash", "SEND(\"A\\xB\\\")\nEOT\n", "", 0, "A\\xB\\"},
    {"SendEmptyQuotes", "SEND(\"\")\nEOT\n", "", 0, "\")"},
    {"SendStopsAtTheQuote", "SEND( \"AT\"junk)\nEOT\n", "", 0, "AT"},
    {"SendNothingAfterTheQuote", "SEND(\nSEND()\nSEND(*)\nEOT\n", "", 0, ""},
    {"SendTwoLines", "SEND(\"ATZ\\r\")\nSEND(\"ATD1\\R\")\nEOT\n", "", 0, "ATZ\rATD1\r"},
    // WAIT
    {"WaitAabNotInAaab", "WAIT(\"aab\")\nSEND(\"!\")\nEOT\n", "aaab", -1, ""},
    {"WaitAabInAabx", "WAIT(\"aab\")\nSEND(\"!\")\nEOT\n", "aabx", 0, "!"},
    {"WaitAabInXaab", "WAIT(\"aab\")\nSEND(\"!\")\nEOT\n", "xaab", 0, "!"},
    {"WaitCrEscapeAfterBrokenMatch", "WAIT(\"a\\rb\")\nSEND(\"!\")\nEOT\n", "a\ra\rb", 0, "!"},
    {"WaitIsCaseSensitive", "WAIT(\"OK\")\nSEND(\"!\")\nEOT\n", "ok", -1, ""},
    {"WaitEmptyQuotes", "WAIT(\"\")\nSEND(\"!\")\nEOT\n", "x\")", 0, "!"},
    // GOTO
    {"GotoBelow", "GOTO(L)\nSEND(\"x\")\n:L\nSEND(\"y\")\nEOT\n", "", 0, "y"},
    {"GotoAbove", "GOTO(B)\n:A\nSEND(\"2\")\nEOT\n:B\nSEND(\"1\")\nGOTO(A)\nSEND(\"x\")\n", "", 0,
     "12"},
    {"GotoMissing", "SEND(\"1\")\nGOTO(NONE)\nEOT\n", "", -1, "1"},
    {"GotoIndentedLabel", "GOTO(X)\n  :X\nEOT\n", "", -1, ""},
    {"GotoLabelTrailingBlank", "GOTO(X)\n:X \nEOT\n", "", -1, ""},
    {"GotoLabelCaseSensitive", "GOTO(x)\n:X\nEOT\n", "", -1, ""},
    // The search passes hundreds of lines without a second of the clock going by.
    {"GotoOverManyLinesTakesNoTime",
     "GOTO(L)\n" + comment_lines(300) + "EOT\n:L\nGOTO(M)\n:M\nSEND(\"y\")\nEOT\n", "", 0, "y", 0},
    // SWITCH
    {"SwitchAbcBdOnAbd",
     "SWITCH\nCASE(\"ABC\")\nSEND(\"1\")\nCASE(\"BD\")\nSEND(\"2\")\nEND\nSEND(\"E\")\nEOT\n",
     "ABD", 0, "2E"},
    {"SwitchOkayThenOk",
     "SWITCH\nCASE(\"OKAY\")\nSEND(\"1\")\nCASE(\"OK\")\nSEND(\"2\")\nEND\nEOT\n", "OKAY", 0, "2"},
    {"SwitchOkThenOkay",
     "SWITCH\nCASE(\"OK\")\nSEND(\"1\")\nCASE(\"OKAY\")\nSEND(\"2\")\nEND\nEOT\n", "OKAY", 0, "1"},
    {"SwitchWindowSlides", "SWITCH\nCASE(\"ABC\")\nSEND(\"1\")\nEND\nEOT\n", "ABABC", 0, "1"},
    {"SwitchCaseEmptyQuotesIsParenthesis", "SWITCH\nCASE(\"\")\nSEND(\"p\")\nEND\nEOT\n", "x)", 0,
     "p"},
    {"SwitchExitPassedOverWhileTesting",
     "SWITCH\nCASE(\"A\")\nEXIT\nCASE(\"B\")\nSEND(\"b\")\nEND\nSEND(\"after\")\nEOT\n", "B", 0,
     "bafter"},
    {"SwitchExitInTheCaseThatRuns",
     "SWITCH\nCASE(\"A\")\nEXIT\nCASE(\"B\")\nSEND(\"b\")\nEND\nSEND(\"after\")\nEOT\n", "A", 9,
     ""},
    {"SwitchGotoInCaseBody",
     "SWITCH\nCASE(\"A\")\nGOTO(L)\nEND\nSEND(\"no\")\n:L\nSEND(\"L\")\nEOT\n", "A", 0, "L"},
    {"SwitchWithoutEnd", "SWITCH\nCASE(\"A\")\nSEND(\"a\")\n", "B", -1, ""},
    {"SwitchLineWhileTesting", "SWITCH\nCASE(\"A\")\nSWITCH\nEND\nEOT\n", "B", -1, ""},
    {"SwitchCaseBodyToEndOfFile", "SWITCH\nCASE(\"A\")\nSEND(\"a\")\n", "A", -1, "a"},
    {"SwitchCaseWithoutPatternEndsTheBody",
     "SWITCH\nCASE(\"A\")\nSEND(\"a\")\nCASE\nSEND(\"x\")\nCASE(\nSEND(\"y\")\nEND\nEOT\n", "A", 0,
     "a"},
    {"SwitchCaseWithoutPatternNeverMatches",
     "SWITCH\nCASE\nSEND(\"x\")\nCASE(\"\"\"\nSEND(\"y\")\nEND\nEOT\n", "Z", -1, ""},
    {"SwitchNulInWindowMatchesNothing", "SWITCH\nCASE(\"OK\")\nSEND(\"k\")\nEND\nEOT\n",
     std::string("O\0K", 3), -1, ""},
    {"SwitchNulInWindowThenMatch", "SWITCH\nCASE(\"OK\")\nSEND(\"k\")\nEND\nEOT\n",
     std::string("O\0KOK", 5), 0, "k"},
    {"SwitchNested",
     "SWITCH\nCASE(\"A\")\nSWITCH\nCASE(\"B\")\nSEND(\"b\")\nEND\nSEND(\"a\")\nCASE(\"X\")\nSEND("
     "\"x\")\nEND\nSEND(\"!\")\nEOT\n",
     "AB", 0, "ba!"},
    // TIMEOUT
    {"TimeoutWaitJumps", "TIMEOUT(5,T)\nWAIT(\"OK\")\nSEND(\"no\")\nEOT\n:T\nSEND(\"t\")\nEOT\n",
     "xO", 0, "t", 6},
    {"TimeoutWaitMatchesFirst",
     "TIMEOUT(5,T)\nWAIT(\"OK\")\nSEND(\"no\")\nEOT\n:T\nSEND(\"t\")\nEOT\n", "xOK", 0, "no", 0},
    {"TimeoutSwitchBeforeAnyByte",
     "timeout( 5 , "
     "T)\nSWITCH\nCASE(\"AB\")\nSEND(\"a\")\nEND\nSEND(\"e\")\nEOT\n:T\nSEND(\"t\")\nEOT\n",
     "", 0, "t", 6},
    {"TimeoutSwitchAfterPartialMatch",
     "TIMEOUT(5,T)\nSWITCH\nCASE(\"AB\")\nSEND(\"a\")\nEND\nSEND(\"e\")\nEOT\n:T\nSEND(\"t\")"
     "\nEOT\n",
     "xA", 0, "t", 6},
    {"TimeoutSwitchMatchesFirst",
     "TIMEOUT(5,T)\nSWITCH\nCASE(\"AB\")\nSEND(\"a\")\nEND\nSEND(\"e\")\nEOT\n:T\nSEND(\"t\")"
     "\nEOT\n",
     "xAB", 0, "ae", 0},
    {"TimeoutZeroTurnsItOff", "TIMEOUT(5,T)\nTIMEOUT(0)\nWAIT(\"OK\")\nEOT\n:T\nSEND(\"t\")\nEOT\n",
     "", -1, "", 50},
    {"TimeoutMissingLabelStops", "SEND(\"1\")\nTIMEOUT(5,NONE)\nWAIT(\"OK\")\nEOT\n:T\nEOT\n", "",
     -1, "1", 6},
    {"TimeoutJumpOverManyLines",
     "TIMEOUT(2,T)\nWAIT(\"OK\")\n" + comment_lines(300) + "EOT\n:T\nSEND(\"t\")\nEOT\n", "", 0,
     "t", 3},
    {"TimeoutEscStillStops", "TIMEOUT(100,T)\nWAIT(\"OK\")\nEOT\n:T\nSEND(\"t\")\nEOT\n", "", -1,
     "", 50},
    // Asks again every 4 ticks (at least 3 seconds) until the ESC 50 seconds in: each WAIT has
    // its own 3 seconds.
    {"TimeoutRetriesAtALabelAbove", ":AGAIN\nSEND(\"?\")\nTIMEOUT(3,AGAIN)\nWAIT(\"OK\")\nEOT\n",
     "", -1, std::string(13, '?'), 50},
    {"TimeoutInACaseBodyLeavesTheSwitch",
     "SWITCH\nCASE(\"A\")\nTIMEOUT(3,T)\nWAIT(\"B\")\nSEND(\"b\")\nEND\nSEND(\"e\")\nEOT\n:T\nSEND("
     "\"t\")\nEOT\n",
     "A", 0, "t", 4},
    {"TimeoutLeavesSleepAlone", "TIMEOUT(1,T)\nSLEEP(3)\nSEND(\"s\")\nEOT\n:T\nSEND(\"t\")\nEOT\n",
     "", 0, "s", 3},
};

INSTANTIATE_TEST_SUITE_P(Scripts, MacroScriptTest,
                         ::testing::Combine(::testing::ValuesIn(script_cases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_CrLf" : "_Lf");
                         });

TEST_F(MacroTest, TimeoutCountsFromTheStartOfEachWaitWhateverArrives) {
  const std::string macro =
      "TIMEOUT(3,T)\nWAIT(\"A\")\nSEND(\"a\")\nWAIT(\"B\")\nSEND(\"b\")\nEOT\n:T\nSEND(\"t\")"
      "\nEOT\n";
  // A quiet line: "A" comes 2 seconds in, and the second WAIT has 3 seconds of its own (4 ticks
  // of the whole-second clock: never less than 3 seconds).
  int64_t start = machine.now_seconds();
  bool fed = false;
  line().on_idle = [&](MemoryLine& l, int64_t now) {
    if (now == start + 2 && !fed) l.feed("A");
    fed = fed || now == start + 2;
  };
  EXPECT_EQ(run(macro), 0);
  EXPECT_EQ(line().sent, "at");
  EXPECT_EQ(machine.now_seconds() - start, 6);
  // A line that keeps talking without the match: a byte every second does not put off the end.
  line().sent.clear();
  start = machine.now_seconds();
  line().on_idle = [&](MemoryLine& l, int64_t now) {
    l.feed(now == start ? "A" : "x");
    machine.advance(1);
  };
  EXPECT_EQ(run(macro), 0);
  EXPECT_EQ(line().sent, "at");
  EXPECT_EQ(machine.now_seconds() - start, 5);  // "A" in the first second, then 4 ticks of "x"
}

// A time limit never fires early, wherever in its second the wait begins; SLEEP keeps the
// whole-second clock (between n - 1 and n seconds).
TEST_F(MacroTest, TimeoutLastsAtLeastItsSecondsAndSleepKeepsTheWholeSecondClock) {
  struct Case {
    const char* macro;
    int64_t offset_ms;  // where in its second the wait begins
    int64_t at_least_ms, at_most_ms;
  } cases[] = {
      {"TIMEOUT(3,T)\nWAIT(\"OK\")\nEOT\n:T\nEOT\n", 0, 3000, 4000},
      {"TIMEOUT(3,T)\nWAIT(\"OK\")\nEOT\n:T\nEOT\n", 999, 3000, 4000},
      {"TIMEOUT(1,T)\nSWITCH\nCASE(\"A\")\nEND\nEOT\n:T\nEOT\n", 999, 1000, 2000},
      {"SLEEP(3)\nEOT\n", 0, 2000, 3000},
      {"SLEEP(3)\nEOT\n", 999, 2000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.macro) + " +" + std::to_string(c.offset_ms));
    machine.advance_ms(1000 - machine.now_ms() % 1000 + c.offset_ms);
    int64_t start = machine.now_ms();
    EXPECT_EQ(run(c.macro), 0);
    int64_t took = machine.now_ms() - start;
    EXPECT_GE(took, c.at_least_ms);
    EXPECT_LE(took, c.at_most_ms);
  }
}

TEST_F(MacroTest, TimeoutStartsOffInEachRun) {
  EXPECT_EQ(run("TIMEOUT(1,T)\nEXIT\n:T\n"), MACRO_EXIT);
  int64_t start = machine.now_seconds();
  machine.type_at(start + 20, "\x1b");
  EXPECT_EQ(run("WAIT(\"OK\")\nEOT\n:T\nSEND(\"t\")\nEOT\n"), -1);
  EXPECT_EQ(machine.now_seconds() - start, 20);
  EXPECT_EQ(line().sent, "");
}

TEST_F(MacroTest, TimeoutThatCannotBeReadStopsTheMacro) {
  for (const char* bad : {"TIMEOUT", "TIMEOUT()", "TIMEOUT(X,T)", "TIMEOUT(-1,T)", "TIMEOUT(5)",
                          "TIMEOUT(5,)", "TIMEOUT(5 T)", "TIMEOUT(5x,T)"}) {
    machine.clear_output();
    EXPECT_EQ(run(std::string(bad) + "\nSEND(\"!\")\nEOT\n:T\n"), -1) << bad;
    EXPECT_TRUE(stopped()) << bad;
    EXPECT_EQ(line().sent, "") << bad;
  }
}

TEST_F(MacroTest, SwitchRunsItsCaseAsSoonAsThePatternHasArrived) {
  line().feed("OKAY");
  EXPECT_EQ(run("SWITCH\nCASE(\"OKAY\")\nCASE(\"OK\")\nEND\nEOT\n"), 0);
  EXPECT_NE(machine.output().find("OK"), std::string::npos);
  EXPECT_EQ(machine.output().find("OKA"), std::string::npos);
  uint8_t next = 0;
  EXPECT_NE(line_receive_char(&next), 0);
  EXPECT_EQ(next, 'A');
}

TEST_F(MacroTest, WaitShowsAndLogsWhatArrives) {
  line().feed("xxOKyy");
  EXPECT_EQ(run("WAIT(\"OK\")\nEOT\n"), 0);
  EXPECT_NE(machine.output().find("xxOK"), std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(term_settings.log_buffer), 4), "xxOK");
  EXPECT_EQ(term_settings.log_fill, 4);
}

TEST_F(MacroTest, SleepWaitsWholeSecondsShowingWhatArrives) {
  struct {
    const char* line;
    int64_t seconds;
  } const cases[] = {{"SLEEP(0)", 0},  {"SLEEP(-5)", 0},  {"SLEEP(X)", 0}, {"SLEEP(3)", 3},
                     {"SLEEP(2))", 2}, {"SLEEP())2)", 2}, {"SLEEP( 1)", 1}};
  for (const auto& c : cases) {
    int64_t start = machine.now_seconds();
    EXPECT_EQ(run(std::string(c.line) + "\nEOT\n"), 0) << c.line;
    EXPECT_EQ(machine.now_seconds() - start, c.seconds) << c.line;
  }
  machine.clear_output();
  line().feed("hi");
  EXPECT_EQ(run("SLEEP(1)\nEOT\n"), 0);
  EXPECT_NE(machine.output().find("hi"), std::string::npos);
}

TEST_F(MacroTest, EscStopsSleepAndTheGotoSearch) {
  machine.type_at(FAKE_START_TIME + 2, "\x1b");
  EXPECT_EQ(run("SLEEP(100)\nEOT\n"), -1);
  EXPECT_EQ(machine.now_seconds() - FAKE_START_TIME, 2);
  EXPECT_TRUE(stopped());
  machine.type("\x1b");
  EXPECT_EQ(run("GOTO(L)\n:L\nEOT\n"), -1);
}

// Line reads are busy work, so a long search takes no time; but a macro that does nothing
// but jump in a circle still lets the machine wait (the fake's clock moves only then) rather
// than burn a processor until ESC.
TEST_F(MacroTest, AGotoInACircleStillLetsTheMachineWait) {
  machine.type_at(FAKE_START_TIME + 3, "\x1b");
  EXPECT_EQ(run(":A\nGOTO(A)\n"), -1);
  EXPECT_EQ(machine.now_seconds() - FAKE_START_TIME, 3);
  EXPECT_TRUE(stopped());
}

TEST_F(MacroTest, KeyAbortReadsOneKeyWhole) {
  EXPECT_EQ(macro_key_abort(), 0);
  machine.type("q");
  machine.type("\x7f\x81");  // F1 as the program's table delivers it
  machine.type(
      "\x1b"
      "z");
  EXPECT_EQ(macro_key_abort(), 0);
  EXPECT_EQ(macro_key_abort(), 0);  // F1: both of its codes
  EXPECT_EQ(macro_key_abort(), -1);
  EXPECT_EQ(macro_key_abort(), 0);
  EXPECT_TRUE(machine.console_.keys.empty());
}

TEST_F(MacroTest, TextsTypesTheFileOntoTheLine) {
  std::string file = write_file("T.TXT",
                                "AB\r\nC\x1a"
                                "D");
  EXPECT_EQ(run("TEXTS(\"" + file + "\")\nSEND(\"!\")\nEOT\n"), 0);
  EXPECT_EQ(line().sent, "AB\r\nC!");
  for (std::string bad : {"TEXTS(\"" + (dir / "NONE").string() + "\")", std::string("TEXTS(\"\")"),
                          std::string("TEXTS()"), std::string("TEXTS")}) {
    line().sent.clear();
    EXPECT_EQ(run(bad + "\nSEND(\"!\")\nEOT\n"), -1) << bad;
    EXPECT_EQ(line().sent, "") << bad;
  }
}

// A transfer line with "@" standing for the scratch directory; the peer's first bytes; what
// must go out first when the right starter runs (then the user stops it with ESC).
struct TransferCase {
  const char* name;
  const char* line;
  const char* peer;
  std::string first_out;  // empty: nothing may be sent
  int16_t result;
};

void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.name;
}

class MacroTransferTest : public MacroTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(MacroTransferTest, StartsTheStarterTheLetterNames) {
  const TransferCase& c = GetParam();
  write_file("F.TXT", "hello");
  std::string text = c.line;
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.string());
  bool fed = false, stopped_it = false;
  line().on_idle = [&](MemoryLine& l, int64_t) {
    if (!fed) l.feed(c.peer);
    fed = true;
  };
  line().on_sent = [&](MemoryLine& l, const std::string&) {
    if (!stopped_it && !c.first_out.empty() && l.sent.rfind(c.first_out, 0) == 0) {
      machine.type("\x1b");
      stopped_it = true;
    }
  };
  EXPECT_EQ(run(text + "\nEOT\n"), c.result);
  if (c.first_out.empty()) {
    EXPECT_EQ(line().sent, "");
  } else {
    EXPECT_EQ(line().sent.rfind(c.first_out, 0), 0u) << line().sent;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Letters, MacroTransferTest,
    ::testing::Values(
        TransferCase{"TadroUpload", "TADRO(U,\"@/F.TXT\")", "M", "F.TXT 5 ", 0},
        TransferCase{"TadroBatchLowerCase", "tadro(b, \"@/F.TXT\")", "M", "F.TXT 5 ", 0},
        TransferCase{"TadroDownloadCurrentDirectory", "TADRO(D,\"\")", "", "M", 0},
        TransferCase{"TadroMissingFile", "TADRO(U,\"@/NONE\")", "M", "", 0},
        TransferCase{"XmodemUpload", "XMODEM(U,\"@/F.TXT\")", "\x15", "\x01\x01\xfe", 0},
        TransferCase{"XmodemDownload", "XMODEM(d,\"@/IN.DAT\")", "", "\x15", 0},
        TransferCase{"YmodemUpload", "YMODEM(U,\"@/F.TXT\")", "C", std::string("\x01\x00\xff", 3),
                     0},
        TransferCase{"YmodemDownload", "YMODEM(D,\"\")", "", "C", 0},
        TransferCase{"TadroUploadNoName", "TADRO(U,\"\")", "M", "", -1},
        TransferCase{"TadroBatchNoName", "TADRO(B,\"\")", "M", "", -1},
        TransferCase{"XmodemUploadNoName", "XMODEM(U,\"\")", "\x15", "", -1},
        TransferCase{"XmodemDownloadNoName", "XMODEM(D,\"\")", "", "", -1},
        TransferCase{"YmodemUploadNoName", "YMODEM(U,\"\")", "C", "", -1},
        TransferCase{"YmodemLetterG", "YMODEM(G,\"X\")", "", "", -1},
        TransferCase{"TadroLetterX", "TADRO(X,\"A\")", "", "", -1},
        TransferCase{"XmodemLetterB", "XMODEM(B,\"@/F.TXT\")", "\x15", "", -1},
        TransferCase{"NoSeparator", "TADRO(U*\"@/F.TXT\")", "M", "", -1},
        TransferCase{"NoName", "TADRO(U)", "M", "", -1},
        TransferCase{"NoLetter", "TADRO()", "M", "", -1},
        TransferCase{"NoArgument", "TADRO", "M", "", -1}),
    [](const ::testing::TestParamInfo<TransferCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(MacroTest, XmodemDownloadNamesTheFileFirst) {
  std::string path = (dir / "IN.DAT").string();
  machine.type_at(FAKE_START_TIME + 3, "\x1b");
  EXPECT_EQ(run("XMODEM(D,\"" + path + "\")\nEOT\n"), 0);
  std::string message = sjis_from_utf8(("\nＸＭＯＤＥＭ受信 " + path + "\n").c_str());
  size_t at = machine.output().find(message);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(machine.output().find("\x1b[>5h"), machine.output().find("\x1b[>5h", at));
}

// The receiving end of a TADRO batch: one ready offer, repeated after 6 quiet seconds; the
// events it saw, one word each: a header's name, or END for the bare CR.
struct TadroReceiverPeer {
  enum { OFFER, HEADER, DATA } phase = OFFER;
  std::string header;
  unsigned long length = 0, got = 0;
  bool done = false;
  int64_t last_offer = -100;
  std::vector<std::string> events;
  FakeMachine* machine = nullptr;

  void attach(MemoryLine& l, FakeMachine& m) {
    machine = &m;
    l.on_idle = [this](MemoryLine& line, int64_t now) {
      if (phase == OFFER && !done && now - last_offer >= 6) {
        line.feed("M");
        last_offer = now;
      }
    };
    l.on_sent = [this](MemoryLine& line, const std::string& run) {
      for (char b : run) take(line, b);
    };
  }
  void take(MemoryLine& line, char b) {
    switch (phase) {
      case OFFER:
        if (b == '\r') {
          events.push_back("END");
          done = true;
        } else {
          header.assign(1, b);
          phase = HEADER;
        }
        break;
      case HEADER:
        if (b != '\r') {
          header += b;
          break;
        }
        events.push_back(header.substr(0, header.find(' ')));
        length = std::stoul(header.substr(header.find(' ') + 1));
        got = 0;
        phase = DATA;
        line.feed("M");
        break;
      case DATA:
        if (++got == length) {
          line.feed("EM");
          phase = OFFER;
          last_offer = machine->now_seconds();  // the M just fed opens the next offer
        }
        break;
    }
  }
};

TEST_F(MacroTest, TadroBatchEndsOnlyWithTheUploadOfItsLastFile) {
  write_file("F1", "first");
  write_file("F2", "second!");
  TadroReceiverPeer peer;
  peer.attach(line(), machine);
  std::string d = dir.string();
  EXPECT_EQ(run("TADRO(B,\"" + d + "/F1\")\nTADRO(U,\"" + d + "/F2\")\nEOT\n"), 0);
  EXPECT_EQ(peer.events, (std::vector<std::string>{"F1", "F2", "END"}));
}

TEST_F(MacroTest, TadroDownloadUsesTheNameAsDirectoryPrefix) {
  std::filesystem::create_directories(dir / "in");
  int phase = 0;
  line().on_sent = [&](MemoryLine& l, const std::string& run) {
    for (char b : run) {
      if (phase == 0 && b == 'M') {
        l.feed("A.B 5 1996/1/2 3:4:6\r");
        phase = 1;
      } else if (phase == 1 && b == 'M') {
        l.feed("hello");
        phase = 2;
      } else if (phase == 2 && b == 'E') {
        phase = 3;
      } else if (phase == 3 && b == 'M') {
        l.feed("\r");
        phase = 4;
      }
    }
  };
  EXPECT_EQ(run("TADRO(D,\"" + (dir / "in").string() + "/\")\nEOT\n"), 0);
  EXPECT_EQ(phase, 4);
  EXPECT_EQ(read_whole((dir / "in" / "A.B").string()), "hello");
}

}  // namespace
