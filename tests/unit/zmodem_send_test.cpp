// The ZMODEM sender on the fake machine, against a simulated rz: the start, the ZFILE fields,
// streaming and the receiver's windows, escaping, requests from a position, skips, CRC
// questions, a receiver that falls silent, ESC.
#include <algorithm>
#include <string>
#include <vector>

#include "transfer/zmodem.h"
#include "transfer_test_support.h"
#include "zmodem_peer.h"

namespace {

using namespace ztest;

class ZmodemSendTest : public TransferTest {
 protected:
  // A file last written at 800,000,000 s (1995-05-09 06:13:20 UTC).
  std::string make(const std::string& name, const std::string& bytes) {
    write_file(name, bytes);
    set_mtime_utc(name, 800000000);
    return name;
  }
  // The whole session: begin, the files, the end. The first failure, or 0.
  int16_t send_batch(const std::vector<std::string>& names, bool start_remote = false) {
    int16_t r = zmodem_send_begin(start_remote);
    if (r != XFER_DONE) return r;
    for (size_t i = 0; i < names.size(); ++i) {
      r = zmodem_send_file(names[i].c_str(), static_cast<int32_t>(names.size() - i), 12345);
      if (r != 0 && r != ZMODEM_SKIPPED) return r;
    }
    r = zmodem_send_end();
    return r == XFER_DONE ? 0 : r;
  }
};

TEST_F(ZmodemSendTest, TheStartAsksForTheOfferAndTheFileSaysWhatItIs) {
  make("Report.TXT", "abc");
  ReceiverPeer peer;
  peer.attach(wire());
  EXPECT_EQ(send_batch({"Report.TXT"}, true), 0);
  // "rz" CR for a shell on the far end, then ZRQINIT; the receiver's offer answers it.
  EXPECT_EQ(peer.heard.substr(0, 3 + 21), "rz\r" + zwire::hex_header(ZRQINIT, 0));
  ASSERT_EQ(peer.files.size(), 1u);
  // The name as it is, length, time in octal, a plain file's mode, serial, files and bytes left.
  EXPECT_EQ(peer.files[0].info, std::string("Report.TXT\0"
                                            "3 5753604000 100644 0 1 12345\0",
                                            41));
  EXPECT_EQ(peer.files[0].data, "abc");
  EXPECT_EQ(peer.zfile_flags, std::vector<uint8_t>{ZCBIN});
  EXPECT_TRUE(peer.finished);
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(ZmodemSendTest, TheReceiversPaceIsKept) {
  struct Case {
    const char* name;
    uint8_t flags;
    uint16_t buffer;
    std::string ends;  // of the subpackets of a 5000-byte file
    size_t most_unacked;
  } cases[] = {
      {"a stream", CANFDX | CANOVIO | CANFC32, 0, "iiiih", 5000},
      {"a stream with CRC-16", CANFDX | CANOVIO, 0, "iiiih", 5000},
      {"a 4 KB window acknowledged on the way", CANFDX | CANOVIO | CANFC32, 4096, "jjjjh", 1024},
      {"a window of a receiver that cannot overlap", CANFDX | CANFC32, 2048, "ikikh", 2048},
      {"no overlap and no buffer: each subpacket", CANFDX, 0, "kkkkh", 1024},
  };
  std::string data = pattern(5000);
  make("f.bin", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverPeer peer(c.flags, c.buffer);
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(send_batch({"f.bin"}), 0);
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0].data, data);
    EXPECT_EQ(peer.ends, c.ends);
    EXPECT_LE(peer.most_unacked, c.most_unacked);
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
}

// Everything the sender must escape is, in the data and the headers around it; with ESCCTL
// every control byte. No raw byte of those reaches the line.
TEST_F(ZmodemSendTest, WhatMustBeEscapedIs) {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  data += "@\r@\x8d";
  make("all.bin", data);
  for (bool controls : {false, true}) {
    SCOPED_TRACE(controls);
    ReceiverPeer peer(CANFDX | CANOVIO | CANFC32 | (controls ? ESCCTL : 0));
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(send_batch({"all.bin"}), 0);
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0].data, data);
    const std::string& raw = peer.data_frames;
    for (size_t i = 0; i < raw.size(); ++i) {
      uint8_t b = static_cast<uint8_t>(raw[i]);
      uint8_t before = i > 0 ? static_cast<uint8_t>(raw[i - 1]) : 0;
      if (b == ZDLE) continue;  // each one begins an escape
      bool escaped_byte = before == ZDLE;
      if (escaped_byte) continue;
      EXPECT_FALSE(zwire::must_escape(b, before, controls) && b != ZDLE)
          << "raw byte " << int(b) << " at " << i;
    }
    peer.detach();
  }
}

