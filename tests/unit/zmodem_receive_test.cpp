// The ZMODEM receiver on the fake machine, against a simulated sz: the exchange, the three
// ways of pacing, escaping, recovery from damage (one request, at once), the quiet line and
// the silent one, cancels and ESC.
#include <cstdio>
#include <string>
#include <vector>

#include "line/receive_step.h"
#include "transfer/zmodem.h"
#include "transfer_test_support.h"
#include "zmodem_peer.h"

namespace {

using namespace ztest;
using File = SenderPeer::File;

class ZmodemReceiveTest : public TransferTest {
 protected:
  ZmodemReceiveTest() { zmodem_receive_begin(); }

  // What the starter does: each file offered is written under its name, from the start.
  // The last result (ZMODEM_BATCH_END when the batch ended).
  int16_t receive_all() {
    for (;;) {
      int16_t r = zmodem_receive_header();
      if (r != XFER_DONE) return r;
      std::string name = transfer_state.file_info.name;
      std::FILE* f = std::fopen(name.c_str(), "wb");
      EXPECT_NE(f, nullptr);
      r = zmodem_receive_file(f, 0);
      std::fclose(f);
      if (r != XFER_DONE) return r;
    }
  }
  // The program's ZRPOS headers after its offer, as the sender heard them.
  static std::vector<uint32_t> requests_after_start(const SenderPeer& peer) {
    return std::vector<uint32_t>(peer.asked.begin() + 1, peer.asked.end());
  }
};

TEST_F(ZmodemReceiveTest, ABatchArrivesWholeInEveryPace) {
  struct Case {
    const char* name;
    bool crc32, escape_controls;
    char end;
  } cases[] = {
      {"streamed, CRC-32", true, false, zwire::ZCRCG},
      {"streamed, CRC-16 (sz -o)", false, false, zwire::ZCRCG},
      {"every control escaped (sz -e)", true, true, zwire::ZCRCG},
      {"a window acknowledged on the way (sz -w)", true, false, zwire::ZCRCQ},
      {"a window acknowledged at its end", false, true, zwire::ZCRCW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zmodem_receive_begin();
    std::vector<File> files = {
        {"one.bin", pattern(5000)}, {"two.txt", "@\r\n\x18\x11 text"}, {"empty", ""}};
    SenderPeer peer(files);
    peer.crc32 = c.crc32;
    peer.escape_controls = c.escape_controls;
    peer.end = c.end;
    peer.attach(wire());
    EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
    EXPECT_TRUE(peer.finished);
    for (const File& f : files) EXPECT_EQ(contents(f.name), f.data) << f.name;
    // One request for each file, from its start; a ZACK for each subpacket that asks.
    EXPECT_EQ(peer.asked, (std::vector<uint32_t>{0, 0, 0}));
    size_t asking = c.end == zwire::ZCRCG ? 0 : 4;  // one.bin: four of its five subpackets
    EXPECT_EQ(peer.acks.size(), asking + (c.escape_controls ? 1 : 0));
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
}

TEST_F(ZmodemReceiveTest, TheOfferStreamsWithCrc32AndTheFileSaysWhatItIs) {
  File f{"dir/sub/report.txt", "abc", "3 14371234567 100644 0 3 9000"};
  SenderPeer peer({f});
  peer.attach(wire());
  EXPECT_EQ(zmodem_receive_header(), XFER_DONE);
  // Full duplex, overlapped I/O and CRC-32, no buffer: a stream.
  EXPECT_EQ(peer.heard.substr(0, 21), zwire::hex_header(ZRINIT, zwire::flags(0x23)));
  const TransferFileInfo& info = transfer_state.file_info;
  EXPECT_STREQ(info.name, "report.txt");
  EXPECT_EQ(info.length, 3u);
  EXPECT_EQ(info.mtime, 014371234567u);
  EXPECT_EQ(zmodem_offer.files_left, 3);
  EXPECT_EQ(zmodem_offer.number, 1u);
  EXPECT_EQ(zmodem_offer.conversion, ZCBIN);
}

// A damaged subpacket is asked for again at once from the last good byte: one request, no
// wait, whatever the damage.
TEST_F(ZmodemReceiveTest, DamageCostsOneRequestAndNoWait) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
  } cases[] = {
      {"a flipped data byte", [](std::string s) { return s[10] ^= 0x20, s; }},
      {"a flipped CRC byte", [](std::string s) { return s[s.size() - 1] ^= 0x01, s; }},
      {"a lost data byte", [](std::string s) { return s.erase(20, 1); }},
      {"a lost frame end", [](std::string s) { return s.erase(s.rfind("\x18i"), 1); }},
      {"a byte that is none of ZDLE's", [](std::string s) { return s.insert(5, "\x18\x01"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zmodem_receive_begin();
    std::string data = pattern(10000);
    SenderPeer peer({{"f.bin", data}});
    peer.shape = [&](uint32_t at, int attempt, const std::string& bytes) {
      return at == 3072 && attempt == 0 ? c.damage(bytes) : bytes;
    };
    peer.attach(wire());
    EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
    EXPECT_EQ(contents("f.bin"), data);
    EXPECT_EQ(requests_after_start(peer), std::vector<uint32_t>{3072});
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
}

// The header of the sender's answer to a request damaged: its end of file, at a place before
// ours, says the answer went by, and the request goes again at once.
// The same when the answer ends in ZCRCW and its sender waits: the line falls quiet.
TEST_F(ZmodemReceiveTest, AnAnswerWhoseHeaderWasDamagedIsAskedAgainAtItsEnd) {
  for (char end : {zwire::ZCRCG, zwire::ZCRCW}) {
    SCOPED_TRACE(end == zwire::ZCRCG ? "streamed" : "each subpacket acknowledged");
    zmodem_receive_begin();
    std::string data = pattern(10000);
    SenderPeer peer({{"f.bin", data}});
    peer.end = end;
    peer.shape = [&](uint32_t at, int attempt, const std::string& bytes) {
      return at == 3072 && attempt == 0 ? bytes.substr(0, 10) + "x" + bytes.substr(11) : bytes;
    };
    peer.damaged_header_run = 1 + (end == zwire::ZCRCW ? 3 : 0);
    peer.attach(wire());
    int64_t start_ms = machine.now_ms();
    EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
    EXPECT_EQ(contents("f.bin"), data);
    EXPECT_EQ(requests_after_start(peer), (std::vector<uint32_t>{3072, 3072}));
    EXPECT_LT(machine.now_ms() - start_ms, 1000);
    peer.detach();
    std::filesystem::remove("f.bin");
  }
}

// A request of ours that the sender could not make out (it says ZNAK) goes again at once.
TEST_F(ZmodemReceiveTest, ARequestTheSenderCouldNotReadGoesAgainAtOnce) {
  zmodem_receive_begin();
  std::string data = pattern(10000);
  SenderPeer peer({{"f.bin", data}});
  peer.shape = [&](uint32_t at, int attempt, const std::string& bytes) {
    if (at == 3072 && attempt == 0) peer.garbled_requests = 1;
    return at == 3072 && attempt == 0 ? bytes.substr(0, 10) + "x" + bytes.substr(11) : bytes;
  };
  peer.attach(wire());
  EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("f.bin"), data);
  EXPECT_EQ(requests_after_start(peer), std::vector<uint32_t>{3072});
  EXPECT_EQ(elapsed(), 0);
}

// The sender's answer to a request damaged too (lrzsz answers with one subpacket that waits
// for ZACK): it heard the request, so the next goes at once, not after the quiet.
TEST_F(ZmodemReceiveTest, DamageInTheAnswerToARequestIsAskedAgainAtOnce) {
  std::string data = pattern(10000);
  SenderPeer peer({File("f.bin", data)});
  peer.shape = [](uint32_t at, int attempt, std::string bytes) {
    if (at == 3072 && attempt < 2) bytes[10] ^= 0x20;
    return bytes;
  };
  peer.attach(wire());
  EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("f.bin"), data);
  EXPECT_EQ(requests_after_start(peer), (std::vector<uint32_t>{3072, 3072}));
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(ZmodemReceiveTest, AQuietLineIsAskedAgainAfterTheShortQuiet) {
  std::string data = pattern(5000);
  SenderPeer peer({{"f.bin", data}});
  // The first run breaks off after two subpackets, as if the rest were lost.
  peer.stop_after = 2;
  peer.attach(wire());
  EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("f.bin"), data);
  ASSERT_EQ(peer.asked, (std::vector<uint32_t>{0, 2048}));
  EXPECT_GE(peer.asked_when[1] - peer.asked_when[0], 1);
  EXPECT_LE(peer.asked_when[1] - peer.asked_when[0], ZMODEM_QUIET);
}

TEST_F(ZmodemReceiveTest, PositionsThatDoNotFitAreAskedAgain) {
  std::string data = pattern(4096);
  std::string d = data;
  auto bin = [](uint8_t type, uint32_t four) { return zwire::binary_header(type, four, true); };
  auto sub = [](const std::string& s, char end) { return zwire::subpacket(s, end, true); };
  ScriptedPeer peer({
      {"", bin(ZFILE, zwire::flags(1)) + sub(std::string("f.bin\0"
                                                         "4096\0",
                                                         11),
                                             'k')},
      // A frame from beyond the position: asked again once the line is quiet.
      {zwire::hex_header(ZRPOS, 0), bin(ZDATA, 1024) + sub(d.substr(1024, 1024), 'i')},
      // From the start, two subpackets, then an end of file that is wrong: asked at once.
      {zwire::hex_header(ZRPOS, 0),
       bin(ZDATA, 0) + sub(d.substr(0, 2048), 'i') + sub("", 'h') + bin(ZEOF, 4096)},
      // Again from before the position: the part already taken is not written twice.
      {zwire::hex_header(ZRPOS, 2048),
       bin(ZDATA, 1024) + sub(d.substr(1024), 'h') + bin(ZEOF, 4096)},
  });
  peer.attach(wire());
  ASSERT_EQ(zmodem_receive_header(), XFER_DONE);
  std::FILE* f = std::fopen("f.bin", "wb");
  EXPECT_EQ(zmodem_receive_file(f, 0), XFER_DONE);
  std::fclose(f);
  EXPECT_EQ(peer.steps_done(), 4u);
  EXPECT_EQ(contents("f.bin"), data);
  EXPECT_LE(elapsed(), ZMODEM_QUIET);
}

TEST_F(ZmodemReceiveTest, ASubpacketThatNeverEndsIsRefusedAtTheCap) {
  std::string data = pattern(3000);
  SenderPeer peer({{"f.bin", data}});
  peer.shape = [](uint32_t at, int attempt, const std::string& bytes) {
    // The first run goes on and on without an end.
    return attempt == 0 && at == 0 ? std::string(100000, 'x') : bytes;
  };
  peer.attach(wire());
  EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("f.bin"), data);
  EXPECT_EQ(requests_after_start(peer), std::vector<uint32_t>{0});
}

// The sender's CRC of the part a file already has (for a resume).
TEST_F(ZmodemReceiveTest, TheSendersCrcOfAPart) {
  std::string data = pattern(5000);
  SenderPeer peer({{"f.bin", data}});
  peer.attach(wire());
  ASSERT_EQ(zmodem_receive_header(), XFER_DONE);
  uint32_t crc = 0;
  EXPECT_EQ(zmodem_file_crc(1234, &crc), XFER_DONE);
  EXPECT_EQ(crc, zwire::crc32(data.substr(0, 1234)));
  EXPECT_EQ(peer.crc_asked, std::vector<uint32_t>{1234});
  std::FILE* f = std::fopen("f.bin", "wb");
  EXPECT_EQ(zmodem_receive_file(f, 0), XFER_DONE);
  std::fclose(f);
  EXPECT_EQ(contents("f.bin"), data);
}

// A sender that stops answering: offers again every ZMODEM_RETRY seconds, and gives up with
// the cancel sequence within ZMODEM_SILENCE; on a line that is gone, at once.
TEST_F(ZmodemReceiveTest, ASilentSenderEndsTheSessionInTime) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone);
    zmodem_receive_begin();
    SimPeer silent;
    silent.attach(wire());
    if (gone) wire().hang_up(true, "the command ended");
    int64_t start = machine.now_seconds();
    transfer_outcome_begin();
    EXPECT_EQ(zmodem_receive_header(), XFER_TIMEOUT);
    EXPECT_EQ(transfer_outcome.reason, gone ? REASON_LINE_LOST : REASON_TIMEOUT);
    int64_t took = machine.now_seconds() - start;
    if (gone) {
      EXPECT_EQ(took, 0);
    } else {
      EXPECT_LE(took, ZMODEM_SILENCE);
      std::string offer = zwire::hex_header(ZRINIT, zwire::flags(0x23));
      EXPECT_EQ(silent.heard.substr(0, offer.size() * 2), offer + offer);
      EXPECT_EQ(silent.heard_at[offer.size()] - start, ZMODEM_RETRY);
      EXPECT_EQ(silent.heard.substr(silent.heard.size() - 16), cancel_sequence());
    }
    silent.detach();
    wire().gone = false;
    wire().come_back();
  }
}

