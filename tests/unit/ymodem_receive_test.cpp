/*
 * Runs the YMODEM receiver against a simulated sender on a simulated line and clock. Header
 * parsing is checked by direct calls; the other tests attach a peer to the wire, call
 * ymodem_receive_header or receive_into, and compare the bytes the peer heard, often with the
 * seconds passed, the stored file and transfer_outcome. A shape hook gets the block's index from
 * 0, the try from 0 and the packet, and returns what really goes on the line, so index 1 is block
 * number 2. Rows of a table share the line, the clock and the global transfer state, so the peer
 * is detached, and where needed the line drained or the outcome reset, before the next row.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "transfer/ymodem.h"
#include "transfer_test_support.h"
#include "ymodem_test_support.h"

namespace {

using namespace ytest;

// Joins the two with a NUL, the separator YMODEM puts between file name and fields. An empty name
// makes the text start with that NUL, which the receiver takes as the end of the batch.
std::string header_text(const std::string& name, const std::string& rest) {
  return name + '\0' + rest;
}

class YmodemReceiveTest : public YmodemReceiverTest {};

// The length is read as decimal and the time as octal: "12 17" gives 12 and 15, and 5753604000 is
// 800000000. Reading a number stops at the first byte that is no digit, so "7y8" is 7.
TEST(YmodemHeaderParse, FieldsAsTheyCome) {
  struct Case {
    std::string data;
    std::string name;
    uint32_t length, mtime;
    bool length_known;
    // Rows that stop at length_known get the usual case: a known length fits 32 bits and equals
    // the announced size. Only sizes beyond 32 bits spell out the last two fields.
    bool length_fits = length_known;
    uint64_t announced = length;
  } cases[] = {
      {header_text("readme.txt", "1000 5753604000 0 0"), "readme.txt", 1000, 800000000, true},
      {header_text("dir/sub/file.txt", "5"), "file.txt", 5, 0, true},
      {header_text("a\\b:c.txt", "12 17"), "c.txt", 12, 15, true},
      {header_text("x", ""), "x", 0, 0, false},
      {header_text("x", " 777"), "x", 0, 511, false},
      {header_text("x", "+12x 7y8"), "x", 12, 7, true},
      {header_text("x", "4294967295 37777777777"), "x", 0xFFFFFFFFu, 0xFFFFFFFFu, true},
      // Not a size: a sign, or no digits. A time beyond 32 bits is none.
      {header_text("x", "\t-1 0"), "x", 0, 0, false},
      {header_text("x", "ten 17"), "x", 0, 15, false},
      // A size beyond 32 bits is one, but cannot cut the file.
      {header_text("x", "4294967306 17"), "x", 0, 15, true, false, 4294967306u},
      {header_text("x", "99999999999 77777777777777"), "x", 0, 0, true, false, 99999999999u},
      // A name longer than a file system takes is kept whole until the file is made.
      {header_text(std::string(300, 'n'), "1"), std::string(300, 'n'), 1, 0, true},
      {std::string(128, 'a'), std::string(128, 'a'), 0, 0, false},
      {header_text("../..", "1"), "..", 1, 0, true},
      // Control bytes cannot reach a file name or the screen.
      {header_text("esc\x1b]0;PWN\x07\nname.txt", "3"), "esc_]0;PWN__name.txt", 3, 0, true},
      {header_text("a\x7f\x01\x1f.txt", "3"), "a___.txt", 3, 0, true},
      {header_text("\x93\xfa\x96\x7b.txt", "3"), "\x93\xfa\x96\x7b.txt", 3, 0, true},
      // Names from Linux peers are UTF-8, in the program's form Shift-JIS; a split between
      // characters; bytes that make no character at all become "_".
      {header_text("dir/日本語.txt", "3"), "\x93\xfa\x96\x7b\x8c\xea.txt", 3, 0, true},
      {header_text("dir\\\x83\x5c\x95\x5c", "3"), "\x83\x5c\x95\x5c", 3, 0, true},
      {header_text("\x80\xff.bin", "3"), "__.bin", 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = c.data;
    // Pads with NULs to one of the two packet sizes. The 300-byte name needs the long one, while
    // the row of 128 'a' fills the short one completely, so the parser finds no NUL and must stop
    // at the size it is given.
    data.resize(data.size() > 128 ? 1024 : 128, 0);
    // Cleared for each row, so that a field the parser leaves alone cannot pass with the value of
    // the row before.
    transfer_state.file_info = TransferFileInfo{};
    ymodem_parse_header(reinterpret_cast<const uint8_t*>(data.data()),
                        static_cast<int>(data.size()));
    const TransferFileInfo& f = transfer_state.file_info;
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.mtime, c.mtime);
    EXPECT_EQ(f.length_known, c.length_known);
    EXPECT_EQ(f.length_fits, c.length_fits);
    // The announced size is compared only where the header gave one.
    if (c.length_known) {
      EXPECT_EQ(f.announced, c.announced);
    }
  }
}

// The last block is filled up with SUB, and only a usable length lets the receiver cut that
// filling off. With 1000 bytes in eight short blocks, "1000" stores 1000 bytes, while an empty,
// zero or unusable length keeps 1024.
TEST_F(YmodemReceiveTest, AFileArrivesCutToTheHeadersLength) {
  struct Case {
    size_t size;
    std::string length_field;
    size_t stored;
  } cases[] = {
      {1000, "1000", 1000},
      {1024, "1024", 1024},
      {3000, "3000", 3000},
      {1, "1", 1},
      {129, "129", 129},
      {1000, "", 1024},
      {1000, "0", 1024},
      // A length that is no 32-bit size does not cut the file (4294967306 is 10 modulo 2^32).
      {1000, "4294967306", 1024},
      {1000, "-1", 1024},
      {1000, "x", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string file = pattern(c.size);
    SenderPeer peer(header_block(header_text("in.bin", c.length_field)), data_blocks(file));
    peer.attach(wire());
    EXPECT_EQ(receive_into("in.bin"), XFER_DONE);
    EXPECT_TRUE(peer.finished);
    std::string expected = file;
    // Grows the expected content with SUB where the filling stays in the file; where stored equals
    // size this changes nothing.
    expected.resize(c.stored, SUB);
    EXPECT_EQ(contents("in.bin"), expected);
    // The count covers whole blocks with their filling, whatever the file is cut to: 129 bytes go
    // as two short blocks and count 256.
    EXPECT_EQ(transfer_state.transfer_count, (c.size + 127) / 128 * 128);
    peer.detach();
  }
}

TEST_F(YmodemReceiveTest, TheExchangeOnTheWire) {
  SenderPeer peer(header_block(header_text("in.bin", "3000 0")), data_blocks(pattern(3000)));
  peer.attach(wire());
  EXPECT_EQ(receive_into("in.bin"), XFER_DONE);
  // 3000 bytes go as two long blocks and eight short ones, 2 * 1024 + 8 * 128 = 3072, so ten ACKs
  // for data and one for the EOT.
  std::string expected = std::string{'C', ACK, 'C'} + std::string(10, ACK) + ACK;
  EXPECT_EQ(peer.heard, expected);
  EXPECT_EQ(transfer_state.transfer_count, 3072u);
  // No simulated time may pass: a clean exchange must not run into a quiet or a silence.
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(YmodemReceiveTest, BlockNumbersWrapPast255) {
  // 300 long blocks and one short one. The number is a single byte, so the 256th block carries 0
  // and the last, the 301st, carries 45.
  std::string file = pattern(300 * 1024 + 10);
  SenderPeer peer(header_block(header_text("big.bin", std::to_string(file.size()))),
                  data_blocks(file));
  peer.attach(wire());
  EXPECT_EQ(receive_into("big.bin"), XFER_DONE);
  EXPECT_EQ(contents("big.bin"), file);
}

TEST_F(YmodemReceiveTest, UnansweredRequestsElevenTimesTenSecondsApartThenCancel) {
  SimPeer silent;
  silent.attach(wire());
  int64_t start = machine.now_seconds();
  EXPECT_EQ(ymodem_receive_header(), XFER_TIMEOUT);
  // An assertion that ends the test on failure, because the loops below index heard_at up to 16
  // and need 11 requests and the six bytes of CANCEL to be there.
  ASSERT_EQ(silent.heard, std::string(11, 'C') + CANCEL);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(silent.heard_at[i] - start, 10 * i);
  // The cancel follows the eleventh request in the same second, at 100, with no further wait of
  // ten seconds.
  for (int i = 11; i < 17; ++i) EXPECT_EQ(silent.heard_at[i] - start, 100);
}

// The sender's batch is over: its end block is acknowledged, so the sender ends at once and
// well, and nothing is cancelled.
TEST_F(YmodemReceiveTest, TheEndOfTheBatchIsTaken) {
  std::string lrzsz_end = header_text("", "0 0 0");  // an empty name with fields after it
  // The first text is wholly empty, the second has fields behind its empty name; both must end the
  // batch.
  for (const std::string& text : {std::string(), lrzsz_end}) {
    SCOPED_TRACE(testing::PrintToString(text));
    SenderPeer peer(header_block(text), {});
    peer.attach(wire());
    EXPECT_EQ(ymodem_receive_header(), YMODEM_BATCH_END);
    EXPECT_EQ(peer.heard, (std::string{'C', ACK}));
    peer.detach();
  }
}

// While the header is awaited, one CAN is enough to fail, even after junk, and the receiver sends
// nothing back. Once the sender has answered something, silences are met with NAK rather than 'C';
// the tenth one ends the wait without a NAK, so ten silences show nine.
TEST_F(YmodemReceiveTest, HeaderFailures) {
  struct Case {
    const char* what;
    std::string sent;  // what the sender answers the 'C' with
    int16_t result;
    std::string heard;
    int64_t seconds;
  } cases[] = {
      {"CAN first", "\x18", XFER_FAILED, "C", 0},
      {"CAN after junk", "zz\x18", XFER_FAILED, "C", 0},
      {"ten silences", "zz", XFER_TIMEOUT, "C" + std::string(9, NAK), 100},
      // The short quiet answers the header begun; then ten silences.
      {"a header cut short, then silence", std::string("\x01\x00\xff", 3), XFER_TIMEOUT,
       "C" + std::string(10, NAK), 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t start = machine.now_seconds();
    // The script answers the 'C' alone, so each NAK that follows meets silence.
    ScriptedPeer peer({{"C", c.sent}});
    peer.attach(wire());
    EXPECT_EQ(ymodem_receive_header(), c.result);
    EXPECT_EQ(peer.heard, c.heard);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    peer.detach();
    line_drain();
  }
}

// Nine damaged headers are refused with NAK and a good tenth is still taken; a tenth damaged one
// brings CANCEL in place of a NAK.
TEST_F(YmodemReceiveTest, AHeaderWithABadCrcIsRefusedTenTimesAtMost) {
  struct Case {
    int bad;  // headers sent damaged before a good one
    int16_t result;
    std::string heard;
  } cases[] = {
      {1, XFER_DONE, std::string{'C', NAK, ACK}},
      {9, XFER_DONE, 'C' + std::string(9, NAK) + ACK},
      {1000, XFER_FAILED, 'C' + std::string(9, NAK) + CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    // The reason is compared in each row, so each starts with a fresh outcome.
    transfer_outcome_begin();
    SenderPeer peer(header_block(header_text("a.txt", "3")), data_blocks("abc"));
    peer.shape_header = [&](int attempt, const std::string& packet) {
      std::string p = packet;
      // Byte 20 lies in the padding: after the three leading bytes, "a.txt", its NUL and "3" fill
      // bytes 3 to 9. Name and length stay readable, so only the CRC can give the damage away.
      if (attempt < c.bad) p[20] = 'X';
      return p;
    };
    peer.attach(wire());
    EXPECT_EQ(ymodem_receive_header(), c.result);
    EXPECT_EQ(peer.heard, c.heard);
    if (c.result == XFER_DONE) {
      EXPECT_STREQ(transfer_state.file_info.name, "a.txt");
    }
    EXPECT_EQ(transfer_outcome.reason,
              c.result == XFER_DONE ? REASON_NONE : REASON_TOO_MANY_ERRORS);
    peer.detach();
    line_drain();
  }
}

TEST_F(YmodemReceiveTest, ALongHeaderAndJunkBeforeItAreTaken) {
  std::string name(200, 'q');
  // A name of 200 bytes does not fit a 128-byte header, hence STX for the long form. The junk in
  // front holds no byte that starts a packet and must be skipped without a NAK.
  SenderPeer peer("\x15zz" + header_block(header_text(name, "7 10"), STX), {});
  peer.attach(wire());
  EXPECT_EQ(ymodem_receive_header(), XFER_DONE);
  EXPECT_EQ(transfer_state.file_info.name, name);
  EXPECT_EQ(transfer_state.file_info.length, 7u);
  EXPECT_EQ(transfer_state.file_info.mtime, 8u);
  EXPECT_EQ(peer.heard, (std::string{'C', ACK}));
}

// 2500 bytes make two long and four short blocks, so an undisturbed data phase is seven ACKs, the
// last for the EOT. Each row adds to that only the answers its fault costs; junk before a block
// costs none.
TEST_F(YmodemReceiveTest, DataPhaseFaultsAreMended) {
  std::string file = pattern(2500);
  struct Case {
    const char* what;
    std::function<std::string(size_t, int, const std::string&)> shape;
    std::set<size_t> lose_ack_of;
    std::string heard_in_data;  // after 'C' ACK 'C'
  } cases[] = {
      {"CRC error",
       [](size_t i, int a, const std::string& p) {
         std::string q = p;
         if (i == 1 && a == 0) q[500] = static_cast<char>(q[500] ^ 1);
         return q;
       },
       {},
       std::string{ACK, NAK} + std::string(6, ACK)},
      {"a block that stops half way, then comes whole",
       [](size_t i, int a, const std::string& p) {
         // 600 of the packet's 1029 bytes arrive, and the receiver must refuse it and take the
         // second try from its start.
         return i == 1 && a == 0 ? p.substr(0, 600) : p;
       },
       {},
       std::string{ACK, NAK} + std::string(6, ACK)},
      {"CRC errors nine times in a row",
       [](size_t i, int a, const std::string& p) {
         std::string q = p;
         // Tries 0 to 8 are damaged and the tenth is good, the last that can still save the
         // transfer.
         if (i == 1 && a < 9) q[500] = static_cast<char>(q[500] ^ 1);
         return q;
       },
       {},
       ACK + std::string(9, NAK) + std::string(6, ACK)},
      {"repeated block", nullptr, {1}, std::string(8, ACK)},
      {"junk before a block",
       [](size_t i, int, const std::string& p) { return i == 2 ? "\x15\xff" + p : p; },
       {},
       std::string(7, ACK)},
      {"junk longer than a block",
       [](size_t i, int, const std::string& p) { return i == 2 ? std::string(5000, 'z') + p : p; },
       {},
       std::string(7, ACK)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SenderPeer peer(header_block(header_text("in.bin", "2500")), data_blocks(file));
    peer.shape = c.shape;
    peer.lose_ack_of = c.lose_ack_of;
    peer.attach(wire());
    EXPECT_EQ(receive_into("in.bin"), XFER_DONE);
    EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C'} + c.heard_in_data));
    EXPECT_EQ(contents("in.bin"), file);
    // The same for each row: 2 * 1024 + 4 * 128. A block that was refused or repeated must not be
    // counted twice.
    EXPECT_EQ(transfer_state.transfer_count, 2560u);
    peer.detach();
  }
}

// Index 1 fails in each row, so block 1 is acknowledged and stored before the transfer breaks off.
// The seconds tell the ways to fail apart: a whole but damaged block is refused at once, one cut
// short costs 2 seconds of quiet, a silence costs 10.
TEST_F(YmodemReceiveTest, DataPhaseFailures) {
  struct Case {
    const char* what;
    std::function<std::string(size_t, int, const std::string&)> shape;
    int16_t result;
    std::string heard_in_data;
    int64_t seconds;
    size_t stored;
    uint8_t reason;
  } cases[] = {
      {"two CAN packets",
       [](size_t i, int, const std::string& p) { return i == 1 ? std::string("\x18") : p; },
       XFER_FAILED, std::string{ACK, NAK}, 10, 1024, REASON_PEER_CANCELLED},
      {"CAN, junk, CAN",
       [](size_t i, int, const std::string& p) { return i == 1 ? std::string("\x18x\x18") : p; },
       XFER_FAILED, std::string(1, ACK), 0, 1024, REASON_PEER_CANCELLED},
      {"ten silences",
       [](size_t i, int, const std::string& p) { return i == 1 ? std::string() : p; }, XFER_TIMEOUT,
       ACK + std::string(9, NAK) + CANCEL, 100, 1024, REASON_TIMEOUT},
      // The short quiet refuses the block cut short, a second one answers a NAK that may
      // have been lost; then ten silences.
      {"a block that stops half way",
       [](size_t i, int a, const std::string& p) {
         // The first try stops after 600 bytes and later ones send nothing: two short quiets of 2
         // seconds and ten silences of 10 make 104. The NAKs are two for the quiets and nine for
         // the silences, the tenth silence bringing CANCEL.
         return i != 1 ? p : a == 0 ? p.substr(0, 600) : std::string();
       },
       XFER_TIMEOUT, ACK + std::string(11, NAK) + CANCEL, 104, 1024, REASON_TIMEOUT},
      {"a block cut short every time",
       [](size_t i, int, const std::string& p) { return i == 1 ? p.substr(0, 1028) : p; },
       XFER_FAILED, ACK + std::string(9, NAK) + CANCEL, 20, 1024, REASON_TOO_MANY_ERRORS},
      {"a block damaged every time",
       [](size_t i, int, const std::string& p) {
         std::string q = p;
         if (i == 1) q[700] = static_cast<char>(q[700] ^ 0x20);
         return q;
       },
       XFER_FAILED, ACK + std::string(9, NAK) + CANCEL, 0, 1024, REASON_TOO_MANY_ERRORS},
      {"a wrong complement every time",
       [](size_t i, int, const std::string& p) {
         std::string q = p;
         // Block number 2 needs the complement FDh, so a 0 there makes the packet wrong although
         // its data and CRC are untouched.
         if (i == 1) q[2] = 0;
         return q;
       },
       XFER_FAILED, ACK + std::string(9, NAK) + CANCEL, 0, 1024, REASON_TOO_MANY_ERRORS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t start = machine.now_seconds();
    // Two CAN packets: one for the ACK of block 1, one for the NAK after a silence.
    SenderPeer peer(header_block(header_text("in.bin", "2500")), data_blocks(pattern(2500)));
    peer.shape = c.shape;
    peer.attach(wire());
    EXPECT_EQ(receive_into("in.bin"), c.result);
    EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C'} + c.heard_in_data));
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    // What arrived before the failure stays in the file: the 1024 bytes of block 1.
    EXPECT_EQ(contents("in.bin").size(), c.stored);
    EXPECT_EQ(transfer_outcome.reason, c.reason);
    // Clears the reason just compared, so the next row cannot pass with it.
    transfer_outcome_begin();
    peer.detach();
    line_drain();
  }
}

TEST_F(YmodemReceiveTest, AWriteThatFailsCancelsAndKeepsTheCause) {
  struct Case {
    size_t size;
    rlim_t limit;  // the failure shows while the blocks come, or when the file ends
  } cases[] = {{64 * 1024, 10000}, {3000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    transfer_outcome_begin();
    std::string length = std::to_string(c.size);
    SenderPeer peer(header_block(header_text("in.bin", length)), data_blocks(pattern(c.size)));
    peer.attach(wire());
    {
      // The limit holds only inside this inner block, around the receive.
      FileSizeLimit full(c.limit);
      EXPECT_EQ(receive_into("in.bin"), XFER_FAILED);
    }
    // Only the end is compared, since how many blocks are acknowledged before the write error
    // shows depends on the row.
    EXPECT_EQ(peer.heard.substr(peer.heard.size() - 6), CANCEL);
    EXPECT_FALSE(peer.finished);
    EXPECT_EQ(transfer_outcome.reason, REASON_WRITE_FAILED);
    // The system's own error for a file grown past its size limit must survive the cancelling that
    // follows.
    EXPECT_EQ(transfer_outcome.error, EFBIG);
    peer.detach();
    line_drain();
  }
}

// With no data block before it, the EOT that answers the 'C' gets no ACK. The receiver waits out
// one silence of ten seconds and sends NAK, and the EOT that comes again is acknowledged.
TEST_F(YmodemReceiveTest, AnEmptyFilesLoneEotIsAnsweredAfterASilence) {
  SenderPeer peer(header_block(header_text("empty.bin", "0")), {});
  peer.attach(wire());
  EXPECT_EQ(receive_into("empty.bin"), XFER_DONE);
  EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C', NAK, ACK}));
  EXPECT_EQ(elapsed(), 10);
  EXPECT_EQ(contents("empty.bin"), "");
}

TEST_F(YmodemReceiveTest, EscAtEachStageGivesAborted) {
  struct Case {
    const char* what;
    bool sender;
    bool stall_data;  // the sender stops after the first data block
    std::string heard;
  } cases[] = {
      {"while requesting the header", false, false, "C"},
      // Seen while the line is quiet, not only after the silence's NAK.
      {"while the data is silent", true, true, std::string{'C', ACK, 'C', ACK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row before ended in an abort, so each row begins a new transfer.
    transfer_begin();
    int64_t start = machine.now_seconds();
    SenderPeer peer(header_block(header_text("in.bin", "3000")), data_blocks(pattern(3000)));
    if (c.stall_data) {
      peer.shape = [](size_t i, int, const std::string& p) { return i >= 1 ? std::string() : p; };
    }
    if (c.sender) peer.attach(wire());
    // Three seconds is well inside the first silence of ten, so an abort noticed only at its end
    // would show a NAK in what was heard.
    machine.type_at(start + 3, "\x1b");
    EXPECT_EQ(receive_into("in.bin"), XFER_ABORTED);
    // Without an attached sender nobody hears the request, so the bytes are read from the wire
    // itself.
    EXPECT_EQ(c.sender ? peer.heard : wire().sent, c.heard);
    peer.detach();
    // Emptied so that one row's bytes do not count in the next.
    wire().sent.clear();
  }
}

TEST_F(YmodemReceiveTest, EscDuringABlockIsSeenWhenTheBlockIsDone) {
  SenderPeer peer(header_block(header_text("in.bin", "5000")), data_blocks(pattern(5000)));
  // Block 2 comes in two halves a second apart; ESC is typed in between.
  peer.shape = [&](size_t i, int, const std::string& p) {
    if (i != 1) return p;
    // A gap of one second is too short for the block to be refused as cut off, so block 2 still
    // completes and is acknowledged before the abort takes effect.
    peer.send_at(peer.now() + 1, p.substr(500));
    machine.type_at(peer.now() + 1, "\x1b");
    return p.substr(0, 500);
  };
  peer.attach(wire());
  EXPECT_EQ(receive_into("in.bin"), XFER_ABORTED);
  line_receive_byte();  // hands the last ACK to the wire
  EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C', ACK, ACK}));
  // Both blocks are kept, 2 * 1024 bytes: the one in progress when ESC was typed is written, not
  // dropped.
  EXPECT_EQ(contents("in.bin"), pattern(2048));
}

}  // namespace
