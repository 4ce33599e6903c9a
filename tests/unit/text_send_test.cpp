#include "transfer/text_send.h"

#include <string>

#include "macro_test_support.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "tadro_peer.h"

using namespace std::string_literals;

namespace {

using TextSendTest = LineTest;

TEST_F(TextSendTest, SendsTheBytesAsStoredUpToTheFirstEndOfText) {
  struct {
    std::string file;
    std::string sent;
  } cases[] = {
      {"AB\r\nC", "AB\r\nC"},
      {"A\x1a"
       "B",
       "A"},
      {"\x1a", ""},
      {"", ""},
      {"\0\xff\n"s, "\0\xff\n"s},
  };
  for (auto& c : cases) {
    wire().sent.clear();
    make_file("T.TXT", c.file);
    EXPECT_EQ(text_send("T.TXT"), 0) << c.file;
    machine.pump_devices();
    EXPECT_EQ(wire().sent, c.sent) << c.file;
  }
}

TEST_F(TextSendTest, AFileThatCannotBeOpenedSendsNothing) {
  fs::create_directory("D");
  EXPECT_EQ(text_send("MISSING"), -1);
  EXPECT_EQ(text_send(nullptr), -1);
  EXPECT_EQ(text_send("D"), -1);  // a read error is not the end of the text
  machine.pump_devices();
  EXPECT_EQ(wire().sent, "");
  EXPECT_EQ(machine.output(), "");
}

// While sending, one echoed byte is taken per byte sent; after the last, the echo is taken
// until the line is quiet, so the line that tells how the send went follows it. All of it is
// shown and logged in order.
TEST_F(TextSendTest, TheEchoIsShownAndLoggedInOrderUpToAQuietLine) {
  std::string during;
  wire().on_sent = [&](MemoryLine& l, const std::string& run) {
    during = machine.output();
    for (char c : run) l.feed(std::string(2, c));
  };
  make_file("T.TXT", "abc");
  EXPECT_EQ(text_send("T.TXT"), 0);
  EXPECT_EQ(during, "aa");  // when "c" went out
  EXPECT_EQ(machine.output(), "aabbcc");
  EXPECT_EQ(term_settings.log_fill, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(term_settings.log_buffer), 6), "aabbcc");
  line_receive_byte();
  EXPECT_EQ(line_rx_pending(), 0);
}

TEST_F(TextSendTest, EscStopsAfterTheByteInProgressAndOnePoll) {
  wire().feed("xy");
  machine.type("\x1b");
  make_file("T.TXT", "ABC");
  EXPECT_EQ(text_send("T.TXT"), -1);
  machine.pump_devices();
  EXPECT_EQ(wire().sent, "A");
  EXPECT_EQ(machine.output(), "x");
}

TEST_F(TextSendTest, OtherKeysAreSwallowedWhole) {
  machine.press(PcKey::F4);
  machine.type("q");
  make_file("T.TXT", "ABCD");
  EXPECT_EQ(text_send("T.TXT"), 0);
  machine.pump_devices();
  EXPECT_EQ(wire().sent, "ABCD");
  EXPECT_TRUE(machine.console_.keys.empty());
}

// Every text send ends with its line: the bytes and lines sent, or why it stopped and how much
// had gone out by then.
TEST_F(TextSendTest, TheResultLineCountsBytesAndLinesOrSaysWhereItStopped) {
  struct Case {
    const char* what;
    std::string file;
    std::string keys;
    std::string line;
  } cases[] = {
      {"lines that end in CR LF", "one\r\ntwo\r\n", "",
       "テキスト送信 完了: T.TXT  10 バイト  2 行  0.0 秒  10000 バイト/秒"},
      {"in CR, in LF, and a last one without its end", "a\rb\nc", "",
       "テキスト送信 完了: T.TXT  5 バイト  3 行  0.0 秒  5000 バイト/秒"},
      {"up to the end-of-text mark",
       "a\n\x1a"
       "b\n",
       "", "テキスト送信 完了: T.TXT  2 バイト  1 行  0.0 秒  2000 バイト/秒"},
      {"stopped with ESC", "AB\nCD\n", "\x1b",
       "テキスト送信 中断!! ESC キーで中断しました。  1 バイト (1 行) まで送りました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_file("T.TXT", c.file);
    machine.type(c.keys);
    start_text_send("T.TXT");
    machine.clear_output();
    show_transfer_reports(false);
    EXPECT_EQ(machine.output(), sj((c.line + "\n").c_str()));
  }
  EXPECT_EQ(start_text_send("NONE.TXT"), -1);
  machine.clear_output();
  show_transfer_reports(false);
  EXPECT_EQ(machine.output(), sj("テキスト送信 中断!! ファイル NONE.TXT がありません。\n"));
}

// TEXTS in a macro shows the same line; one that stops, stops the macro.
TEST_F(MacroTest, TextsShowsHowTheSendWent) {
  std::string path = write_file("T.TXT", "hello\n");
  EXPECT_EQ(run("TEXTS(\"" + path + "\")\nEOT\n"), 0);
  EXPECT_EQ(line().sent, "hello\n");
  std::string done = "\nテキスト送信 完了: " + path + "  6 バイト  1 行";
  EXPECT_TRUE(output_has(done.c_str()));
  machine.clear_output();
  EXPECT_EQ(run("TEXTS(\"" + path + ".none\")\nEOT\n"), -1);
  EXPECT_TRUE(output_has("がありません。"));
  EXPECT_TRUE(stopped());
}

}  // namespace
