// The transfer's status line: its width in Shift-JIS, when it is drawn, the row it keeps free,
// what it says of each protocol's file and of the waits, and that a console that is no screen
// gets none.
#include "shell/console/status_line.h"

#include <string>
#include <vector>

#include "shell/console/console_layer.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "tadro_peer.h"
#include "transfer/progress.h"
#include "xmodem_peer.h"
#include "ymodem_test_support.h"

namespace {

constexpr char ROW[] = "\x1b[s\x1b[24;1H";  // the last text row of the fake's 24
constexpr char ROW_END[] = "\x1b[K\x1b[u";

// Columns of a Shift-JIS text: a double-byte character takes two.
int columns(const std::string& sjis) {
  int n = 0;
  for (size_t i = 0; i < sjis.size(); ++i, ++n) {
    if (dos_is_double(sjis.c_str() + i)) {
      ++i;
      ++n;
    }
  }
  return n;
}

// What the status row was given, in order: a text drawn, or "" where it was erased.
std::vector<std::string> status_texts(const std::string& out) {
  std::vector<std::string> texts;
  for (size_t at = out.find(ROW); at != std::string::npos; at = out.find(ROW, at + 1)) {
    size_t from = at + sizeof ROW - 1;
    size_t end = out.find(ROW_END, from);
    if (end == std::string::npos) break;
    texts.push_back(out.substr(from, end - from));
  }
  return texts;
}

bool has(const std::string& sjis_text, const char* utf8) {
  return sjis_text.find(sjis_from_utf8(utf8)) != std::string::npos;
}

class StatusLineTest : public TransferTest {
 protected:
  StatusLineTest() {
    machine.console_.screen = true;
    machine.console_.cursor_reply = [this] { return cursor; };
  }
  ~StatusLineTest() override { progress_close(); }
  std::string text_at(int64_t ms_after_start) {
    char out[1024];
    progress_text(transfer_outcome.data_start_ms + ms_after_start, status_line_width(), out,
                  sizeof out);
    return out;
  }
  // Each run the program sends reaches the peer 400 ms later on the fake clock.
  void slow_peer() {
    wire().on_sent = [this, hear = wire().on_sent](MemoryLine& l, const std::string& run) {
      machine.advance_ms(400);
      hear(l, run);
    };
  }
  std::string cursor = "\x1b[05;01R";
};

TEST_F(StatusLineTest, FitsEightyColumnsInShiftJisWhateverItHoldsAndSaysWhatItShould) {
  const std::string long_name(255, 'n');
  std::string wide_name;
  for (int i = 0; i < 100; ++i) wide_name += sjis_from_utf8("あ");
  struct Case {
    const char* what;
    std::string name;
    uint64_t total;
    bool known;
    uint32_t bytes;
    int errors;
    ProgressWait wait;
    int64_t at_ms;
    std::vector<const char*> says;  // UTF-8 pieces the line must hold
  } cases[] = {
      {"a fifth, two seconds in",
       "big.bin",
       5 * 1024 * 1024,
       true,
       1024 * 1024,
       0,
       ProgressWait::NONE,
       2000,
       {"big.bin", "1.0MB/5.0MB", " 20%", "[##--------]", "512.0KB/s", "残り 0:08"}},
      {"no rate before a second",
       "big.bin",
       5000,
       true,
       2500,
       0,
       ProgressWait::NONE,
       999,
       {"2.4KB/4.9KB 50%"}},
      {"no total",
       "in.dat",
       0,
       false,
       3000,
       0,
       ProgressWait::NONE,
       3000,
       {"in.dat  2.9KB  1.0KB/s"}},
      {"errors and retries", "e.bin", 100, true, 50, 3, ProgressWait::NONE, 0, {"エラー 3 再送 3"}},
      {"the longest figures",
       long_name,
       0xFFFFFFFFull,
       true,
       0xFFFFFFFEu,
       999999,
       ProgressWait::NONE,
       3600 * 1000,
       {"4.00GB/4.00GB 99%", "エラー 999999 再送 999999", ".."}},
      {"a wide name",
       wide_name,
       1 << 20,
       true,
       1 << 19,
       0,
       ProgressWait::NONE,
       2000,
       {"あ..", " 50%"}},
      {"the sender's start",
       "",
       0,
       false,
       0,
       0,
       ProgressWait::SENDER,
       0,
       {"送信側の開始を待っています (あと 100 秒)  ESC で中止"}},
      {"the receiver's start, a long name",
       long_name,
       9,
       true,
       0,
       0,
       ProgressWait::RECEIVER,
       0,
       {"受信側の開始を待っています (あと 100 秒)  ESC で中止"}},
      {"an answer awaited a second",
       wide_name,
       9,
       true,
       0,
       0,
       ProgressWait::ANSWER,
       1000,
       {"相手の応答を待っています (あと 99 秒)"}},
      {"the next block, at once: the figures stay",
       "f",
       9,
       true,
       3,
       0,
       ProgressWait::BLOCK,
       999,
       {"3B/9B 33%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progress_open();
    transfer_outcome_begin();
    transfer_data_begins();
    progress_file(c.name.c_str(), c.total, c.known);
    transfer_outcome.bytes = c.bytes;
    for (int i = 0; i < c.errors; ++i) {
      progress_error();
      progress_retry();
    }
    if (c.wait != ProgressWait::NONE) progress_wait(c.wait, 100);
    std::string text = text_at(c.at_ms);
    EXPECT_LE(columns(text), 79) << text;
    for (const char* piece : c.says) EXPECT_TRUE(has(text, piece)) << piece << " in " << text;
    progress_close();
  }
}

TEST_F(StatusLineTest, DrawsAFewTimesASecondAndOnlyWhatChanged) {
  progress_open();
  transfer_data_begins();
  progress_file("f.bin", 900, true);
  machine.clear_output();
  progress_tick();  // the first at once
  progress_tick();  // nothing new, and too soon
  machine.advance_ms(1000 / PROGRESS_DRAWS_PER_SECOND);
  progress_tick();  // due, but the same text
  transfer_outcome.bytes = 450;
  progress_tick();  // changed, but too soon
  machine.advance_ms(1000 / PROGRESS_DRAWS_PER_SECOND);
  progress_tick();
  std::vector<std::string> texts = status_texts(machine.output());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(has(texts[0], "0B/900B 0%"));
  EXPECT_TRUE(has(texts[1], "450B/900B 50%"));
}

TEST_F(StatusLineTest, KeepsTheRowFreeAndIsErasedBeforeOutputThatMoves) {
  cursor = "\x1b[24;07R";  // the cursor stands on the status row
  status_line_open();
  machine.clear_output();
  status_line_show("one");
  // The screen went up one line and the cursor, one line higher, where it stood.
  EXPECT_EQ(machine.output(), "\x1b[6n\n\x1b[23;7H" + std::string(ROW) + "one" + ROW_END);
  EXPECT_EQ(status_line_scrolled(), 1);
  cursor = "\x1b[10;01R";
  machine.clear_output();
  con_print("Size 12 ");  // in place: the line stays
  status_line_show("one");
  EXPECT_EQ(machine.output(), "Size 12 ");
  con_print("File x\n");  // may scroll: the line goes first, and the cursor is asked again
  status_line_show("two");
  EXPECT_EQ(machine.output(),
            "Size 12 " + std::string(ROW) + ROW_END + "File x\n\x1b[6n" + ROW + "two" + ROW_END);
  EXPECT_EQ(status_line_scrolled(), 1);
  machine.clear_output();
  status_line_close();
  EXPECT_EQ(machine.output(), std::string(ROW) + ROW_END);
}

TEST_F(StatusLineTest, ATextWiderThanTheRowIsCutBetweenCharacters) {
  status_line_open();
  std::string text = "x";
  for (int i = 0; i < 60; ++i) text += sjis_from_utf8("あ");
  status_line_show(text.c_str());
  std::vector<std::string> texts = status_texts(machine.output());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], text.substr(0, 1 + 2 * 39));  // 79 columns, no half character
  status_line_close();
}

TEST_F(StatusLineTest, AConsoleThatIsNoScreenGetsNone) {
  machine.console_.screen = false;
  machine.console_.cursor_reply = nullptr;  // never asked
  std::string data = pattern(5000);
  ytest::SenderPeer peer(ytest::header_block(std::string("f.bin") + '\0' + "5000"),
                         ytest::data_blocks(data));
  peer.attach(wire());
  slow_peer();
  EXPECT_EQ(start_ymodem_receive(""), XFER_DONE);
  EXPECT_EQ(machine.output().find("\x1b[24;1H"), std::string::npos);
  EXPECT_EQ(contents("f.bin"), data);
}

// Each protocol names its file and, where the total is known, the total; the last figures
// drawn reach it. Every answer the program sends takes 400 ms on the fake clock, so the line
// is drawn as the file moves.
TEST_F(StatusLineTest, EachProtocolShowsItsFileAndTotal) {
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* name;
    const char* total;  // nullptr: none known
  };
  std::string data = pattern(5000);
  ytest::SenderPeer ysender(ytest::header_block(std::string("y.bin") + '\0' + "5000"),
                            ytest::data_blocks(data));
  ytest::ReceiverPeer yreceiver('C');
  xtest::XmodemSenderPeer xsender(xtest::xmodem_blocks(data));
  TadroSenderPeer tsender;
  tsender.files = {{"t.bin 5000 1996/1/2 3:4:6", data}};
  TadroReceiverPeer treceiver;
  write_file("out.bin", data);
  Case cases[] = {
      {"YMODEM receive",
       [&] {
         ysender.attach(wire());
         slow_peer();
         start_ymodem_receive("");
       },
       "y.bin", "4.9KB/4.9KB 100%"},
      {"YMODEM send",
       [&] {
         yreceiver.attach(wire());
         slow_peer();
         yreceiver.start();
         start_ymodem_send("out.bin");
       },
       "out.bin", "4.9KB/4.9KB 100%"},
      {"XMODEM receive",
       [&] {
         xsender.attach(wire());
         slow_peer();
         start_xmodem_receive("x.bin");
       },
       "x.bin", nullptr},
      {"TADRO receive",
       [&] {
         tsender.attach(wire());
         slow_peer();
         start_tadro_receive("");
       },
       "t.bin", "/4.9KB"},
      {"TADRO send",
       [&] {
         treceiver.attach(wire());
         slow_peer();
         wire().feed("M");
         start_tadro_send("out.bin", 0);
       },
       "out.bin", "/4.9KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine.clear_output();
    c.run();
    std::vector<std::string> drawn;
    for (const std::string& t : status_texts(machine.output())) {
      if (!t.empty() && t.find(c.name) == 0) drawn.push_back(t);
    }
    ASSERT_FALSE(drawn.empty());
    if (c.total != nullptr) {
      EXPECT_NE(drawn.back().find(c.total), std::string::npos) << drawn.back();
    } else {
      EXPECT_EQ(drawn.back().find('%'), std::string::npos) << drawn.back();
    }
    // Erased at the end: the result line replaces it.
    EXPECT_EQ(status_texts(machine.output()).back(), "");
    show_transfer_reports(false);
    wire().on_sent = nullptr;
    wire().on_idle = nullptr;
  }
}

}  // namespace
