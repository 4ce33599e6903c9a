/*
 * Runs the YMODEM sender against a simulated receiver on an in-memory line, with a simulated
 * clock, so that a 60 second wait costs no real time and can be checked to the second. A typical
 * test writes a file, attaches a ReceiverPeer to the wire, queues the peer's first request, and
 * then calls the blocking send. Answers, late bytes and key presses therefore have to be arranged
 * before that call, through the peer's hooks or at set clock times. Afterwards the blocks, data
 * and EOTs the peer collected are compared with what the file should have become, next to the
 * result code and the time used.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "macro/macro.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "transfer/ymodem.h"
#include "transfer/ymodem_wire.h"
#include "transfer_test_support.h"
#include "ymodem_test_support.h"

namespace {

using namespace ytest;

// The fixture adds a file with a known time and a compact view of the block sizes to what
// TransferTest provides.
class YmodemSendTest : public TransferTest {
 protected:
  // A file last written at 800,000,000 s (1995-05-09 06:13:20 UTC).
  std::string make(const std::string& name, const std::string& bytes) {
    write_file(name, bytes);
    // The time is set after the write, because writing would move it again. In octal it is
    // 5753604000, the text that the header tests look for.
    set_mtime_utc(name, 800000000);
    return name;
  }
  std::string kinds(const ReceiverPeer& peer) const {
    // One letter for each block in order of arrival, header and repeats included: a 1025-byte file
    // gives "SLS", a short header, 1024 bytes in a long block and the last byte in a short one.
    std::string k;
    for (const auto& b : peer.blocks) k += b.first == STX ? 'L' : 'S';
    return k;
  }
};

// Long blocks are used while at least 1024 bytes remain, and short ones for the rest. For 3000
// bytes that is two long blocks (2048), then 952 bytes in eight short ones, which makes 2048 +
// 1024 = 3072 with the padding.
TEST_F(YmodemSendTest, BlockShapesAndCountsBySize) {
  struct Case {
    size_t size;
    const char* kinds;  // header first: S short, L long
    uint32_t count;
  } cases[] = {
      {1, "SS", 128},     {127, "SS", 128},          {128, "SS", 128},
      {129, "SSS", 256},  {1000, "SSSSSSSSS", 1024}, {1023, "SSSSSSSSS", 1024},
      {1024, "SL", 1024}, {1025, "SLS", 1152},       {3000, "SLLSSSSSSSS", 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string file = pattern(c.size);
    make("f.bin", file);
    ReceiverPeer peer;
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file("f.bin"), 0);
    EXPECT_EQ(kinds(peer), c.kinds);
    for (size_t i = 0; i < peer.blocks.size(); ++i) {
      // The largest case has eleven blocks, so the 8-bit number cannot wrap here and equals the
      // index, with the header as 0.
      EXPECT_EQ(peer.blocks[i].number, i);
      EXPECT_TRUE(peer.blocks[i].crc_ok);
    }
    // The peer keeps the padding, since it collects whole blocks. The file has to be filled up
    // with SUB to the same size before the two can be compared.
    std::string padded = file;
    padded.resize(c.count, SUB);
    EXPECT_EQ(peer.data, padded);
    EXPECT_EQ(peer.eots, 1);
    EXPECT_EQ(peer.strays, 0);
    // The count includes the padding of the last block: a 1-byte file counts as 128.
    EXPECT_EQ(transfer_state.transfer_count, c.count);
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
  // Looked for after the loop, so it is the last case that leaves this text: 3072 is its padded
  // count, not the 3000 bytes of the file. The escape sequences around it save and restore the
  // cursor.
  EXPECT_NE(machine.output().find("\x1b[sSize 3072 \x1b[u"), std::string::npos);
}

TEST_F(YmodemSendTest, TheHeaderCarriesNameLengthAndTimeInOctal) {
  make("README.TXT", pattern(1000));
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(ymodem_send_file("README.TXT"), 0);
  // The explicit length keeps the NUL inside the string: 10 name bytes, the NUL and 19 bytes of
  // numbers make 30. The literal is split after \0 because the digits that follow would otherwise
  // be read as part of the octal escape.
  std::string text(
      "readme.txt\0"
      "1000 5753604000 0 0",
      30);
  // 30 bytes of text and 98 NULs fill the 128-byte block, so nothing may follow the fields but
  // zeros.
  EXPECT_EQ(peer.header, text + std::string(98, 0));
  EXPECT_STREQ(transfer_state.file_info.name, "readme.txt");
  EXPECT_EQ(transfer_state.file_info.length, 1000u);
  EXPECT_EQ(transfer_state.file_info.mtime, 800000000u);
}

// A name of 150 bytes and its NUL already pass the 128 bytes of a short block, so the header has
// to go out as a 1024-byte one. The length then starts at offset 151, straight after the NUL.
TEST_F(YmodemSendTest, OnlyTheLastComponentIsSentAndALongNameTakesALongHeader) {
  std::filesystem::create_directory("sub");
  std::string name(150, 'n');
  make("sub/" + name, "abc");
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(ymodem_send_file(("sub/" + name).c_str()), 0);
  ASSERT_FALSE(peer.blocks.empty());
  EXPECT_EQ(peer.blocks[0].first, STX);
  EXPECT_EQ(peer.header.substr(0, 151), name + '\0');
  EXPECT_EQ(peer.header.substr(151, 5), "3 575");
}

// The header's name: Shift-JIS for PC-98 peers, the host's UTF-8 name with
// KORIMENA_NAMES=utf8; lower case only for ASCII letters, never a character's second byte.
TEST_F(YmodemSendTest, TheHeaderNameIsShiftJisOrUtf8AsTheNamesSettingSays) {
  const std::string e_acute = "\xF0\x84\xF0\x69";  // é as the program names a host file
  // Some of these names have a second byte that looks like ASCII. In Shift-JIS ア is 83 41, whose
  // 41 is also 'A' and must not be lowered, and 表 is 95 5C, whose 5C is also the backslash and
  // must not be taken for a path separator.
  struct Case {
    const char* host_name;
    std::string path;
    const char* names;  // KORIMENA_NAMES, or nullptr
    std::string announced;
  } cases[] = {
      {"日本語ファイル.txt", sj("日本語ファイル.txt"), nullptr, sj("日本語ファイル.txt")},
      {"日本語ファイル.txt", sj("日本語ファイル.txt"), "utf8", "日本語ファイル.txt"},
      {"アBC.TXT", sj("アBC.TXT"), nullptr,
       "\x83\x41"
       "bc.txt"},
      {"アBC.TXT", sj("アBC.TXT"), "UTF-8", "アbc.txt"},
      {"ソ/表.txt", sj("ソ\\表.txt"), nullptr, "\x95\x5c.txt"},
      {"café.txt", "caf" + e_acute + ".txt", nullptr, "caf_.txt"},
      {"café.txt", "caf" + e_acute + ".txt", "utf8", "café.txt"},
  };
  std::filesystem::create_directory("ソ");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    make(c.host_name, "abc");
    if (c.names != nullptr) setenv("KORIMENA_NAMES", c.names, 1);
    ReceiverPeer peer;
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file(c.path.c_str()), 0);
    // Removed before the checks, so that the next case with a null setting really runs without the
    // variable.
    unsetenv("KORIMENA_NAMES");
    // The six bytes beyond the name are the NUL and "3 575", the file length and the first octal
    // digits of the time. Comparing them shows that the name ends exactly where it should.
    EXPECT_EQ(peer.header.substr(0, c.announced.size() + 6), c.announced + '\0' + "3 575");
    peer.detach();
  }
}

// The macro's name, written in UTF-8, finds the file with that UTF-8 name.
TEST_F(YmodemSendTest, AUtf8MacroNamesAUtf8File) {
  make("日本語.txt", "abc");
  write_file("SEND.MAC", "YMODEM(U,\"日本語.txt\")\nEOT\n");
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(macro_run("SEND.MAC"), 0);
  // KORIMENA_NAMES is not set here, so the name goes out in Shift-JIS although both the macro and
  // the host file spell it in UTF-8.
  std::string name = sj("日本語.txt") + '\0';
  EXPECT_EQ(peer.header.substr(0, name.size()), name);
  EXPECT_EQ(peer.data.substr(0, 3), "abc");
}

// No receiver is attached, so a sender that waited for a request first would return XFER_TIMEOUT.
// XFER_FAILED shows that the file is refused before that wait.
TEST_F(YmodemSendTest, AFileThatCannotBeSentSendsNothing) {
  make("empty.bin", "");
  EXPECT_EQ(ymodem_send_file("empty.bin"), XFER_FAILED);
  EXPECT_EQ(ymodem_send_file("missing.bin"), XFER_FAILED);
  std::filesystem::create_directory("adir");
  EXPECT_EQ(ymodem_send_file("adir"), XFER_FAILED);
  EXPECT_EQ(wire().sent, "");
}

TEST_F(YmodemSendTest, BlockNumbersWrapPast255) {
  // 258 full blocks of 1024 bytes, which with the header make 259. The size is a multiple of 1024,
  // so there is no padding and the data can be compared with the file itself.
  std::string file = pattern(258 * 1024);
  make("big.bin", file);
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(ymodem_send_file("big.bin"), 0);
  ASSERT_EQ(peer.blocks.size(), 259u);
  EXPECT_EQ(peer.blocks[255].number, 255);
  // Data block 256 carries number 0 like a header. The peer still takes it as data, because it
  // tells the two apart by whether it has already accepted a header and not by the number.
  EXPECT_EQ(peer.blocks[256].number, 0);
  EXPECT_EQ(peer.blocks[257].number, 1);
  EXPECT_EQ(peer.data, file);
}

// Two CANs cancel even with NULs between them, while another byte between them starts the count
// afresh: in "\x18x\x18G" the G still counts as the request. Without a request or a cancel the
// wait runs its full 60 seconds.
TEST_F(YmodemSendTest, WaitRequestCountsCansWithNulsBetween) {
  struct Case {
    std::string line;
    int16_t result;
  } cases[] = {
      {"C", YMODEM_MODE_CRC},
      {"G", YMODEM_MODE_G},
      {std::string("\x15x\0C", 4), YMODEM_MODE_CRC},  // NAK is no request
      {"\x18\x18", XFER_FAILED},
      {std::string("\x18\0\x18", 3), XFER_FAILED},
      {std::string("\x18\0\0\0\x18", 5), XFER_FAILED},
      {"\x18x\x18G", YMODEM_MODE_G},
      {"\x18x\x18", XFER_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    int64_t start = machine.now_seconds();
    wire().feed(c.line);
    EXPECT_EQ(ymodem_wait_request(), c.result);
    EXPECT_EQ(machine.now_seconds() - start, c.result == XFER_TIMEOUT ? 60 : 0);
    line_drain();
  }
  EXPECT_EQ(wire().sent, "");
}

// Only a NAK brings the header out again. Two CANs or silence do not end the send; it goes on to
// wait for the data request, even one that comes after 70 seconds, longer than a single 60-second
// request wait.
TEST_F(YmodemSendTest, TheHeaderIsSentAgainOnNakAndAnythingElseLeadsToTheDataRequest) {
  struct Case {
    const char* what;
    std::string answer;  // to the first header
    int64_t request_at;  // when the data request comes, 0: with the answer
    int headers;
    int64_t seconds;
  } cases[] = {
      {"NAK, NAK, then ACK", "\x15", 0, 3, 0},
      {"two CANs", "\x18\x18", 5, 1, 5},
      {"no answer", "", 70, 1, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("f.bin", "abc");
    int64_t start = machine.now_seconds();
    ReceiverPeer peer;
    peer.answer_header = [&](const ReceiverPeer::Block&, int attempt) {
      // Attempts count from 0, so the headers of attempts 0 and 1 are refused and the third is
      // taken.
      if (c.answer == "\x15") return attempt < 2 ? c.answer : std::string{ACK, 'C'};
      // The time is absolute on the simulated clock. These cases see a single header, so the
      // request is scheduled once.
      peer.send_at(start + c.request_at, "C");
      return c.answer;
    };
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file("f.bin"), 0);
    // The extra block is the only data block, three bytes of file and 125 of padding.
    EXPECT_EQ(peer.blocks.size(), static_cast<size_t>(c.headers + 1));
    EXPECT_EQ(peer.data, std::string("abc") + std::string(125, SUB));
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    peer.detach();
  }
}

TEST_F(YmodemSendTest, NoRequestWithinSixtySecondsTimesOut) {
  make("f.bin", "abc");
  EXPECT_EQ(ymodem_send_file("f.bin"), XFER_TIMEOUT);
  EXPECT_EQ(elapsed(), 60);
  EXPECT_EQ(wire().sent, "");
}

// The 3072-byte file makes three long blocks. Two NAKs for the second give 3 + 2 = 5 data blocks;
// silence or a cancel there leaves 2 and no EOT.
TEST_F(YmodemSendTest, DataPhaseAnswers) {
  struct Case {
    const char* what;
    // The index counts the data blocks taken so far, from 0, so 1 means the second block. It stays
    // the same while that block is refused, and only the attempt goes up.
    std::function<std::string(size_t index, int attempt)> answer;
    int16_t result;
    size_t blocks_sent;  // data blocks, repeats included
    int eots;
    int64_t seconds;
  } cases[] = {
      {"NAK twice for block 2",
       [](size_t i, int a) { return std::string(1, i == 1 && a < 2 ? NAK : ACK); }, 0, 5, 1, 0},
      {"silence after block 2",
       [](size_t i, int) { return i == 1 ? std::string() : std::string(1, ACK); }, XFER_TIMEOUT, 2,
       0, 60},
      {"two CANs for block 2",
       [](size_t i, int) { return std::string(i == 1 ? 2 : 1, i == 1 ? CAN : ACK); }, XFER_FAILED,
       2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("f.bin", pattern(3 * 1024));
    int64_t start = machine.now_seconds();
    ReceiverPeer peer;
    peer.answer_data = [&](const ReceiverPeer::Block&, size_t i, int a) { return c.answer(i, a); };
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file("f.bin"), c.result);
    EXPECT_EQ(peer.blocks.size() - 1, c.blocks_sent);
    EXPECT_EQ(peer.eots, c.eots);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    peer.detach();
  }
}

// lrzsz's rb asks again with 'C' where it refuses a block before it has taken one (a damaged
// header or first data block). Requests repeated before the sender started are no refusals.
TEST_F(YmodemSendTest, ARequestInPlaceOfAnAnswerHasTheBlockSentAgain) {
  struct Case {
    const char* what;
    std::string waiting;  // what the receiver sent before the sender began
    int header_refusals;
    int first_block_refusals;
    size_t blocks;  // header and repeats included
  } cases[] = {
      {"the header refused twice", "C", 2, 0, 3 + 3},
      {"the first data block refused", "C", 0, 1, 1 + 4},
      {"requests repeated before the start", "CCC", 0, 0, 1 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = pattern(3 * 1024);
    make("f.bin", file);
    ReceiverPeer peer;
    peer.answer_header = [&](const ReceiverPeer::Block&, int attempt) {
      return attempt < c.header_refusals ? std::string("C") : std::string{ACK, 'C'};
    };
    peer.answer_data = [&](const ReceiverPeer::Block&, size_t i, int attempt) {
      return std::string(1, i == 0 && attempt < c.first_block_refusals ? 'C' : ACK);
    };
    peer.attach(wire());
    // Sent in place of start(), so that several requests can be waiting. With "CCC" the two left
    // over must not be counted as refusals, or the header would go out more than once and the
    // total would not be 1 + 3.
    peer.send(c.waiting);
    EXPECT_EQ(ymodem_send_file("f.bin"), 0);
    EXPECT_EQ(peer.blocks.size(), c.blocks);
    EXPECT_EQ(peer.data, file);
    EXPECT_EQ(peer.eots, 1);
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
}

// A receiver that keeps refusing is given up after ten tries of the same block, wherever
// it refuses.
TEST_F(YmodemSendTest, TenRefusalsInARowEndTheSend) {
  struct Case {
    const char* what;
    char request;
    bool refuse_header;
    int refuse_data_from;  // data blocks from this index are refused; -1: none
    bool refuse_eot;
    size_t blocks;  // header included
    int eots;
  } cases[] = {
      {"header", 'C', true, -1, false, 10, 0},
      {"data block", 'C', false, 1, false, 1 + 1 + 10, 0},
      {"data block in G mode", 'G', false, 1, false, 1 + 1 + 10, 0},
      {"EOT", 'C', false, -1, true, 1 + 3, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("f.bin", pattern(3 * 1024));
    // The outcome is state shared between sends, so a new one is begun for each case before its
    // reason is checked.
    transfer_outcome_begin();
    ReceiverPeer peer(c.request);
    const std::string nak(1, NAK);
    if (c.refuse_header) {
      peer.answer_header = [&](const ReceiverPeer::Block&, int) { return nak; };
    }
    peer.answer_data = [&](const ReceiverPeer::Block&, size_t i, int) {
      // A refused block is not taken, so the index stays at 1 and each repeat is refused as well.
      if (c.refuse_data_from >= 0 && static_cast<int>(i) >= c.refuse_data_from) return nak;
      // A G-mode receiver says nothing about good blocks, so here the NAK is its only answer in
      // the data phase.
      return c.request == 'G' ? std::string() : std::string(1, ACK);
    };
    if (c.refuse_eot) peer.answer_eot = [&](int) { return nak; };
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file("f.bin"), XFER_FAILED);
    EXPECT_EQ(peer.blocks.size(), c.blocks);
    EXPECT_EQ(peer.eots, c.eots);
    EXPECT_EQ(transfer_outcome.reason, REASON_TOO_MANY_ERRORS);
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
}

TEST_F(YmodemSendTest, TheBatchEndsWithANulBlockWhenTheReceiverAsksForMore) {
  struct Case {
    const char* what;
    std::string after_eot;  // the receiver's answer to the EOT
    int16_t result;
    size_t blocks;  // header, data, and the end-of-batch block when it went out
    int64_t seconds;
    std::string end_answer = std::string(1, ACK);
  } cases[] = {
      {"asks with C", std::string{ACK, 'C'}, XFER_DONE, 3, 0},
      {"asks with G", std::string{ACK, 'G'}, XFER_DONE, 3, 0},
      {"asks nothing more", std::string(1, ACK), XFER_TIMEOUT, 2, 10},
      // lrzsz's rb on a pty: its answer to the end block goes with its own output flush. The
      // batch is over within a second, and the block is not sent again.
      {"takes the end block, its answer lost", std::string{ACK, 'C'}, XFER_TIMEOUT, 3, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("f.bin", "abc");
    ReceiverPeer peer;
    peer.answer_eot = [&](int) { return c.after_eot; };
    peer.answer_data = [&](const ReceiverPeer::Block& b, size_t, int) {
      // The peer has its header by now, so the end-of-batch block reaches this hook as data. Its
      // number 0 sets it apart from the file's only data block, which is number 1.
      return b.number == 0 ? c.end_answer : std::string(1, ACK);
    };
    peer.attach(wire());
    peer.start();
    ASSERT_EQ(ymodem_send_file("f.bin"), 0);
    // Taken after the file has been sent, so that only the end of the batch is timed: 10 seconds
    // when no request comes, 1 when the answer to the end block is lost.
    int64_t start = machine.now_seconds();
    EXPECT_EQ(ymodem_end_batch(), c.result);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    ASSERT_EQ(peer.blocks.size(), c.blocks);
    if (c.blocks == 3) {
      const ReceiverPeer::Block& end = peer.blocks[2];
      EXPECT_EQ(end.first, SOH);
      EXPECT_EQ(end.number, 0);
      EXPECT_EQ(end.data, std::string(128, '\0'));
      EXPECT_TRUE(end.crc_ok);
    }
    EXPECT_EQ(peer.strays, 0);
    peer.detach();
  }
}

// A receiver such as lrzsz's rb throws its input away right after it asks for a header: each
// header (the first, and the end of the batch) goes a few milliseconds after its request,
// never at once, and never a whole second later.
TEST_F(YmodemSendTest, AHeaderGoesAMomentAfterItsRequest) {
  make("f.bin", "abc");
  ReceiverPeer peer;
  int64_t asked_at = machine.now_ms();
  std::vector<int64_t> asks, headers;
  peer.answer_eot = [&](int) {
    asks.push_back(machine.now_ms());
    return std::string{ACK, 'C'};
  };
  peer.attach(wire());
  bool after_soh = false;
  // This wraps the handler already on the wire, so it has to come after attach(). The old handler
  // is copied into the lambda and called at the end, or the peer would hear nothing and never
  // answer.
  wire().on_sent = [&, hear = wire().on_sent](MemoryLine& l, const std::string& run) {
    for (char b : run) {
      // SOH followed by number 0 marks the start of a header. The flag outlives the call, so a
      // header split over two runs is still seen. In data block 1 the number byte is itself 01,
      // but FE follows it, so it is not counted.
      if (after_soh && b == 0) headers.push_back(machine.now_ms());
      after_soh = b == SOH;
    }
    hear(l, run);
  };
  // The first request's time goes in before the EOT hook can add the second, so that asks[i] and
  // headers[i] belong together.
  asks.push_back(asked_at);
  peer.start();
  ASSERT_EQ(ymodem_send_file("f.bin"), 0);
  EXPECT_EQ(ymodem_end_batch(), XFER_DONE);
  ASSERT_EQ(headers.size(), 2u);
  ASSERT_EQ(asks.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(headers[i] - asks[i], YMODEM_HEADER_PAUSE_MS);
    EXPECT_LT(headers[i] - asks[i], 100);
  }
}

// The result line names the variant the receiver asked for.
TEST_F(YmodemSendTest, TheResultLineNamesYmodemGWhenTheReceiverAskedForIt) {
  for (char request : {'C', 'G'}) {
    SCOPED_TRACE(request);
    make("f.bin", "abc");
    ReceiverPeer peer(request);
    peer.attach(wire());
    peer.start();
    show_transfer_reports(false);
    EXPECT_EQ(start_ymodem_send("f.bin"), 0);
    // With the output emptied after the send, the report has to be the first thing in it. The
    // rfind from position 0 below can match only at the very start.
    machine.clear_output();
    show_transfer_reports(false);
    const char* heading = request == 'G' ? "Ｙ－ＭＯＤＥＭ－Ｇ送信 完了: f.bin  3 バイト"
                                         : "Ｙ－ＭＯＤＥＭ送信 完了: f.bin  3 バイト";
    EXPECT_EQ(machine.output().rfind(sjis_from_utf8(heading), 0), 0u) << machine.output();
    peer.detach();
  }
}

// Keys typed before the header are read in the moment before it, as in every wait: another
// key is dropped and the header goes; ESC stops the send before it.
TEST_F(YmodemSendTest, KeysTypedInTheMomentBeforeTheHeaderAreTaken) {
  for (const char* keys : {"x", "\x1b"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    transfer_begin();
    make("f.bin", "abc");
    ReceiverPeer peer;
    peer.attach(wire());
    peer.start();
    // The key and the request are both waiting when the send starts. ESC must win even though the
    // header could already go.
    machine.type(keys);
    int16_t r = ymodem_send_file("f.bin");
    bool esc = keys[0] == '\x1b';
    EXPECT_EQ(r, esc ? XFER_ABORTED : 0);
    EXPECT_EQ(peer.blocks.empty(), esc);
    EXPECT_TRUE(machine.console_.keys.empty());
    peer.detach();
  }
}

// The first EOT gets a NAK and the second two CANs. The third gets silence until its 60-second
// wait runs out, and the fourth goes at 60 seconds. The ACK scheduled for 70 seconds answers that
// one, which makes four EOTs and 70 seconds.
TEST_F(YmodemSendTest, EotIsSentAgainUntilAcknowledged) {
  make("f.bin", "abc");
  ReceiverPeer peer;
  peer.answer_eot = [&](int eot) {
    if (eot == 0) return std::string(1, NAK);
    if (eot == 1) return std::string("\x18\x18");  // not an end either
    if (eot == 2) {
      peer.send_at(peer.now() + 70, std::string(1, ACK));  // after one 60 s wait ran out
      return std::string();
    }
    return std::string();
  };
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(ymodem_send_file("f.bin"), 0);
  EXPECT_EQ(peer.eots, 4);
  EXPECT_EQ(elapsed(), 70);
}

TEST_F(YmodemSendTest, GModeSendsEveryBlockWithoutWaiting) {
  std::string file = pattern(5000);
  make("f.bin", file);
  ReceiverPeer peer('G');
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(ymodem_send_file("f.bin"), 0);
  // 5000 bytes are four long blocks (4096) and 904 bytes in eight short ones, 5120 with the
  // padding. The peer answers none of them, so a sender that waited for an ACK would show in the
  // elapsed time.
  EXPECT_EQ(kinds(peer), "SLLLLSSSSSSSS");
  std::string padded = file;
  padded.resize(5120, SUB);
  EXPECT_EQ(peer.data, padded);
  EXPECT_EQ(peer.eots, 1);
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(YmodemSendTest, GModeTheLookAfterTheHeaderKeepsARequestItTakes) {
  for (std::string answer : {std::string("G"), std::string("C"), std::string{ACK, 'G'}}) {
    SCOPED_TRACE(answer);
    make("f.bin", pattern(2048));
    int64_t start = machine.now_seconds();
    ReceiverPeer peer('G');
    peer.answer_header = [&](const ReceiverPeer::Block&, int) { return answer; };
    // A 'C' after the header moves the data phase to CRC mode, where each block needs an ACK,
    // while a peer made with 'G' sends none by itself. Such a peer also does not count the 'C' as
    // a refusal of the header.
    if (answer == "C") {
      peer.answer_data = [](const ReceiverPeer::Block&, size_t, int) {
        return std::string(1, ACK);
      };
    }
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file("f.bin"), 0);
    EXPECT_EQ(peer.data, pattern(2048));
    // If the request read after the header were lost, the sender would wait for another that never
    // comes, and time would pass.
    EXPECT_EQ(machine.now_seconds() - start, 0);
    peer.detach();
  }
}

TEST_F(YmodemSendTest, GModeResendsABlockOnNakAndStopsOnTwoCans) {
  make("f.bin", pattern(4096));
  {
    ReceiverPeer peer('G');
    peer.answer_data = [](const ReceiverPeer::Block&, size_t i, int a) {
      return i == 2 && a == 0 ? std::string(1, NAK) : std::string();
    };
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file("f.bin"), 0);
    // The header, blocks 1 to 4 and one repeat of block 3 make six. The peer leaves the refused
    // copy out of its data, so the file still comes out whole.
    EXPECT_EQ(peer.blocks.size(), 6u);
    EXPECT_EQ(peer.blocks[3].number, 3);
    EXPECT_EQ(peer.blocks[4].number, 3);
    EXPECT_EQ(peer.data, pattern(4096));
  }
  {
    ReceiverPeer peer('G');
    peer.answer_data = [](const ReceiverPeer::Block&, size_t i, int) {
      return i == 1 ? std::string("\x18\x18") : std::string();
    };
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(ymodem_send_file("f.bin"), XFER_FAILED);
    // The header, block 1 and block 2, whose answer is the cancel. Nothing follows, not even an
    // EOT.
    EXPECT_EQ(peer.blocks.size(), 3u);
    EXPECT_EQ(peer.eots, 0);
  }
}

TEST_F(YmodemSendTest, EscAtEachStageGivesAborted) {
  struct Case {
    const char* what;
    int64_t esc_at;
    bool answer_request;
    bool header_silent;
    int data_silent_from;  // data blocks from this index get no ACK; -1: all get one
    bool eot_silent;
    // Shows which stage was reached: 3 is the header, the block that was acknowledged and the one
    // left without an answer; 4 is the header and the whole file.
    size_t blocks_seen;
  } cases[] = {
      {"waiting for the request", 5, false, false, -1, false, 0},
      {"waiting for the header's answer", 5, true, true, -1, false, 1},
      {"waiting for a data ACK", 5, true, false, 1, false, 3},
      {"waiting for the EOT's ACK", 5, true, false, -1, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make("f.bin", pattern(3 * 1024));
    transfer_begin();
    int64_t start = machine.now_seconds();
    ReceiverPeer peer;
    if (c.header_silent) {
      peer.answer_header = [](const ReceiverPeer::Block&, int) { return std::string(); };
    }
    peer.answer_data = [&](const ReceiverPeer::Block&, size_t i, int) {
      return c.data_silent_from >= 0 && static_cast<int>(i) >= c.data_silent_from
                 ? std::string()
                 : std::string(1, ACK);
    };
    peer.answer_eot = [&](int) { return c.eot_silent ? std::string() : std::string(1, ACK); };
    peer.attach(wire());
    if (c.answer_request) peer.start();
    // The key is set for a clock time beforehand because the send blocks. The elapsed time must
    // then be exactly 5 seconds, so ESC ends a wait at once and not when the wait runs out.
    machine.type_at(start + c.esc_at, "\x1b");
    EXPECT_EQ(ymodem_send_file("f.bin"), XFER_ABORTED);
    EXPECT_EQ(peer.blocks.size(), c.blocks_seen);
    EXPECT_EQ(machine.now_seconds() - start, c.esc_at);
    peer.detach();
  }
}

TEST_F(YmodemSendTest, TheFileGoneBeforeTheDataPhaseFails) {
  // The data phase is called without the header phase before it, so the length is filled in by
  // hand. The file was never created, and the call must fail before a byte goes out.
  transfer_state.file_info.length = 100;
  EXPECT_EQ(ymodem_send_data("gone.bin", YMODEM_MODE_CRC), XFER_FAILED);
  EXPECT_EQ(wire().sent, "");
}

TEST_F(YmodemSendTest, CancelIsSixCans) {
  ymodem_cancel();
  line_receive_byte();  // lets the line hand over what is queued
  EXPECT_EQ(wire().sent, CANCEL);
}

}  // namespace
