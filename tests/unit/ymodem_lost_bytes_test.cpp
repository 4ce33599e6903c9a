// The YMODEM receiver on a line that loses bytes: a block cut short is answered after the
// short quiet that follows a damaged block, not after the full silence.
#include <string>

#include "transfer/ymodem.h"
#include "transfer_test_support.h"
#include "ymodem_test_support.h"

namespace {

using namespace ytest;

class YmodemLostBytesTest : public YmodemReceiverTest {};

constexpr int HEADER = -1;
constexpr int OUR_ACK = 100000;  // in place of a position: the block's ACK is lost instead

// The packet without the byte at `at` (counted from the end when negative).
std::string without_byte(const std::string& p, int at) {
  std::string q = p;
  q.erase(at >= 0 ? static_cast<size_t>(at) : q.size() - static_cast<size_t>(-at), 1);
  return q;
}

TEST_F(YmodemLostBytesTest, ABlockCutShortCostsTheShortQuiet) {
  // 3500 bytes: three long blocks, then four short ones; index 1 is block number 2.
  const std::string rest(7, ACK);  // the blocks after the one cut short, and the EOT
  struct Case {
    const char* what;
    int block;          // index of the data block, or HEADER
    int at;             // the byte lost, or OUR_ACK
    int times;          // tries of the block that lose it
    std::string heard;  // after the first 'C'
    int64_t seconds;
  } cases[] = {
      {"a data byte lost", 1, 500, 1, std::string{ACK, 'C', ACK, NAK} + rest, 2},
      {"the CRC's last byte lost", 1, -1, 1, std::string{ACK, 'C', ACK, NAK} + rest, 2},
      // Its number 03h starts no packet: the rest is read away as the rest of a hit block.
      {"the first byte lost", 2, 0, 1, std::string{ACK, 'C', ACK, ACK, NAK} + std::string(6, ACK),
       2},
      {"a short block's byte lost", 4, 60, 1,
       std::string{ACK, 'C'} + std::string(4, ACK) + NAK + std::string(4, ACK), 2},
      {"the block sent again cut short too", 1, 700, 2, std::string{ACK, 'C', ACK, NAK, NAK} + rest,
       4},
      {"the header cut short", HEADER, 40, 1, std::string{NAK, ACK, 'C'} + std::string(8, ACK), 2},
      // Nothing tells an answer lost on the way from a sender that pauses: the full silence.
      {"our ACK lost on the way", 1, OUR_ACK, 1, std::string{ACK, 'C', ACK, ACK, NAK} + rest, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = pattern(3500);
    SenderPeer peer(header_block(std::string("cut.bin") + '\0' + "3500"), data_blocks(file));
    if (c.at == OUR_ACK) {
      peer.drop_ack_of = {static_cast<size_t>(c.block)};
    } else if (c.block == HEADER) {
      peer.shape_header = [&](int attempt, const std::string& p) {
        return attempt < c.times ? without_byte(p, c.at) : p;
      };
    } else {
      peer.shape = [&](size_t i, int attempt, const std::string& p) {
        return i == static_cast<size_t>(c.block) && attempt < c.times ? without_byte(p, c.at) : p;
      };
    }
    peer.attach(wire());
    int64_t start = machine.now_seconds();
    EXPECT_EQ(receive_into("cut.bin"), XFER_DONE);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    EXPECT_EQ(peer.heard, 'C' + c.heard);
    EXPECT_EQ(contents("cut.bin"), file);
    peer.detach();
    line_drain();
  }
}

TEST_F(YmodemLostBytesTest, TheRestOfABlockAfterAPauseIsNoEndOfFile) {
  // The sender pauses three seconds in block 2, right before a data byte 04h; the short quiet
  // has refused the block by then. The rest must be read away, not taken for EOT.
  std::string file = pattern(3500);
  const size_t at = 300;
  file[1024 + at] = 0x04;
  SenderPeer peer(header_block(std::string("pause.bin") + '\0' + "3500"), data_blocks(file));
  peer.shape = [&](size_t i, int attempt, const std::string& p) {
    if (i != 1 || attempt > 0) return p;
    peer.send_at(peer.now() + 3, p.substr(3 + at));
    return p.substr(0, 3 + at);
  };
  peer.lose_nak_of = {1};  // heard while still sending: the block goes again at the next one
  peer.attach(wire());
  int64_t start = machine.now_seconds();
  EXPECT_EQ(receive_into("pause.bin"), XFER_DONE);
  EXPECT_EQ(machine.now_seconds() - start, 5);
  EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C', ACK, NAK, NAK} + std::string(7, ACK)));
  EXPECT_EQ(contents("pause.bin"), file);
}

}  // namespace
