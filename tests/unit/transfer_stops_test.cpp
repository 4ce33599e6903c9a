// What a transfer that stops leaves: the protocol's bytes the peer had already sent taken off
// the line and the host's own text after them shown and logged as usual; a request to end the
// program (a signal) that stops the transfer its own way; a lost line told as the reason and
// its notice shown once, after the result line.
#include <algorithm>
#include <string>
#include <vector>

#include "line/receive_step.h"
#include "shell/console/settings.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "shell/session/session.h"
#include "tadro_peer.h"
#include "transfer/purge.h"
#include "transfer/tadro.h"
#include "transfer/xmodem.h"
#include "xmodem_peer.h"
#include "ymodem_test_support.h"

namespace {

using ytest::ACK;
using ytest::CAN;
using ytest::EOT;
using ytest::NAK;
using ytest::STX;

// The peer's own cancel sequence: CANs, then backspaces over them (as lrzsz's).
const std::string PEER_CANCEL = std::string(10, CAN) + std::string(10, '\b');

class TransferStopTest : public TransferTest {
 protected:
  TransferStopTest() { term_settings.log_fill = 0; }
  // What the session shows and logs of what the line holds now.
  std::string session_takes() {
    machine.clear_output();
    term_settings.log_fill = 0;
    while (session_receive_step(&received_char) != 0) {
    }
    std::string logged(reinterpret_cast<const char*>(term_settings.log_buffer),
                       static_cast<size_t>(term_settings.log_fill));
    EXPECT_EQ(machine.output(), logged);
    return logged;
  }
  bool any_temporary() {
    for (const std::string& n : names()) {
      if (n.rfind(".korimena-", 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(TransferStopTest, ThePurgeTakesTheProtocolsBytesAndNothingElse) {
  std::string block = ytest::block(STX, 3, pattern(1024));
  struct Case {
    const char* what;
    PurgeFraming framing;
    uint32_t rest;
    std::string line;
    std::string shown;
  } cases[] = {
      {"a YMODEM sender: the rest of a block, a block, EOT and its cancel", ymodem_sender_framing,
       100, pattern(100) + block + EOT + PEER_CANCEL + "login: ", "login: "},
      {"a YMODEM receiver's answers, requests and cancel", ymodem_receiver_framing, 0,
       std::string{ACK, NAK, 'C', 'G'} + PEER_CANCEL + "\r\nrb: cancelled\r\n$ ",
       "\r\nrb: cancelled\r\n$ "},
      {"an XMODEM sender: the rest of a block and a block", xmodem_sender_framing, 50,
       pattern(50) + xtest::xmodem_block(4, "x") + std::string(8, CAN) + "$ ", "$ "},
      {"an XMODEM receiver", xmodem_receiver_framing, 0, std::string{ACK, NAK, CAN} + "ok", "ok"},
      {"a TADRO sender: the rest of its data, control bytes and letters among it",
       tadro_sender_framing, 20, std::string("MEA\x18\x01") + pattern(15) + "$ ", "$ "},
      {"a TADRO receiver's letters", tadro_receiver_framing, 0, "MMEA% ", "% "},
      {"the host's text at once", ymodem_sender_framing, 0, "Connection closed.\r\n",
       "Connection closed.\r\n"},
      {"nothing at all", ymodem_sender_framing, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire().feed(c.line);
    int64_t start = machine.now_seconds();
    transfer_purge(c.framing, c.rest);
    EXPECT_LE(machine.now_seconds() - start, PURGE_QUIET);
    EXPECT_EQ(session_takes(), c.shown);
  }
}

TEST_F(TransferStopTest, ThePurgeEndsWithinItsLimitOnAPeerThatKeepsSending) {
  std::string block = ytest::block(STX, 1, pattern(1024));
  // A block a second, the clock going on meanwhile.
  wire().on_idle = [&](MemoryLine& l, int64_t) {
    l.feed(block);
    machine.advance(1);
  };
  int64_t start = machine.now_seconds();
  transfer_purge(ymodem_sender_framing, 0);
  EXPECT_LE(machine.now_seconds() - start, PURGE_LIMIT + 1);
  wire().on_idle = nullptr;
}

// ESC in a YMODEM receive: the block the sender had sent meanwhile and its cancel never reach
// the screen or the log (a 1Ah among them would clear the screen), the result line is the last
// thing shown, and the host's prompt after them is shown and logged.
TEST_F(TransferStopTest, AStoppedReceiveShowsTheHostsTextAfterTheResultLineAndNothingElse) {
  std::string data = pattern(5 * 1024, 0x1A);
  ytest::SenderPeer peer(ytest::header_block(std::string("in.bin") + '\0' + "5120"),
                         ytest::data_blocks(data));
  peer.attach(wire());
  int acks = 0;
  bool cancelled = false;
  wire().on_sent = [&, hear = wire().on_sent](MemoryLine& l, const std::string& run) {
    hear(l, run);
    // The header's and two blocks' ACKs out: ESC while the third block is on its way.
    if (run.find(ACK) != std::string::npos && ++acks == 3) machine.type("\x1b");
    if (!cancelled && run.find(CAN) != std::string::npos) {
      cancelled = true;
      l.feed(PEER_CANCEL + "$ ");
    }
  };
  EXPECT_EQ(start_ymodem_receive(""), XFER_ABORTED);
  machine.clear_output();
  show_transfer_reports(false);
  EXPECT_EQ(machine.output(),
            sj("Ｙ－ＭＯＤＥＭ受信 中断!! ESC キーで中断しました。  受信した 2048 バイトは "
               "in.bin.part に残しました。\n"));
  EXPECT_EQ(session_takes(), "$ ");
}

// A transfer that ended well leaves the line as it is: what comes after it is the session's,
// whatever it looks like.
TEST_F(TransferStopTest, ATransferThatEndedWellLeavesNothingToPurge) {
  std::string data = pattern(1000);
  ytest::SenderPeer peer(ytest::header_block(std::string("ok.bin") + '\0' + "1000"),
                         ytest::data_blocks(data));
  peer.attach(wire());
  wire().on_sent = [&, hear = wire().on_sent](MemoryLine& l, const std::string& run) {
    hear(l, run);
    if (peer.finished) l.feed(std::string{CAN, CAN, ACK} + "x");
  };
  EXPECT_EQ(start_ymodem_receive(""), XFER_DONE);
  EXPECT_EQ(session_takes(), (std::string{CAN, CAN, ACK} + "x"));
}

// A request to end the program (SIGTERM, SIGHUP, SIGINT, the terminal closed) in the middle of
// a transfer stops it as ESC would: the peer gets the protocol's cancel, what came is kept as
// NAME.part (removed for XMODEM), no temporary file stays, and the result line is shown
// before the program ends.
TEST_F(TransferStopTest, ARequestToEndStopsEachTransferItsOwnWay) {
  const std::string data = pattern(8 * 1024);
  write_file("out.bin", data);
  ytest::SenderPeer ysender(ytest::header_block(std::string("y.bin") + '\0' + "8192"),
                            ytest::data_blocks(data));
  xtest::XmodemSenderPeer xsender(xtest::xmodem_blocks(data));
  TadroSenderPeer tsender;
  tsender.files = {{"t.bin 8192 1996/1/2 3:4:6", data}};
  ytest::ReceiverPeer yreceiver('C');
  struct Case {
    const char* what;
    std::function<void(MemoryLine&)> attach;
    std::function<int16_t()> start;
    size_t sent_before;  // bytes the program has sent when the request comes
    const char* kept;    // nullptr: nothing kept
    std::string cancel;
  } cases[] = {
      {"YMODEM receive", [&](MemoryLine& l) { ysender.attach(l); },
       [] { return start_ymodem_receive(""); }, 4, "y.bin.part", ytest::CANCEL},
      {"XMODEM receive", [&](MemoryLine& l) { xsender.attach(l); },
       [] { return start_xmodem_receive("x.bin"); }, 3, nullptr, xtest::CANCEL_BURST},
      // The data is on its way once the file is accepted (the second "M").
      {"TADRO receive", [&](MemoryLine& l) { tsender.attach(l); },
       [] { return start_tadro_receive(""); }, 2, "t.bin.part", "A"},
      {"YMODEM send",
       [&](MemoryLine& l) {
         yreceiver.attach(l);
         yreceiver.start();
       },
       [] { return start_ymodem_send("out.bin"); }, 3000, nullptr, ytest::CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine m;
    set_the_machine(&m);
    program_set_shutdown(shutdown_program);
    term_settings.line_number = 1;
    line_open();
    c.attach(m.line(1));
    bool requested = false;
    m.line(1).on_sent = [&, hear = m.line(1).on_sent](MemoryLine& l, const std::string& run) {
      hear(l, run);
      if (!requested && l.sent.size() >= c.sent_before) {
        requested = true;
        m.request_shutdown();
      }
    };
    bool ended = false;
    try {
      c.start();
    } catch (const FakeExit& e) {
      ended = true;
      EXPECT_EQ(e.status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_NE(m.output().find(sj("プログラムの終了を求められたので中断しました。")),
              std::string::npos);
    EXPECT_NE(m.line(1).sent.find(c.cancel), std::string::npos);
    if (c.kept != nullptr) {
      EXPECT_TRUE(exists(c.kept));
    }
    EXPECT_FALSE(exists("x.bin"));
    EXPECT_FALSE(any_temporary());
    EXPECT_LE(m.now_seconds() - m.start_time, 2);
    for (const std::string& n : names()) {
      if (n != "out.bin") std::filesystem::remove(n);
    }
    if (line_is_open()) line_close();
    // The peers outlive this machine's lines.
    ysender.detach();
    xsender.detach();
    yreceiver.detach();
    set_the_machine(&machine);
  }
}

// A line that goes away in the middle: the result line gives it as the reason, and the host's
// notice of the loss is shown once, after that line (a transfer's screen is erased when it
// ends: a notice shown during it would go with it).
TEST_F(TransferStopTest, ALostLineIsTheReasonAndItsNoticeComesOnceAfterTheResultLine) {
  std::string data = pattern(8 * 1024);
  ytest::SenderPeer peer(ytest::header_block(std::string("in.bin") + '\0' + "8192"),
                         ytest::data_blocks(data));
  peer.attach(wire());
  wire().on_sent = [&, hear = wire().on_sent](MemoryLine& l, const std::string& run) {
    hear(l, run);
    if (l.sent.size() >= 4 && !l.gone) {
      l.to_program.clear();
      l.hang_up(true, "the command ended with exit status 137");
    }
  };
  EXPECT_EQ(start_ymodem_receive(""), XFER_TIMEOUT);
  EXPECT_TRUE(machine.notices.empty());
  machine.clear_output();
  show_transfer_reports(false);
  EXPECT_EQ(machine.output(), sj("Ｙ－ＭＯＤＥＭ受信 中断!! 回線が切れました。  受信した 1024 "
                                 "バイトは in.bin.part に残しました。\n"));
  ASSERT_EQ(machine.notices.size(), 1u);
  EXPECT_EQ(machine.notices[0], "回線1: 接続が切れました (the command ended with exit status 137)");
}

}  // namespace