// To a receiver that takes a stream no more than ZMODEM_STREAM_WINDOW is ever on its way: it
// is asked for acknowledgements on the way, and a quiet one is asked where it is.
TEST_F(ZmodemSendTest, AStreamKeepsToItsOwnWindow) {
  std::string data = pattern(300000);
  make("big.bin", data);
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(send_batch({"big.bin"}), 0);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data, data);
  // A ZCRCQ every 16 KB, the rest streamed.
  std::string expected;
  for (int i = 1; i < 293; ++i) expected += i % 16 == 0 ? 'j' : 'i';
  EXPECT_EQ(peer.ends, expected + 'h');
  EXPECT_EQ(elapsed(), 0);
}

// A request from a position says the receiver has all before it: the window counts from
// there, not from an acknowledgement long past (lrzsz's rz answers no ZCRCQ while it throws
// a damaged stretch away).
TEST_F(ZmodemSendTest, TheWindowCountsFromWhereTheReceiverAsks) {
  std::string data = pattern(300000);
  make("big.bin", data);
  ReceiverPeer peer;
  peer.acknowledges_from = 100000;
  bool refused = false;
  peer.refuse = [&](uint32_t at, const std::string&) {
    if (refused || at < 62 * 1024) return false;
    return refused = true;
  };
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(send_batch({"big.bin"}), 0);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data, data);
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(ZmodemSendTest, AReceiverThatStopsAcknowledgingIsAskedThenGivenUp) {
  make("big.bin", pattern(300000));
  ReceiverPeer peer;
  peer.acknowledges = false;
  peer.attach(wire());
  peer.start();
  ASSERT_EQ(zmodem_send_begin(false), XFER_DONE);
  transfer_outcome_begin();
  int64_t start = machine.now_seconds();
  EXPECT_EQ(zmodem_send_file("big.bin", -1, -1), XFER_TIMEOUT);
  EXPECT_LE(machine.now_seconds() - start, ZMODEM_SILENCE);
  // Held at the window: asked where it is (empty ZCRCQ), then the window again from 0.
  const std::string& sent = peer.data_frames;
  EXPECT_NE(sent.find(zwire::subpacket("", zwire::ZCRCQ, true)), std::string::npos);
  EXPECT_NE(sent.find(zwire::binary_header(ZDATA, 0, true), 100), std::string::npos);
  EXPECT_LE(peer.most_unacked, 64u * 1024);
  EXPECT_TRUE(peer.heard.ends_with(cancel_sequence()));
}

TEST_F(ZmodemSendTest, ARequestFromAPositionRestartsThereWithAFreshFrame) {
  std::string data = pattern(10000);
  make("f.bin", data);
  ReceiverPeer peer;
  int refusals = 0;
  peer.refuse = [&](uint32_t at, const std::string&) { return at == 3072 && refusals++ == 0; };
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(send_batch({"f.bin"}), 0);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data, data);
  // The frame under way is ended (an empty ZCRCE) before the new ZDATA header.
  EXPECT_NE(peer.data_frames.find(zwire::subpacket("", zwire::ZCRCE, true) +
                                  zwire::binary_header(ZDATA, 3072, true)),
            std::string::npos);
  EXPECT_EQ(transfer_outcome.bytes, data.size());
  EXPECT_EQ(elapsed(), 0);
}

// A noisy line: the requests a receiver repeats while it throws away what was on its way
// are answered by one restart; the subpackets after a request are shorter and grow back; a
// request that arrives damaged after the end of the file does not leave both sides waiting.
TEST_F(ZmodemSendTest, ANoisyLineCostsOneRestartForEachDamage) {
  struct Case {
    const char* name;
    int extra_requests;
    int damaged_requests;
    uint32_t refused_at;
  } cases[] = {
      {"a request three times", 2, 0, 3072},
      {"a request damaged, the rest of the file sent", 0, 1, 9216},
  };
  std::string data = pattern(10000);
  make("f.bin", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverPeer peer;
    int refusals = 0;
    peer.refuse = [&](uint32_t at, const std::string&) {
      return at == c.refused_at && refusals++ == 0;
    };
    peer.extra_requests = c.extra_requests;
    peer.damaged_requests = c.damaged_requests;
    peer.answers_elsewhere = true;
    peer.attach(wire());
    peer.start();
    EXPECT_EQ(send_batch({"f.bin"}), 0);
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0].data, data);
    EXPECT_EQ(std::count(peer.zdata_at.begin(), peer.zdata_at.end(), c.refused_at), 1);
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
}

