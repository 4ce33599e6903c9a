/*
 * Drives the terminal program from its command line to its exit against a fake machine that
 * supplies the clock, keys, console and serial lines. The tests meet the code under test through
 * globals: parse_command_line fills term_settings, make_log_path turns its text into a path in
 * text_buffer, and line_open and open_log make ready for the receive and key steps that
 * session_loop runs. An exit of the program arrives as a FakeExit exception carrying the status,
 * so a test can look at the machine afterwards. Received bytes are held in a block of 4096 before
 * they go to the log, and many checks turn on when that block is written.
 */
#include "shell/session/session.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "line/line.h"
#include "line/receive_step.h"
#include "shell/console/console_layer.h"
#include "shell/console/program_exit.h"
#include "shell/menus/starters.h"
#include "shell_test_support.h"

namespace fs = std::filesystem;

namespace {

// The words of one command line and the settings they must leave behind.
struct CommandLineCase {
  std::vector<std::string> words;
  int16_t line;
  const char* speed;  // nullptr: not set
  const char* log;    // nullptr: not set
  const char* macro;  // nullptr: not set
};

class CommandLineTest : public ShellTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, FillsTheSettings) {
  const CommandLineCase& c = GetParam();
  Args args(c.words);
  parse_command_line(args.argc(), args.argv.data());
  EXPECT_EQ(term_settings.line_number, c.line);
  // Null and empty are kept apart: a wanted null matches only a null setting, so "/L" without a
  // name, which gives "", is not taken for no /L at all.
  auto same = [](const char* got, const char* want) {
    return want == nullptr ? got == nullptr : got != nullptr && std::string(got) == want;
  };
  EXPECT_TRUE(same(term_settings.speed_text, c.speed)) << (c.speed ? c.speed : "(none)");
  EXPECT_TRUE(same(term_settings.log_path_text, c.log));
  EXPECT_TRUE(same(term_settings.macro_path, c.macro));
}

// The first macro name wins, but the last /B: does. A channel out of range (33, -5) falls back to
// 1, while text without digits reads as 0 and "7x" as 7. 65537 gives 1 both as an out-of-range
// value and as what is left of it in 16 bits. In "/Bx9600" the character after the letter is
// skipped whatever it is.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineTest,
    ::testing::Values(
        CommandLineCase{{}, 1, nullptr, nullptr, nullptr},
        CommandLineCase{{"/p:0"}, 0, nullptr, nullptr, nullptr},
        CommandLineCase{{"-P:0"}, 0, nullptr, nullptr, nullptr},
        CommandLineCase{{"/P:33"}, 1, nullptr, nullptr, nullptr},
        CommandLineCase{{"/P:-5"}, 1, nullptr, nullptr, nullptr},
        CommandLineCase{{"/P:abc"}, 0, nullptr, nullptr, nullptr},
        CommandLineCase{{"/P:"}, 0, nullptr, nullptr, nullptr},
        CommandLineCase{{"/P:7x"}, 7, nullptr, nullptr, nullptr},
        CommandLineCase{{"/P:65537"}, 1, nullptr, nullptr, nullptr},
        CommandLineCase{{"/B:9600", "/B:2400"}, 1, "2400", nullptr, nullptr},
        CommandLineCase{{"/Bx9600"}, 1, "9600", nullptr, nullptr},
        CommandLineCase{{"/l:a:\\log\\t.log"}, 1, nullptr, "a:\\log\\t.log", nullptr},
        CommandLineCase{{"/L"}, 1, nullptr, "", nullptr},
        CommandLineCase{{"First.mac", "SECOND.MAC"}, 1, nullptr, nullptr, "First.mac"},
        CommandLineCase{{"run.mac", "/p:3", "/b:115200"}, 3, "115200", nullptr, "run.mac"}));

