// YMODEM batches of sent files: one file from the send menu, or the YMODEM(U, ...) lines of a
// macro in a row, end with the end-of-batch block when the receiver asks for the next file.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "macro_test_support.h"
#include "shell/menus/menus.h"
#include "tadro_peer.h"
#include "ymodem_test_support.h"

namespace {

using ytest::ACK;
using ytest::EOT;
using ytest::SOH;
using ytest::STX;

// A receiver as lrzsz's rb: 'C' for each header, ACK and 'C' for a file's header and its EOT,
// ACK for data; an empty block 0 ends it. What it saw, one word each: H:name, D, EOT, END,
// and the text that came after the end. A "!" starts it again, as a user typing rb anew.
class BatchReceiverPeer : public SimPeer {
 public:
  std::vector<std::string> events;
  void start() { send("C"); }

 protected:
  void hear(uint8_t b) override {
    if (ended_) {
      events.push_back(std::string("text:") + static_cast<char>(b));
      if (b == '!') {
        ended_ = false;
        start();
      }
      return;
    }
    if (packet_.empty()) {
      if (b == EOT) {
        events.push_back("EOT");
        header_next_ = true;
        send(std::string{ACK, 'C'});
        return;
      }
      if (b != SOH && b != STX) {
        events.push_back("stray");
        return;
      }
    }
    packet_ += static_cast<char>(b);
    if (packet_.size() < (packet_[0] == STX ? 1029u : 133u)) return;
    std::string data = packet_.substr(3, packet_.size() - 5);
    packet_.clear();
    if (!header_next_) {
      events.push_back("D");
      send(std::string(1, ACK));
    } else if (data == std::string(data.size(), '\0')) {
      events.push_back("END");
      ended_ = true;
      send(std::string(1, ACK));
    } else {
      events.push_back("H:" + std::string(data.c_str()));
      header_next_ = false;
      send(std::string{ACK, 'C'});
    }
  }

 private:
  std::string packet_;
  bool header_next_ = true;
  bool ended_ = false;
};

// A sender as lrzsz's sb with several files: each 'C' for a header gets the next file's header
// (its ACK then 'C' the data, each ACK the next block, the last block's ACK the EOT), and the
// 'C' after the last file the end-of-batch block. What it heard after its batch ended, and
// whether anything cancelled it, tell how the receiver left it.
class BatchSenderPeer : public SimPeer {
 public:
  struct File {
    std::string name;
    std::string data;
  };
  explicit BatchSenderPeer(std::vector<File> files) : files_(std::move(files)) {}
  bool ended = false;      // its end block was acknowledged
  bool cancelled = false;  // two CANs came
  std::string after_end;

 protected:
  void hear(uint8_t b) override {
    if (ended) {
      after_end += static_cast<char>(b);
      return;
    }
    if (b == ytest::CAN && ++cans_ >= 2) cancelled = true;
    switch (state_) {
      case WANT_HEADER:
        if (b != 'C') return;
        if (file_ == files_.size()) {
          send(ytest::block(ytest::SOH, 0, "", 0));
          state_ = WANT_END_ACK;
          return;
        }
        send(ytest::header_block(files_[file_].name + '\0' +
                                 std::to_string(files_[file_].data.size())));
        state_ = WANT_HEADER_ACK;
        return;
      case WANT_HEADER_ACK:
        if (b == ACK) state_ = WANT_DATA_C;
        return;
      case WANT_DATA_C:
        if (b != 'C') return;
        blocks_ = ytest::data_blocks(files_[file_].data);
        block_ = 0;
        state_ = SENDING;
        next();
        return;
      case SENDING:
        if (b == ACK) next();
        return;
      case WANT_END_ACK:
        if (b == ACK) ended = true;
        return;
    }
  }