TEST_F(ZmodemReceiveTest, ASenderSilentInTheDataIsGivenUpWithinTheLimit) {
  SenderPeer peer({{"f.bin", pattern(5000)}});
  peer.stop_after = 1;
  peer.runs = 1;
  peer.attach(wire());
  ASSERT_EQ(zmodem_receive_header(), XFER_DONE);
  std::FILE* f = std::fopen("f.bin", "wb");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(zmodem_receive_file(f, 0), XFER_TIMEOUT);
  std::fclose(f);
  EXPECT_LE(machine.now_seconds() - start, ZMODEM_SILENCE);
  EXPECT_EQ(peer.heard.substr(peer.heard.size() - 16), cancel_sequence());
}

TEST_F(ZmodemReceiveTest, ACancelAndEscEndTheSession) {
  for (bool esc : {false, true}) {
    SCOPED_TRACE(esc);
    wire().to_program.clear();
    zmodem_receive_begin();
    transfer_begin();
    transfer_outcome_begin();
    SenderPeer peer({{"f.bin", pattern(5000)}});
    peer.stop_after = 1;
    peer.attach(wire());
    ASSERT_EQ(zmodem_receive_header(), XFER_DONE);
    if (esc) {
      machine.type("\x1b");
    } else {
      peer.send(std::string(5, '\x18'));
    }
    std::FILE* f = std::fopen("f.bin", "wb");
    EXPECT_EQ(zmodem_receive_file(f, 0), esc ? XFER_ABORTED : XFER_FAILED);
    std::fclose(f);
    EXPECT_EQ(transfer_outcome.reason, esc ? REASON_ESC : REASON_PEER_CANCELLED);
    // Only this side's stop sends the cancel.
    EXPECT_EQ(peer.heard.ends_with(cancel_sequence()), esc);
    EXPECT_EQ(elapsed(), 0);
    peer.detach();
  }
}

// After the batch the sender's "OO" is read away, and what its host sends next (its prompt) is
// the session's, also from a sender that ends without "OO".
TEST_F(ZmodemReceiveTest, TheEndOfTheBatchLeavesTheHostsTextToTheSession) {
  for (const char* after : {"OO$ ", "$ "}) {
    SCOPED_TRACE(after);
    zmodem_receive_begin();
    SenderPeer peer({File("f.bin", "x")});
    peer.over_and_out = after;
    peer.attach(wire());
    EXPECT_EQ(receive_all(), ZMODEM_BATCH_END);
    std::string shown;
    for (uint8_t b; session_receive_step(&b) != 0;) shown += static_cast<char>(b);
    EXPECT_EQ(shown, "$ ");
    peer.detach();
  }
}

}  // namespace