TEST_F(ZmodemSendTest, SubpacketsAfterARequestAreShorterThenGrowBack) {
  std::string data = pattern(100000);
  make("f.bin", data);
  ReceiverPeer peer;
  int refusals = 0;
  peer.refuse = [&](uint32_t at, const std::string&) { return at == 2048 && refusals++ == 0; };
  peer.attach(wire());
  peer.start();
  EXPECT_EQ(send_batch({"f.bin"}), 0);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data, data);
  // Two of 1 KB, then 32 of 512 bytes from the request, then 1 KB again.
  ASSERT_GT(peer.lengths.size(), 36u);
  std::vector<size_t> expected(2, 1024);
  expected.insert(expected.end(), 32, 512);
  expected.insert(expected.end(), 2, 1024);
  EXPECT_EQ(std::vector<size_t>(peer.lengths.begin(), peer.lengths.begin() + 36), expected);
}

TEST_F(ZmodemSendTest, SkipsResumesAndCrcQuestions) {
  std::string a = pattern(3000, 1), b = pattern(3000, 2);
  make("a.bin", a);
  make("b.bin", b);
  ReceiverPeer peer;
  // The first file is skipped; of the second it asks the CRC of the part it has, then the
  // rest from there.
  peer.answer_file = [&](const std::string&, size_t offer) {
    return zwire::hex_header(offer == 0 ? ZSKIP : ZCRC, offer == 0 ? 0 : 1000);
  };
  peer.attach(wire());
  const std::string crc_answer = zwire::binary_header(ZCRC, zwire::crc32(b.substr(0, 1000)), true);
  bool asked = false;
  wire().on_sent = [&, sent = wire().on_sent](MemoryLine& l, const std::string& run) {
    sent(l, run);
    if (!asked && peer.heard.find(crc_answer) != std::string::npos) {
      asked = true;
      peer.ask_from(2000);
    }
  };
  peer.start();
  ASSERT_EQ(zmodem_send_begin(false), XFER_DONE);
  EXPECT_EQ(zmodem_send_file("a.bin", 2, 6000), ZMODEM_SKIPPED);
  EXPECT_EQ(zmodem_send_file("b.bin", 1, 3000), 0);
  EXPECT_TRUE(asked);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data.substr(2000), b.substr(2000));
  EXPECT_EQ(elapsed(), 0);
}