 private:
  void next() {
    if (block_ < blocks_.size()) {
      send(blocks_[block_++]);
    } else if (block_ == blocks_.size()) {
      send(std::string(1, EOT));
      ++block_;
    } else {
      ++file_;  // the EOT's ACK
      state_ = WANT_HEADER;
    }
  }
  enum State { WANT_HEADER, WANT_HEADER_ACK, WANT_DATA_C, SENDING, WANT_END_ACK };
  State state_ = WANT_HEADER;
  std::vector<File> files_;
  size_t file_ = 0;
  std::vector<std::string> blocks_;
  size_t block_ = 0;
  int cans_ = 0;
};

class YmodemMenuBatchTest : public LineTest {};

// F5's YMODEM takes the sender's whole batch: each file stored with its line, the end block
// acknowledged (the sender ends at once and well), nothing more on the line.
TEST_F(YmodemMenuBatchTest, AReceiveFromTheMenuTakesTheWholeBatch) {
  machine.console_.cursor_reply = [] { return std::string("\x1b[05;01R"); };
  BatchSenderPeer sb(std::vector<BatchSenderPeer::File>{{"one.bin", "first file"},
                                                        {"two.bin", std::string(3000, 't')}});
  sb.attach(wire());
  run_receive_choice(2);
  machine.pump_devices();
  EXPECT_EQ(contents("one.bin"), "first file");
  EXPECT_EQ(contents("two.bin").substr(0, 3000), std::string(3000, 't'));
  EXPECT_TRUE(sb.ended);
  EXPECT_FALSE(sb.cancelled);
  EXPECT_EQ(sb.after_end, "");
  std::string out = machine.output();
  size_t one = out.find(sj("Ｙ－ＭＯＤＥＭ受信 完了: one.bin  10 バイト"));
  size_t two = out.find(sj("Ｙ－ＭＯＤＥＭ受信 完了: two.bin  3000 バイト"));
  EXPECT_NE(one, std::string::npos);
  EXPECT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_EQ(out.find(sj("中断!!")), std::string::npos);
}

// A macro's YMODEM(D, ...) takes one file a line: the README's dial-and-fetch takes the file,
// then the batch's end, and the sender ends well.
TEST_F(MacroTest, YmodemReceiveInAMacroTakesOneFileALine) {
  BatchSenderPeer sb(std::vector<BatchSenderPeer::File>{{"news.txt", "the news"}});
  sb.attach(line());
  std::string into = dir.string() + "/";
  EXPECT_EQ(run("YMODEM(D,\"" + into + "\")\nSEND(\"1\")\nYMODEM(D,\"" + into +
                "\")\nSEND(\"2\")\nEOT\n"),
            0);
  machine.pump_devices();
  std::ifstream in(dir / "news.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the news");
  EXPECT_TRUE(sb.ended);
  EXPECT_FALSE(sb.cancelled);
  EXPECT_EQ(sb.after_end, "2");  // the "1" came between the file and the batch's end
  EXPECT_TRUE(output_has("Ｙ－ＭＯＤＥＭ受信 終了: 相手が送るファイルはありませんでした。"));
}

TEST_F(YmodemMenuBatchTest, ASendFromTheMenuIsABatchOfOne) {
  machine.console_.cursor_reply = [] { return std::string("\x1b[05;12R"); };
  make_file("one.bin", "abc");
  BatchReceiverPeer rb;
  rb.attach(wire());
  rb.start();
  machine.type("one.bin\r");
  run_send_choice(2);
  machine.pump_devices();
  EXPECT_EQ(rb.events, (std::vector<std::string>{"H:one.bin", "D", "EOT", "END"}));
  std::string out = machine.output();
  EXPECT_NE(out.find(sj("Ｙ－ＭＯＤＥＭ送信 完了: one.bin  3 バイト")), std::string::npos);
}

class YmodemMacroBatchTest : public MacroTest {
 protected:
  YmodemMacroBatchTest() {
    write_file("a.bin", "first");
    write_file("b.bin", "second");
  }
  void new_receiver() {
    rb = std::make_unique<BatchReceiverPeer>();
    rb->attach(line());
    rb->start();
  }
  std::string with_dir(std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.string());
    return text;
  }
  std::unique_ptr<BatchReceiverPeer> rb;
};

TEST_F(YmodemMacroBatchTest, YmodemSendLinesInARowAreOneBatchEndedByTheNextCommandOrTheEnd) {
  const std::vector<std::string> one_batch = {"H:a.bin", "D", "EOT", "H:b.bin", "D", "EOT", "END"};
  struct Case {
    const char* what;
    const char* macro;
    std::vector<std::string> events;
  } cases[] = {
      {"ended by the end of the macro", "YMODEM(U,\"@/a.bin\")\nYMODEM(U,\"@/b.bin\")\n",
       one_batch},
      {"ended by EOT", "YMODEM(U,\"@/a.bin\")\nYMODEM(U,\"@/b.bin\")\nEOT\n", one_batch},
      {"lines between that are no commands",
       "YMODEM(U,\"@/a.bin\")\n\n:LABEL\nYMODEM(U,\"@/b.bin\")\nEOT\n", one_batch},
      {"a missing file leaves the batch open",
       "YMODEM(U,\"@/a.bin\")\nYMODEM(U,\"@/none\")\nYMODEM(U,\"@/b.bin\")\nEOT\n", one_batch},
      {"ended by the next command",
       "YMODEM(U,\"@/a.bin\")\nSEND(\"!\")\nYMODEM(U,\"@/b.bin\")\nEOT\n",
       {"H:a.bin", "D", "EOT", "END", "text:!", "H:b.bin", "D", "EOT", "END"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    new_receiver();
    run(with_dir(c.macro));
    machine.pump_devices();
    EXPECT_EQ(rb->events, c.events);
  }
}

TEST_F(YmodemMacroBatchTest, EachTransferOfAMacroTellsHowItEnded) {
  new_receiver();
  machine.clear_output();
  run(with_dir("YMODEM(U,\"@/a.bin\")\nYMODEM(U,\"@/none\")\nEOT\n"));
  std::string out = machine.output();
  std::string done = "\nＹ－ＭＯＤＥＭ送信 完了: " + dir.string() + "/a.bin  5 バイト";
  std::string missing =
      "\nＹ－ＭＯＤＥＭ送信 中断!! ファイル " + dir.string() + "/none がありません。\n";
  EXPECT_NE(out.find(sjis_from_utf8(done.c_str())), std::string::npos);
  EXPECT_NE(out.find(sjis_from_utf8(missing.c_str())), std::string::npos);
}

}  // namespace