TEST_F(ShellTest, UnknownOptionsShowTheUsageAndEndWithStatusZero) {
  // "/" names a directory that exists, and still counts as an unknown option.
  for (const char* word : {"/X:1", "/?", "/", "-", "--help"}) {
    machine.clear_output();
    Args args({word});
    try {
      parse_command_line(args.argc(), args.argv.data());
      FAIL() << word << " did not end the program";
    } catch (const FakeExit& e) {
      EXPECT_EQ(e.status, 0);
    }
    // rfind with position 0 can match only at the start, so the screen must be cleared before
    // anything else is written.
    EXPECT_EQ(machine.output().rfind("\x1b[2J", 0), 0u) << word;
    EXPECT_TRUE(output_has("KORIMENA [/L:ﾛｸﾞﾌｧｲﾙ][/B:bps][/P:ﾁｬﾝﾈﾙ][ﾏｸﾛﾌｧｲﾙ]\n\n"));
    EXPECT_TRUE(output_has("例 KORIMENA /L:A:\\LOG\\TEST.LOG /B:230400 /P:1 TEST.MAC\n\n"));
    // Nothing was set up: the function keys are the user's.
    EXPECT_EQ(machine.console_.key_service_calls, 0);
  }
}

TEST_F(ShellTest, VersionIsPrintedBeforeAnySetUp) {
  // The words are taken in order: /P:0 passes, --version ends the program, and the bad /X behind
  // it is never reached. Otherwise the usage would show up in the output, which is compared whole.
  Args args({"/P:0", "--version", "/X"});
  try {
    parse_command_line(args.argc(), args.argv.data());
    FAIL() << "--version did not end the program";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(machine.output(), std::string("KORIMENA ") + KORIMENA_VERSION + "\n");
  EXPECT_EQ(machine.console_.key_service_calls, 0);
}

// An absolute path begins with "/" as the options do: a word that names a file is the macro.
TEST_F(ShellTest, AnAbsolutePathOfAFileIsTheMacroFile) {
  fs::path dir = fs::temp_directory_path() / ("korimena_words_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "Run.MAC") << "EOT\n";
  std::ofstream(dir / "日本.mac") << "EOT\n";
  const std::string file = (dir / "Run.MAC").string();
  // The word goes through sj while the file is made under its plain name, so the program must get
  // from its own form of a name to the one on disk. macro_path still keeps the word as given.
  const std::string japanese = sj((dir / "日本.mac").string().c_str());
  struct {
    std::vector<std::string> words;
    std::string macro;
    int16_t line;
  } cases[] = {
      {{file}, file, 1},
      {{file, "/p:0"}, file, 0},
      {{"/p:0", japanese}, japanese, 0},
      {{"first.mac", file}, "first.mac", 1},
  };
  for (auto& c : cases) {
    // The first macro name wins, so one left over from the case before could hide this one.
    term_settings = TermSettings{};
    Args args(c.words);
    parse_command_line(args.argc(), args.argv.data());
    // Stops here on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(term_settings.macro_path, nullptr);
    EXPECT_EQ(std::string(term_settings.macro_path), c.macro);
    EXPECT_EQ(term_settings.line_number, c.line);
  }
  // Neither a directory nor a path that names nothing is a macro file: still the usage.
  for (const std::string& word : {dir.string(), (dir / "NONE.MAC").string()}) {
    Args args({word});
    EXPECT_THROW(parse_command_line(args.argc(), args.argv.data()), FakeExit) << word;
  }
  fs::remove_all(dir);
}

// The text given after /L: and the path that must come out of it at the fake clock's starting
// time.
struct LogPathCase {
  const char* text;  // nullptr: no /L:
  const char* path;
};

class LogPathTest : public ShellTest, public ::testing::WithParamInterface<LogPathCase> {};

// The fake clock starts on 19 April, 15:30 in the program's zone.
TEST_P(LogPathTest, IsBuiltFromTheTextAndTheClock) {
  term_settings.log_path_text = GetParam().text;
  make_log_path();
  EXPECT_STREQ(text_buffer, GetParam().path);
}

// A name stem of one to four bytes gets month and day (TEST becomes TEST0419), a longer one stays
// as it is, and an empty one becomes the whole date and time. Bytes count, not characters: ソ is
// two bytes and gets the date, while 表ソソ is six and does not. The stem begins after the last
// backslash, slash or colon. The default .LOG is added only when the file name is missing
// altogether, so "B:X" becomes "B:X0419".
INSTANTIATE_TEST_SUITE_P(
    Cases, LogPathTest,
    ::testing::Values(LogPathCase{nullptr, "04191530.LOG"}, LogPathCase{"", "04191530.LOG"},
                      LogPathCase{"A:\\LOG\\TEST.LOG", "A:\\LOG\\TEST0419.LOG"},
                      LogPathCase{"SESSION", "SESSION"},
                      LogPathCase{"A:\\LOG\\", "A:\\LOG\\04191530.LOG"},
                      LogPathCase{"/tmp/logs/day.txt", "/tmp/logs/day0419.txt"},
                      LogPathCase{"B:X", "B:X0419"}, LogPathCase{"DIR/.LOG", "DIR/04191530.LOG"},
                      // This host's names are not cut to 8.3.
                      LogPathCase{"ABCDEFGHIJ.LOGFILE", "ABCDEFGHIJ.LOGFILE"},
                      LogPathCase{"logs/session-2026-12-20.log", "logs/session-2026-12-20.log"},
                      LogPathCase{"/var/tmp/a-directory-name-well-beyond-the-old-limit-of-"
                                  "one-hundred-and-twenty-nine-bytes/one-more-level-of-it/and-"
                                  "another-to-make-sure/x.log",
                                  "/var/tmp/a-directory-name-well-beyond-the-old-limit-of-"
                                  "one-hundred-and-twenty-nine-bytes/one-more-level-of-it/and-"
                                  "another-to-make-sure/x0419.log"},
                      // The second byte 5Ch of ソ (83h 5Ch) and 表 (95h 5Ch) is no separator.
                      LogPathCase{"LOG\\\x83\x5c.TXT",
                                  "LOG\\\x83\x5c"
                                  "0419.TXT"},
                      LogPathCase{"\x95\x5c\x83\x5c\x83\x5c.LOG", "\x95\x5c\x83\x5c\x83\x5c.LOG"},
                      LogPathCase{"\x95\x5c\\LOG", "\x95\x5c\\LOG0419"}));

TEST_F(ShellTest, AnOverlongLogPathIsCutBetweenCharacters) {
  // 254 bytes and a double-byte character: the path buffer holds 255 and its NUL, and never
  // half of 表 (95h 5Ch).
  std::string text = std::string(254, 'a') + "\x95\x5c.LOG";
  // The setting is only a pointer, so the string must live until make_log_path has returned.
  term_settings.log_path_text = text.c_str();
  EXPECT_FALSE(make_log_path());
  // The two-byte character would need places 255 and 256, so it is left out whole. The "." behind
  // it still fits as byte 255, and "LOG" finds no room.
  EXPECT_EQ(std::string(text_buffer), std::string(254, 'a') + ".");
  // 250 and 4 make 254 bytes, within the 255, so the result is true.
  std::string fits = std::string(250, 'a') + ".LOG";
  term_settings.log_path_text = fits.c_str();
  EXPECT_TRUE(make_log_path());
}

// A log name cut to fit would be some other file: the run goes on without a log, and says so.
TEST_F(ShellTest, AWholeRunWithAnOverlongLogNameOpensNoLog) {
  fs::path dir = fs::temp_directory_path() / ("korimena_long_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The name comes to 305 bytes however long the temporary directory's path is: the directory and
  // the x's make 300, the separator 1 and ".log" 4.
  std::string log = (dir / std::string(300 - dir.string().size(), 'x')).string() + ".log";
  Args args({"/L:" + log});
  machine.line(1).feed("hello\n");
  // These are the bytes F1 delivers under the program's own key definitions, followed by the Y
  // that confirms. They are written out because key_bytes would still give the user's definition
  // at this point.
  machine.type_at(machine.now_seconds() + 2, "\x7f\x81Y");
  EXPECT_THROW(korimena_main(args.argc(), args.argv.data()), FakeExit);
  EXPECT_TRUE(output_has("ログファイルの名前が 255 バイトを超えます (ログなしで続けます)\n"));
  // The slash matters: the message about the long name also begins with ログファイル, and only the line
  // that reports an opened or failed path has a space and a path after it.
  EXPECT_FALSE(output_has("ログファイル /"));
  EXPECT_TRUE(fs::is_empty(dir)) << "no file under a name cut short";
  fs::remove_all(dir);
}

// A speed the line does not have runs at 19200, as before, and says so.
TEST_F(ShellTest, AnUnknownSpeedIsToldAtTheLinesOpen) {
  const struct {
    int16_t line;
    const char* text;
    bool told;
  } cases[] = {{0, "38400", false}, {0, "57600", true}, {0, "115200", true},  {0, "9601", true},
               {0, "19200", false}, {0, "", false},     {1, "230400", false}, {1, "9699", false},
               {1, "250000", true}, {1, "bogus", true}, {2, "150", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + " " + c.text);
    FakeMachine m;
    set_the_machine(&m);
    term_settings = TermSettings{};
    term_settings.line_number = c.line;
    term_settings.speed_text = c.text;
    line_open();
    std::string told = sj(("/B:" + std::string(c.text) + " は回線" + std::to_string(c.line) +
                           " の速度にありません: 19200 bps で開きます。\n")
                              .c_str());
    // Compares both ways, so a message in a case that should be silent fails as well as a missing
    // one.
    EXPECT_EQ(m.output().find(told) != std::string::npos, c.told) << m.output();
    line_close();
    // m ends with this pass, so the fixture's machine must be back in place before then, but only
    // after line_close, which still works on m.
    set_the_machine(&machine);
  }
}

TEST_F(ShellTest, LogPathFollowsTheTimeZone) {
  setenv("TZ", "UTC0", 1);
  dos_reload_time_zone();
  make_log_path();
  unsetenv("TZ");
  // The path is already in text_buffer, so the zone can be put back before the check. Without the
  // second reload the tests that follow would go on in UTC.
  dos_reload_time_zone();
  EXPECT_STREQ(text_buffer, "04190630.LOG");
}

TEST_F(ShellTest, SpeedLineShowsWhatTheSpeedValueStandsFor) {
  struct {
    int16_t line;
    const char* text;
    const char* shown;
  } cases[] = {{0, "38400", "38400"}, {0, "115200", "19200"},  {0, nullptr, "19200"},
               {0, "75", "75"},       {1, "230400", "230400"}, {1, "9699", "9600"},
               {1, "150", "19200"},   {1, "bogus", "19200"}};
  for (auto& c : cases) {
    machine.clear_output();
    term_settings.speed_value = line_speed_code(c.text, c.line);
    show_line_speed(c.line);
    EXPECT_EQ(machine.output(), sj("転送速度 ") + c.shown + "\n") << c.text;
  }
}

class SessionTest : public ShellTest {
 protected:
  SessionTest() {
    dir_ = fs::temp_directory_path() / ("korimena_session_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    log_ = (dir_ / "s.log").string();
    std::strcpy(term_settings.log_path, log_.c_str());
    install_function_keys();
    line_open();
    open_log();
    // Drops what the opening wrote, so that tests can compare the console output whole.
    machine.clear_output();
  }
  ~SessionTest() override {
    if (term_settings.log_stream) std::fclose(term_settings.log_stream);
    // term_settings outlives the fixture, and a closed stream must not be left in it for the next
    // test.
    term_settings.log_stream = nullptr;
    fs::remove_all(dir_);
  }
  std::string log_contents() {
    // Flushes only what the program has already handed to the stream. Bytes still held in its
    // block do not appear, which is how the tests tell held from written. With a null stream,
    // fflush flushes every open output stream, so the call is also valid once the field has been
    // cleared.
    std::fflush(term_settings.log_stream);
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Ends the program as the user or a signal would; returns the exit status.
  int run_to_exit(void (*body)()) {
    try {
      body();
    } catch (const FakeExit& e) {
      return e.status;
    }
    // Stands for a body that returned without ending the program.
    return -1;
  }
  fs::path dir_;
  std::string log_;
};

TEST_F(SessionTest, ReceivedBytesAreShownAndLoggedInWholeBlocks) {
  // One full block and one byte more. Since 7 is odd, i * 7 runs through all 256 byte values, NUL
  // and ESC among them.
  std::string data(4097, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  machine.line(1).feed(data);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(session_receive_step(&received_char), 1);
  // The 4096th byte itself sets off the write; the program does not wait for the next one to find
  // the block full.
  EXPECT_EQ(term_settings.log_fill, 0);
  EXPECT_EQ(log_contents(), data.substr(0, 4096));
  EXPECT_EQ(session_receive_step(&received_char), 1);
  EXPECT_EQ(term_settings.log_fill, 1);
  EXPECT_EQ(session_receive_step(&received_char), 0);
  EXPECT_EQ(machine.output(), data);  // NUL and escapes reach the console unchanged
  EXPECT_EQ(run_to_exit(shutdown_program), 0);
  // The last byte was still held, so only the shutdown can have written it.
  EXPECT_EQ(log_contents(), data);
  EXPECT_FALSE(machine.line(1).open);
}

TEST_F(SessionTest, HeldBytesReachTheLogOnceTheyHaveWaitedASecondOnAQuietLine) {
  auto take = [](int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(session_receive_step(&received_char), 1);
  };
  machine.line(1).feed("abc");
  take(3);
  // A step that finds no byte returns 0, and it is in such a gap that the age of the held bytes is
  // looked at.
  EXPECT_EQ(session_receive_step(&received_char), 0);
  EXPECT_EQ(log_contents(), "");  // the same second: still held
  machine.advance(1);
  EXPECT_EQ(session_receive_step(&received_char), 0);
  EXPECT_EQ(log_contents(), "abc");
  EXPECT_EQ(term_settings.log_fill, 0);
  // A trickle: one byte a second does not hold the log back, since the oldest held byte has
  // waited a second by the time the next gap comes.
  machine.line(1).feed("d");
  take(1);
  machine.advance(1);
  machine.line(1).feed("e");
  take(1);
  // "d" has waited one second and "e" none, yet both go out: the age of the oldest byte decides
  // for the whole block.
  EXPECT_EQ(session_receive_step(&received_char), 0);
  EXPECT_EQ(log_contents(), "abcde");
  // A block filled at once is still written whole, and what follows it is held anew.
  std::string block(4096 + 2, 'z');
  machine.line(1).feed(block);
  take(4096 + 2);
  // Of the 4098 bytes, 4096 go out the moment the block is full, with no time passed. The other
  // two begin a new wait of their own.
  EXPECT_EQ(log_contents(), "abcde" + block.substr(0, 4096));
  EXPECT_EQ(session_receive_step(&received_char), 0);
  EXPECT_EQ(log_contents().size(), 5u + 4096);
  machine.advance(1);
  EXPECT_EQ(session_receive_step(&received_char), 0);
  EXPECT_EQ(log_contents(), "abcde" + block);
}

TEST_F(SessionTest, TheSessionLoopWritesTheLogWhileItWaits) {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  machine.line(1).feed(data);
  std::string on_disk_while_running;
  int64_t start = machine.now_seconds();
  // Looks at the log from inside the loop's own wait. The bytes come at start and are due a second
  // later, so at start + 2 they must be in the file, before F1 and Y at start + 3 end the loop.
  machine.line(1).on_idle = [&](MemoryLine&, int64_t now) {
    if (now == start + 2) on_disk_while_running = log_contents();
  };
  machine.type_at(start + 3, machine.key_bytes(PcKey::F1) + "Y");
  session_loop();
  EXPECT_EQ(on_disk_while_running, data);
}

// An idle session must not wake: its waits have no timer unless the program reads the
// clock, which it does only while bytes are held for the log.
TEST_F(SessionTest, OnlyAWaitForTheHeldLogHasATimer) {
  int64_t start = machine.now_seconds();
  bool fed = false;
  // The flag keeps "abc" from being fed again if the hook is called more than once within the same
  // second.
  machine.line(1).on_idle = [&](MemoryLine& line, int64_t now) {
    if (now == start + 5 && !fed) line.feed("abc");
    fed = fed || now == start + 5;
  };
  machine.type_at(start + 10, machine.key_bytes(PcKey::F1) + "Y");
  // The waits made while the fixture was set up are not part of the count.
  machine.wait_kinds.clear();
  session_loop();
  // Five quiet seconds and the wait in which "abc" comes; the second it is held; the one after
  // it, since the clock was read to see that second end; then quiet again until the keys.
  EXPECT_EQ(machine.wait_kinds, std::string(".....") + "." + "T" + "T" + "...");
  EXPECT_EQ(log_contents(), "abc");
}

TEST_F(SessionTest, HeldBytesAreWrittenBeforeAQuestionAMenuOrATransfer) {
  machine.line(1).feed("q?");
  // No time passes between these steps and the key, so the one-second rule cannot have written the
  // bytes. Only the question can.
  session_receive_step(&received_char);
  session_receive_step(&received_char);
  machine.press(PcKey::F1);
  machine.type("N");
  EXPECT_EQ(session_key_step(), 0);
  EXPECT_EQ(log_contents(), "q?");
  machine.line(1).feed("menu");
  for (int i = 0; i < 4; ++i) session_receive_step(&received_char);
  // The menu asks the console where the cursor is, and this is the answer it gets.
  machine.console_.cursor_reply = [] { return std::string("\x1b[05;01R"); };
  machine.press(PcKey::F5);
  machine.type("\x1b");
  EXPECT_EQ(session_key_step(), 0);
  EXPECT_EQ(log_contents(), "q?menu");
  // A macro starts its transfers without a menu.
  machine.line(1).feed("sz\r");
  for (int i = 0; i < 3; ++i) session_receive_step(&received_char);
  std::string when_asked;
  // Takes the log as it stands when the transfer first sends something, which shows that the held
  // bytes were written before it and not at its end.
  machine.line(1).on_sent = [&](MemoryLine&, const std::string&) {
    if (when_asked.empty()) when_asked = log_contents();
  };
  // Nobody sends a file here, so a typed ESC has to end the transfer.
  machine.type_at(machine.now_seconds() + 2, "\x1b");
  start_ymodem_receive("");
  EXPECT_EQ(when_asked, "q?menusz\r");
}

TEST_F(SessionTest, TypedKeysGoToTheLineExceptEscAndProgramKeys) {
  // The string is split after \x1b because a hex escape takes in every hex digit that follows, and
  // "b" is one.
  machine.type(
      "a\x1b"
      "b");
  machine.press(PcKey::UP);
  machine.press(PcKey::HELP);
  machine.press(PcKey::F2);  // no definition: delivers nothing
  machine.type("\x83\x5c");  // a double-byte character, two passes
  for (int i = 0; i < 8; ++i) EXPECT_EQ(session_key_step(), 0);
  EXPECT_EQ(machine.line(1).sent, "ab\x83\x5c");
}

// The console's answer to a host's cursor query comes in front of the keys and goes to the
// line whole; an ESC typed is still not sent, and what follows it is typed keys as ever.
TEST_F(SessionTest, TheConsolesCursorReportGoesOutWholeATypedEscDoesNot) {
  // Only the complete form, ESC [ digits ; digits R, goes out with its ESC. In "[05;1xy" the x
  // breaks it off, so the ESC is dropped and the rest is sent as typed. A broken report does not
  // spoil a whole one right behind it.
  struct Case {
    std::string keys;
    std::string sent;
  } cases[] = {
      {"\x1b[05;12R", "\x1b[05;12R"},
      {"\x1b[05;12Rab", "\x1b[05;12Rab"},
      {"\x1b[05;1xy", "[05;1xy"},
      {"\x1b[12", "[12"},
      {"\x1b"
       "ab",
       "ab"},
      {"\x1b[0\x1b[01;02R", "[0\x1b[01;02R"},
      {"\x1b" + machine.key_bytes(PcKey::UP) + "z", "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    machine.line(1).sent.clear();
    machine.type(c.keys);
    // One pass for each byte is enough to use up the keys; passes that find nothing more to do
    // return 0 as well.
    for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(session_key_step(), 0);
    EXPECT_EQ(machine.line(1).sent, c.sent);
  }
}

TEST_F(SessionTest, F1AsksAndOnlyYesQuits) {
  for (const char* no : {"N", "n", "\x1b", ","}) {
    machine.clear_output();
    machine.press(PcKey::F1);
    machine.type(no);
    EXPECT_EQ(session_key_step(), 0) << no;
    // The question leaves no trace: the cursor is saved before it, then put back, and the screen
    // is erased from there on.
    EXPECT_EQ(machine.output(),
              "\x1b[s" + sj("\n ＫＯＲＩＭＥＮＡ を終了しますか？") + "[Y/N]\x1b[u\x1b[J");
  }
  for (const char* yes : {"\r", "0", "Y", "y", "\xdd"}) {
    machine.press(PcKey::F1);
    machine.type(std::string("x") + yes);  // other keys keep the question waiting
    // -1 is what ends the session loop; 0 lets it go on.
    EXPECT_EQ(session_key_step(), -1) << yes;
  }
}

TEST_F(SessionTest, BytesArrivingDuringTheQuestionWaitForTheSession) {
  machine.press(PcKey::F1);
  machine.type_at(machine.now_seconds() + 3, "N");
  machine.line(1).feed("late");
  EXPECT_EQ(session_key_step(), 0);
  // Three seconds have passed, more than a held byte may wait, so an empty log shows that the
  // bytes are still on the line and were not taken in during the question.
  EXPECT_EQ(log_contents(), "");
  for (int i = 0; i < 4; ++i) session_receive_step(&received_char);
  EXPECT_EQ(machine.output().substr(machine.output().size() - 4), "late");
}

TEST_F(SessionTest, ShutdownOnRequestWritesTheLogAndRestoresTheKeys) {
  machine.line(1).feed("xyz");
  for (int i = 0; i < 3; ++i) session_receive_step(&received_char);
  // The request alone only marks that an end is wanted. The loop notices it and leaves through the
  // function registered here.
  program_set_shutdown(shutdown_program);
  machine.request_shutdown();  // as SIGTERM does
  EXPECT_EQ(run_to_exit([] { session_loop(); }), 0);
  EXPECT_EQ(log_contents(), "xyz");
  EXPECT_EQ(machine.key_bytes(PcKey::F1), "\x1bS");  // the user's own definition again
  EXPECT_FALSE(machine.line(1).open);
}

TEST_F(ShellTest, WholeProgramRunsASessionAndQuitsWithF1) {
  fs::path dir = fs::temp_directory_path() / ("korimena_main_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string log = (dir / "RUNLOG.TXT").string();  // five letters or more: kept as given
  Args args({"/L:" + log, "/B:9600"});
  machine.line(1).feed("hello\n");
  // The times keep the order: "hello" is received first, "k" goes to the line, and only then does
  // F1 end the session.
  machine.type_at(machine.now_seconds() + 2, "k");
  machine.type_at(machine.now_seconds() + 3, "\x7f\x81Y");  // F1 once the program's keys are in
  try {
    korimena_main(args.argc(), args.argv.data());
    FAIL() << "the program did not end after F1 and Y";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 0);
  }
  std::ifstream in(log, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello\n");
  EXPECT_EQ(machine.line(1).sent, "k");
  std::string out = machine.output();
  EXPECT_EQ(out.rfind("\x1b[>3l\x1b[>1l\x1b[>5l\x1b[7;37m", 0), 0u);
  EXPECT_TRUE(output_has("ＢＩＯＳのバージョンは 1.02 です\n割り込み 60H を使用しています。\n"));
  EXPECT_TRUE(output_has("回線番号 1\n転送速度 9600\nログファイル "));
  EXPECT_EQ(machine.key_bytes(PcKey::F1), "\x1bS");
  // The fake line keeps its last speed after it is closed, so it can still be read here.
  EXPECT_EQ(machine.line(1).speed, 9600);
  fs::remove_all(dir);
}

TEST_F(ShellTest, MissingBiosQuitsWithTheKeysRestored) {
  // Points every interrupt vector at a bare return, so the search for the BIOS finds none. The
  // counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int v = 0; v < 256; ++v) machine.set_vector(static_cast<uint8_t>(v), machine.iret_stub());
  Args args({});
  try {
    korimena_main(args.argc(), args.argv.data());
    FAIL();
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, EXIT_LINE_NOT_OPENED);
  }
  EXPECT_TRUE(output_has("ＢＩＯＳが組み込まれていません\n\n"));
  EXPECT_EQ(machine.key_bytes(PcKey::F1), "\x1bS");
}

TEST_F(ShellTest, WireThatCannotBeOpenedFailsTheLineOpen) {
  // A board channel, and the built-in port: neither goes on into a session on a dead wire.
  for (int line : {2, 0}) {
    SCOPED_TRACE(line);
    FakeMachine m;
    set_the_machine(&m);
    term_settings = TermSettings{};
    m.unopenable_lines[line] = true;
    // Kept for the comparison at the end: a failed open must leave this interrupt vector as it
    // found it, in both offset and segment.
    FarPtr vector_before = m.vector(0x0C);
    Args args({"/P:" + std::to_string(line)});
    try {
      korimena_main(args.argc(), args.argv.data());
      // Not FAIL, which would return at once and leave the local machine set after it is gone.
      ADD_FAILURE() << "the program went on";
    } catch (const FakeExit& e) {
      EXPECT_EQ(e.status, EXIT_LINE_NOT_OPENED) << "a script can tell";
    }
    std::string out = m.output();
    EXPECT_NE(out.find(sj("回線のオープンに失敗しました。\n\n")), std::string::npos);
    // Neither the port's own heading nor the log's line may appear: the program must stop before
    // it gets that far.
    EXPECT_EQ(out.find(sj("標準ＲＳ－２３２Ｃポート")), std::string::npos);
    EXPECT_EQ(out.find(sj("ログファイル")), std::string::npos);
    EXPECT_EQ(m.notices,
              std::vector<std::string>{"回線" + std::to_string(line) + ": no such device"});
    EXPECT_EQ(m.key_bytes(PcKey::F1), "\x1bS");
    EXPECT_EQ(m.vector(0x0C).offset, vector_before.offset);
    EXPECT_EQ(m.vector(0x0C).segment, vector_before.segment);
    set_the_machine(&machine);
  }
}

TEST_F(ShellTest, UnopenableLogRunsWithoutALog) {
  std::strcpy(term_settings.log_path, "/nonexistent-dir/x/y.log");
  open_log();
  EXPECT_EQ(term_settings.log_stream, nullptr);
  EXPECT_TRUE(output_has("ログファイル /nonexistent-dir/x/y.log を開けません"));
  line_open();
  machine.line(1).feed(std::string(5000, 'q'));
  for (int i = 0; i < 5000; ++i) session_receive_step(&received_char);
  // The block fills and empties in the same way without a stream: 5000 bytes fill it once and
  // leave 904.
  EXPECT_EQ(term_settings.log_fill, 5000 - 4096);
}

}  // namespace
