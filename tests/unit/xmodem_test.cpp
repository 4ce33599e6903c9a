#include "transfer/xmodem.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "transfer/received_file.h"
#include "transfer_test_support.h"
#include "xmodem_peer.h"

namespace {

using namespace xtest;

using XmodemReceiveTest = TransferTest;

TEST_F(XmodemReceiveTest, ThreeHundredBytesArriveAsThreePaddedBlocks) {
  std::string file = pattern(300);
  XmodemSenderPeer peer(xmodem_blocks(file));
  peer.attach(wire());
  EXPECT_EQ(xmodem_receive("in.dat"), 0);
  EXPECT_EQ(peer.heard, (std::string{NAK, ACK, ACK, ACK, ACK}));
  std::string padded = file + std::string(84, 0x1A);
  EXPECT_EQ(contents("in.dat"), padded);
  EXPECT_EQ(machine.output(),
            "Block \x1b[s   1  Size 128\x1b[u\x1b[s   2  Size 256\x1b[u"
            "\x1b[s   3  Size 384\x1b[u\n\x1b[>5l");
  EXPECT_EQ(transfer_state.show_transfer_count, 1);
}

TEST_F(XmodemReceiveTest, EotInPlaceOfTheFirstBlockLeavesAnEmptyFile) {
  XmodemSenderPeer peer({});
  peer.attach(wire());
  EXPECT_EQ(xmodem_receive("empty.dat"), 0);
  EXPECT_EQ(peer.heard, (std::string{NAK, ACK}));
  EXPECT_TRUE(exists("empty.dat"));
  EXPECT_EQ(contents("empty.dat"), "");
}

TEST_F(XmodemReceiveTest, BlockNumbersWrapFrom255To0) {
  std::string file = pattern(257 * 128 + 5);
  std::vector<std::string> blocks = xmodem_blocks(file);
  ASSERT_EQ(blocks[255][1], 0);
  ASSERT_EQ(static_cast<uint8_t>(blocks[255][2]), 0xFF);
  ASSERT_EQ(blocks[256][1], 1);
  XmodemSenderPeer peer(blocks);
  peer.attach(wire());
  EXPECT_EQ(xmodem_receive("big.dat"), 0);
  EXPECT_EQ(contents("big.dat"), file + std::string(123, 0x1A));
  EXPECT_NE(machine.output().find(" 258  Size 33024"), std::string::npos);
}

TEST_F(XmodemReceiveTest, ASilentSenderIsCancelledAfterTenSecondsAndNoFileRemains) {
  EXPECT_EQ(xmodem_receive("none.dat"), -1);
  EXPECT_EQ(wire().sent, std::string(1, NAK) + CANCEL_BURST);
  EXPECT_EQ(elapsed(), 10);
  EXPECT_FALSE(exists("none.dat"));
  EXPECT_EQ(machine.output(), "Block " + sj("\n中断!!\n") + "\x1b[>5l");
  EXPECT_EQ(transfer_state.show_transfer_count, 1);
}

TEST_F(XmodemReceiveTest, AFileThatCannotBeCreatedSendsNothingAndReturnsZero) {
  std::filesystem::create_directory("dir");
  struct {
    const char* path;
    int error;
  } cases[] = {{"no/such/dir/x.dat", ENOENT}, {"dir", EISDIR}, {"dir/", EISDIR}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    transfer_outcome_begin();
    machine.clear_output();
    EXPECT_EQ(xmodem_receive(c.path), 0);
    EXPECT_EQ(wire().sent, "");
    EXPECT_EQ(machine.output(), "\x1b[>5l");
    EXPECT_EQ(transfer_state.show_transfer_count, 1);
    EXPECT_EQ(transfer_outcome.reason, REASON_CANNOT_CREATE);
    EXPECT_EQ(transfer_outcome.error, c.error);
    EXPECT_TRUE(std::filesystem::is_empty("dir"));
  }
}

// Faults in a block, each followed by the good block: NAK, then the file as sent.
TEST_F(XmodemReceiveTest, ABadBlockIsRefusedWithNakAndTheResentOneTaken) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
  } cases[] = {
      {"checksum", [](std::string& p) { p[131] = static_cast<char>(p[131] + 1); }},
      {"data byte", [](std::string& p) { p[50] = static_cast<char>(p[50] ^ 0x40); }},
      {"complement", [](std::string& p) { p[2] = 0x00; }},
      {"block number", [](std::string& p) { p[1] = 7; }},
      {"header byte", [](std::string& p) { p[0] = 'Z'; }},
      // Data bytes that look like EOT and SOH must never be taken as headers.
      {"number, EOT in data",
       [](std::string& p) {
         p[1] = 9;
         p[10] = EOT;
         p[11] = SOH;
       }},
      {"CAN for a header", [](std::string& p) { p = std::string(1, CAN) + p.substr(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = pattern(200);
    XmodemSenderPeer peer(xmodem_blocks(file));
    peer.shape = [&](size_t block, int attempt, const std::string& packet) {
      std::string p = packet;
      if (block == 1 && attempt == 0) c.spoil(p);
      return p;
    };
    peer.attach(wire());
    EXPECT_EQ(xmodem_receive("in.dat"), 0);
    EXPECT_EQ(peer.heard, (std::string{NAK, ACK, NAK, ACK, ACK}));
    EXPECT_EQ(contents("in.dat"), file + std::string(56, 0x1A));
    peer.detach();
    wire().sent.clear();
  }
}

TEST_F(XmodemReceiveTest, TwoErrorsThenAGoodBlockStartTheCountAgain) {
  std::string file = pattern(256);
  XmodemSenderPeer peer(xmodem_blocks(file));
  peer.shape = [](size_t block, int attempt, const std::string& packet) {
    std::string p = packet;
    if (attempt < 2) p[131] = static_cast<char>(p[131] ^ 1);
    return p;
  };
  peer.attach(wire());
  EXPECT_EQ(xmodem_receive("in.dat"), 0);
  EXPECT_EQ(contents("in.dat"), file);
}

TEST_F(XmodemReceiveTest, ARepeatOfTheLastBlockIsAcknowledgedAndNotWrittenAgain) {
  std::string file = pattern(384);
  file[128 + 20] = EOT;  // in the repeated block's data
  XmodemSenderPeer peer(xmodem_blocks(file));
  peer.lose_ack_of = {1};
  peer.attach(wire());
  EXPECT_EQ(xmodem_receive("in.dat"), 0);
  EXPECT_EQ(peer.heard, (std::string{NAK, ACK, ACK, ACK, ACK, ACK}));
  EXPECT_EQ(contents("in.dat"), file);
  EXPECT_EQ(machine.output().find("   4  Size"), std::string::npos);
}

// Whatever makes the receiver give up, it cancels with the burst and leaves no partial file
// behind; a wait that ends shows the abort.
TEST_F(XmodemReceiveTest, AReceiveThatGivesUpCancelsAndRemovesThePartialFile) {
  struct Case {
    const char* what;
    std::function<std::string(size_t block, int attempt, const std::string& packet)> shape;
    int64_t esc_at;     // seconds after the start, 0: none
    std::string heard;  // before the cancel burst
    int64_t seconds;
    bool shows_abort;
  } cases[] = {
      {"three bad blocks in a row",
       [](size_t b, int, const std::string& p) {
         std::string bad = p;
         if (b == 1) bad[131] = static_cast<char>(bad[131] ^ 1);
         return bad;
       },
       0, std::string{NAK, ACK, NAK, NAK}, 0, false},
      {"a block number one ahead",
       [](size_t b, int, const std::string& p) { return b == 1 ? xmodem_block(3, "x") : p; }, 0,
       std::string{NAK, ACK}, 0, false},
      {"ESC while the sender stalls",
       [](size_t b, int, const std::string& p) { return b == 2 ? std::string() : p; }, 3,
       std::string{NAK, ACK, ACK}, 3, true},
      {"the sender stops mid-block",
       [](size_t b, int, const std::string& p) { return b == 1 ? p.substr(0, 70) : p; }, 0,
       std::string{NAK, ACK}, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t start = machine.now_seconds();
    machine.clear_output();
    XmodemSenderPeer peer(xmodem_blocks(pattern(384)));
    peer.shape = c.shape;
    peer.attach(wire());
    if (c.esc_at != 0) machine.type_at(start + c.esc_at, "\x1b");
    EXPECT_EQ(xmodem_receive("in.dat"), -1);
    EXPECT_EQ(peer.heard, c.heard + CANCEL_BURST);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    EXPECT_FALSE(exists("in.dat"));
    EXPECT_EQ(machine.output().find(sj("\n中断!!\n")) != std::string::npos, c.shows_abort);
    peer.detach();
    // A fresh line: nothing the cancelled sender had still sent is left for the next case.
    line_close();
    wire() = MemoryLine{};
    line_open();
  }
}

TEST_F(XmodemReceiveTest, TheFileTakesItsNameOnlyWhenWholeAndThenReplacesTheOldOne) {
  write_file("in.dat", "important\n");
  std::string file = pattern(300);
  XmodemSenderPeer peer(xmodem_blocks(file));
  std::set<std::string> names_during;
  std::string old_during;
  peer.shape = [&](size_t block, int, const std::string& packet) {
    if (block == 2) {
      names_during = names();
      old_during = contents("in.dat");
    }
    return packet;
  };
  peer.attach(wire());
  EXPECT_EQ(xmodem_receive("in.dat"), 0);
  EXPECT_EQ(old_during, "important\n");
  // Beside the old file, the hidden ones: the file being written and the record of its name.
  ASSERT_EQ(names_during.size(), 3u);
  EXPECT_EQ(names_during.count("in.dat"), 1u);
  for (const std::string& n : names_during) {
    if (n != "in.dat") {
      EXPECT_EQ(n.substr(0, 10), ".korimena-");
    }
  }
  EXPECT_EQ(contents("in.dat"), file + std::string(84, 0x1A));
  EXPECT_EQ(names(), std::set<std::string>{"in.dat"});
  EXPECT_EQ(transfer_outcome.bytes, 384u);
}

// Whatever ends a receive early, the file of that name is left as it was and nothing else
// remains; the cause is kept for the report.
TEST_F(XmodemReceiveTest, AFailedReceiveLeavesTheOldFileAsItWas) {
  struct Case {
    const char* what;
    std::function<std::string(size_t block, const std::string& packet)> shape;
    int64_t esc_at;  // seconds after the start, 0: none
    uint8_t reason;
    int64_t seconds;  // until it ends
  } cases[] = {
      {"sender stops", [](size_t b, const std::string& p) { return b == 1 ? std::string() : p; }, 0,
       REASON_TIMEOUT, 10},
      {"stops mid-block",
       [](size_t b, const std::string& p) { return b == 1 ? p.substr(0, 60) : p; }, 0,
       REASON_TIMEOUT, 10},
      {"bad blocks", [](size_t b, const std::string& p) { return b == 1 ? "Z" + p.substr(1) : p; },
       0, REASON_TOO_MANY_ERRORS, 6},
      {"a block lost",
       [](size_t b, const std::string& p) { return b == 1 ? xmodem_block(3, "x") : p; }, 0,
       REASON_BLOCK_LOST, 0},
      {"sender cancels",
       [](size_t b, const std::string& p) { return b == 1 ? std::string(2, CAN) : p; }, 0,
       REASON_PEER_CANCELLED, 2},
      {"ESC", [](size_t b, const std::string& p) { return b == 1 ? std::string() : p; }, 4,
       REASON_ESC, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("notes.txt", "important\n");
    transfer_outcome_begin();
    int64_t start = machine.now_seconds();
    XmodemSenderPeer peer(xmodem_blocks(pattern(1000)));
    peer.shape = [&](size_t block, int, const std::string& packet) {
      return c.shape(block, packet);
    };
    peer.attach(wire());
    if (c.esc_at != 0) machine.type_at(start + c.esc_at, "\x1b");
    EXPECT_EQ(xmodem_receive("notes.txt"), -1);
    EXPECT_EQ(peer.heard.substr(peer.heard.size() - 8), CANCEL_BURST);
    EXPECT_EQ(contents("notes.txt"), "important\n");
    EXPECT_EQ(names(), std::set<std::string>{"notes.txt"});
    EXPECT_EQ(transfer_outcome.reason, c.reason);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    peer.detach();
    wire().sent.clear();
  }
}

TEST_F(XmodemReceiveTest, AWriteThatFailsCancelsAndKeepsNothing) {
  struct Case {
    size_t size;
    rlim_t limit;  // the failure shows while the blocks come, or at the end of the file
  } cases[] = {{64 * 1024, 10000}, {3000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    write_file("in.dat", "old");
    transfer_outcome_begin();
    XmodemSenderPeer peer(xmodem_blocks(pattern(c.size)));
    peer.attach(wire());
    {
      FileSizeLimit full(c.limit);
      EXPECT_EQ(xmodem_receive("in.dat"), -1);
    }
    EXPECT_EQ(peer.heard.substr(peer.heard.size() - 8), CANCEL_BURST);
    EXPECT_FALSE(peer.finished);  // the EOT was never acknowledged
    EXPECT_EQ(contents("in.dat"), "old");
    EXPECT_EQ(names(), std::set<std::string>{"in.dat"});
    EXPECT_EQ(transfer_outcome.reason, REASON_WRITE_FAILED);
    EXPECT_EQ(transfer_outcome.error, EFBIG);
    peer.detach();
  }
}

using XmodemSendTest = TransferTest;

TEST_F(XmodemSendTest, ThreeHundredBytesGoOutAsThreeBlocksTheLastPadded) {
  std::string file = pattern(300);
  write_file("out.dat", file);
  XmodemReceiverPeer peer;
  peer.attach(wire());
  peer.send(std::string(1, NAK));
  EXPECT_EQ(xmodem_send("out.dat"), 0);
  ASSERT_EQ(peer.blocks.size(), 3u);
  EXPECT_EQ(peer.blocks[2], xmodem_block(3, file.substr(256)));
  EXPECT_EQ(peer.blocks[2].substr(3 + 44), std::string(84, 0x1A) + peer.blocks[2][131]);
  EXPECT_EQ(peer.eots, 1);
  EXPECT_EQ(peer.data, file + std::string(84, 0x1A));
  EXPECT_EQ(machine.output(),
            "Block \x1b[s   1  Size 128\x1b[u\x1b[s   2  Size 256\x1b[u"
            "\x1b[s   3  Size 384\x1b[u\n\x1b[>5l");
  EXPECT_EQ(transfer_state.show_transfer_count, 1);
}

TEST_F(XmodemSendTest, BlockCountsAndPaddingBySize) {
  struct Case {
    size_t size;
    size_t blocks;
  } cases[] = {{0, 0}, {1, 1}, {127, 1}, {128, 1}, {129, 2}, {256, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string file = pattern(c.size);
    write_file("out.dat", file);
    XmodemReceiverPeer peer;
    peer.attach(wire());
    peer.send(std::string(1, NAK));
    machine.clear_output();
    EXPECT_EQ(xmodem_send("out.dat"), 0);
    EXPECT_EQ(peer.blocks.size(), c.blocks);
    EXPECT_EQ(peer.eots, 1);
    std::string expected = file;
    expected.resize(c.blocks * 128, 0x1A);
    EXPECT_EQ(peer.data, expected);
    EXPECT_EQ(machine.output().substr(0, 6), "Block ");
    peer.detach();
  }
}

TEST_F(XmodemSendTest, Block256CarriesNumberZeroAnd257CarriesOne) {
  std::string file = pattern(257 * 128);
  write_file("out.dat", file);
  XmodemReceiverPeer peer;
  peer.attach(wire());
  peer.send(std::string(1, NAK));
  EXPECT_EQ(xmodem_send("out.dat"), 0);
  ASSERT_EQ(peer.blocks.size(), 257u);
  EXPECT_EQ(peer.blocks[255].substr(0, 3), std::string("\x01\x00\xff", 3));
  EXPECT_EQ(peer.blocks[256].substr(0, 3), std::string("\x01\x01\xfe", 3));
  EXPECT_EQ(peer.data, file);
}

TEST_F(XmodemSendTest, NakResendsTheBlockAndTheEot) {
  std::string file = pattern(200);
  write_file("out.dat", file);
  XmodemReceiverPeer peer;
  peer.answer_block = [](size_t block, int attempt) {
    if (block == 0 && attempt < 5) return std::string(1, NAK);
    if (block == 1 && attempt == 0) return std::string("?");  // anything but ACK
    return std::string(1, ACK);
  };
  peer.answer_eot = [](int eot) { return std::string(1, eot < 4 ? NAK : ACK); };
  peer.attach(wire());
  peer.send(std::string(1, NAK));
  EXPECT_EQ(xmodem_send("out.dat"), 0);
  EXPECT_EQ(peer.blocks.size(), 8u);
  EXPECT_EQ(peer.eots, 5);
  EXPECT_EQ(peer.data, file + std::string(56, 0x1A));
}

TEST_F(XmodemSendTest, ABlockOrTheEotGoesOutTenTimesAtMost) {
  struct Case {
    const char* what;
    std::function<std::string(size_t, int)> answer_block;
    std::function<std::string(int)> answer_eot;
    size_t blocks;
    int eots;
  } cases[] = {
      {"block refused", [](size_t, int) { return std::string(1, NAK); }, nullptr, 10, 0},
      {"block answered with junk", [](size_t, int) { return std::string("?"); }, nullptr, 10, 0},
      {"EOT refused", nullptr, [](int) { return std::string(1, NAK); }, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("out.dat", "abc");
    transfer_outcome_begin();
    XmodemReceiverPeer peer;
    peer.answer_block = c.answer_block;
    peer.answer_eot = c.answer_eot;
    peer.attach(wire());
    peer.send(std::string(1, NAK));
    EXPECT_EQ(xmodem_send("out.dat"), -1);
    EXPECT_EQ(peer.blocks.size(), c.blocks);
    EXPECT_EQ(peer.eots, c.eots);
    EXPECT_EQ(peer.heard.substr(peer.heard.size() - 8), CANCEL_BURST);
    EXPECT_EQ(transfer_outcome.reason, REASON_TOO_MANY_ERRORS);
    peer.detach();
  }
}

TEST_F(XmodemSendTest, StartWaitsForNakAndIgnoresOtherBytes) {
  write_file("out.dat", "abc");
  XmodemReceiverPeer peer;
  peer.attach(wire());
  peer.send("xC");
  peer.send_at(machine.now_seconds() + 50, std::string(1, NAK));
  EXPECT_EQ(xmodem_send("out.dat"), 0);
  EXPECT_EQ(peer.blocks.size(), 1u);
  EXPECT_EQ(elapsed(), 50);
}

TEST_F(XmodemSendTest, AReceiverAskingWithCIsCancelledAfterSixtySilentSeconds) {
  write_file("out.dat", "abc");
  wire().feed("C");
  EXPECT_EQ(xmodem_send("out.dat"), -1);
  EXPECT_EQ(wire().sent, CANCEL_BURST);
  EXPECT_EQ(elapsed(), 60);
  EXPECT_EQ(machine.output(), sj("\n中断!!\n") + "\n\x1b[>5l");
  EXPECT_EQ(transfer_state.show_transfer_count, 1);
}

TEST_F(XmodemSendTest, AReceiverThatKeepsAskingWithCIsCancelledSixtySecondsAfterTheStart) {
  write_file("out.dat", "abc");
  transfer_outcome_begin();
  XmodemReceiverPeer peer;
  peer.attach(wire());
  int64_t start = machine.now_seconds();
  for (int64_t at = 0; at <= 600; at += 3) peer.send_at(start + at, "C");
  EXPECT_EQ(xmodem_send("out.dat"), -1);
  EXPECT_EQ(elapsed(), 60);
  EXPECT_EQ(peer.heard, CANCEL_BURST);
  EXPECT_EQ(transfer_outcome.reason, REASON_TIMEOUT);
  peer.detach();
}

TEST_F(XmodemSendTest, FailuresAndTheirResults) {
  struct Case {
    const char* what;
    std::function<std::string(size_t, int)> answer;
    std::string after_first_block;  // what the program sends after the first block
    int64_t seconds;
  } cases[] = {
      {"CAN ends at once, no burst", [](size_t, int) { return std::string(1, CAN); }, "", 0},
      {"silence for 60 s", [](size_t, int) { return std::string(); }, CANCEL_BURST, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t start = machine.now_seconds();
    write_file("out.dat", pattern(300));
    XmodemReceiverPeer peer;
    peer.answer_block = c.answer;
    peer.attach(wire());
    peer.send(std::string(1, NAK));
    EXPECT_EQ(xmodem_send("out.dat"), -1);
    ASSERT_EQ(peer.blocks.size(), 1u);
    EXPECT_EQ(peer.heard.substr(132), c.after_first_block);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    EXPECT_EQ(transfer_state.show_transfer_count, 1);
    peer.detach();
  }
}

TEST_F(XmodemSendTest, NoReplyToEotCancels) {
  write_file("out.dat", "abc");
  XmodemReceiverPeer peer;
  peer.answer_eot = [](int) { return std::string(); };
  peer.attach(wire());
  peer.send(std::string(1, NAK));
  EXPECT_EQ(xmodem_send("out.dat"), -1);
  EXPECT_EQ(peer.heard.substr(132), std::string(1, EOT) + CANCEL_BURST);
}

TEST_F(XmodemSendTest, AMissingFileSendsNothing) {
  EXPECT_EQ(xmodem_send("missing.dat"), -1);
  EXPECT_EQ(wire().sent, "");
  EXPECT_EQ(machine.output(), "\n\x1b[>5l");
  EXPECT_EQ(transfer_state.show_transfer_count, 1);
}

TEST_F(XmodemSendTest, EscWhileWaitingForTheReplyCancels) {
  write_file("out.dat", pattern(300));
  XmodemReceiverPeer peer;
  peer.answer_block = [](size_t block, int) {
    return block == 1 ? std::string() : std::string(1, ACK);
  };
  peer.attach(wire());
  peer.send(std::string(1, NAK));
  machine.type_at(machine.now_seconds() + 5, "\x1b");
  EXPECT_EQ(xmodem_send("out.dat"), -1);
  EXPECT_EQ(peer.blocks.size(), 2u);
  EXPECT_EQ(peer.heard.substr(2 * 132), CANCEL_BURST);
  EXPECT_EQ(elapsed(), 5);
}

}  // namespace
