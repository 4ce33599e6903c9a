// YMODEM batches of sent files: one file from the send menu, or the YMODEM(U, ...) lines of a
// macro in a row, end with the end-of-batch block when the receiver asks for the next file.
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

class YmodemMenuBatchTest : public LineTest {};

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