// Data begun where there is none left (an empty file; a receiver that asks from the file's
// end, as after a lost end of file) is ended before the ZEOF, which must read as a header.
TEST_F(ZmodemSendTest, TheFrameEndsBeforeTheEndOfFile) {
  struct Case {
    const char* name;
    std::string data;
    int64_t ask_from;  // -1: from the start
    std::string taken;
  } cases[] = {
      {"an empty file", "", -1, ""},
      {"a request from the file's end", pattern(3000), 3000, std::string(3000, '?')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make("f.bin", c.data);
    ReceiverPeer peer;
    if (c.ask_from >= 0) {
      peer.answer_file = [&](const std::string&, size_t) {
        peer.ask_from(static_cast<uint32_t>(c.ask_from));
        return std::string();
      };
    }
    peer.attach(wire());
    peer.start();
    transfer_outcome_begin();
    EXPECT_EQ(send_batch({"f.bin"}), 0);
    ASSERT_EQ(peer.files.size(), 1u);
    EXPECT_EQ(peer.files[0].data, c.taken);
    EXPECT_TRUE(peer.finished);
    // Only what went out counts: nothing of what the receiver had.
    EXPECT_EQ(transfer_outcome.bytes, 0u);
    EXPECT_EQ(elapsed(), 0);
  }
}

// A request from beyond the file, again and again, ends the file cleanly.
TEST_F(ZmodemSendTest, RequestsThatMakeNoSenseEndTheSession) {
  make("f.bin", pattern(3000));
  ReceiverPeer peer;
  peer.answer_file = [](const std::string&, size_t) { return zwire::hex_header(ZRPOS, 999999); };
  peer.attach(wire());
  // Each end of file is answered by the same request.
  const std::string eof = zwire::binary_header(ZEOF, 3000, true);
  size_t answered = 0;
  wire().on_sent = [&, sent = wire().on_sent](MemoryLine& l, const std::string& run) {
    sent(l, run);
    for (size_t at = peer.heard.find(eof); at != std::string::npos;
         at = peer.heard.find(eof, at + 1)) {
      if (at >= answered) {
        answered = at + 1;
        peer.send(zwire::hex_header(ZRPOS, 999999));
      }
    }
  };
  peer.start();
  ASSERT_EQ(zmodem_send_begin(false), XFER_DONE);
  transfer_outcome_begin();
  EXPECT_EQ(zmodem_send_file("f.bin", -1, -1), XFER_FAILED);
  EXPECT_EQ(transfer_outcome.reason, REASON_TOO_MANY_ERRORS);
  EXPECT_TRUE(peer.heard.ends_with(cancel_sequence()));
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(ZmodemSendTest, ASilentReceiverEndsTheSessionInTime) {
  struct Case {
    const char* name;
    bool offers;  // it offers, then falls silent when the file is offered
    bool gone;    // and its command ends then
  } cases[] = {
      {"never offers", false, false},
      {"silent after the offer", true, false},
      {"its command ends", true, true},
  };
  make("f.bin", pattern(3000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPeer silent;
    ReceiverPeer peer;
    peer.answer_file = [&](const std::string&, size_t) {
      if (c.gone) wire().hang_up(true, "the command ended");
      return std::string();
    };
    SimPeer& far_end = c.offers ? static_cast<SimPeer&>(peer) : silent;
    far_end.attach(wire());
    if (c.offers) peer.start();
    int64_t start = machine.now_seconds();
    transfer_outcome_begin();
    int16_t r = zmodem_send_begin(false);
    if (r == XFER_DONE) r = zmodem_send_file("f.bin", -1, -1);
    EXPECT_EQ(r, XFER_TIMEOUT);
    EXPECT_EQ(transfer_outcome.reason, c.gone ? REASON_LINE_LOST : REASON_TIMEOUT);
    int64_t took = machine.now_seconds() - start;
    if (c.gone) {
      EXPECT_EQ(took, 0);
    } else {
      EXPECT_LE(took, ZMODEM_SILENCE);
      // Asked again every ZMODEM_RETRY seconds.
      std::string again = c.offers ? zwire::binary_header(ZFILE, zwire::flags(ZCBIN), true)
                                   : zwire::hex_header(ZRQINIT, 0);
      size_t first = far_end.heard.find(again);
      size_t second = far_end.heard.find(again, first + 1);
      ASSERT_NE(second, std::string::npos);
      EXPECT_EQ(far_end.heard_at[second] - far_end.heard_at[first], ZMODEM_RETRY);
    }
    // What goes to a line that is gone reaches nobody.
    EXPECT_EQ(far_end.heard.ends_with(cancel_sequence()), !c.gone);
    far_end.detach();
    wire().gone = false;
    wire().come_back();
    wire().to_program.clear();
  }
}

TEST_F(ZmodemSendTest, EscWhileTheDataStreamsStopsWithTheCancel) {
  make("big.bin", pattern(200000));
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  ASSERT_EQ(zmodem_send_begin(false), XFER_DONE);
  machine.type("\x1b");
  transfer_outcome_begin();
  EXPECT_EQ(zmodem_send_file("big.bin", -1, -1), XFER_ABORTED);
  EXPECT_EQ(transfer_outcome.reason, REASON_ESC);
  EXPECT_TRUE(peer.heard.ends_with(cancel_sequence()));
  EXPECT_TRUE(peer.files.empty());
}

TEST_F(ZmodemSendTest, AFileThatCannotBeReadLeavesTheSessionOpen) {
  make("b.bin", "second");
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  ASSERT_EQ(zmodem_send_begin(false), XFER_DONE);
  transfer_outcome_begin();
  EXPECT_EQ(zmodem_send_file("missing.bin", 2, -1), ZMODEM_UNREADABLE);
  EXPECT_EQ(transfer_outcome.reason, REASON_CANNOT_OPEN);
  EXPECT_EQ(zmodem_send_file("b.bin", 1, -1), 0);
  EXPECT_EQ(zmodem_send_end(), XFER_DONE);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data, "second");
}

}  // namespace
