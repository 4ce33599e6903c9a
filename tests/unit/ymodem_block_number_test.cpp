// The YMODEM receiver and block numbers the CRC does not protect.
#include <string>

#include "transfer/ymodem.h"
#include "transfer_test_support.h"
#include "ymodem_test_support.h"

namespace {

using namespace ytest;

class YmodemBlockNumberTest : public YmodemReceiverTest {};

TEST_F(YmodemBlockNumberTest, ABadNumberIsRefusedAndALostBlockFailsTheTransfer) {
  std::string file = pattern(3500);
  struct Case {
    const char* what;
    std::function<std::string(size_t, int, const std::string&)> shape;
    int16_t result;
    std::string heard_in_data;  // after 'C' ACK 'C'
  } cases[] = {
      // Taken as block 3, the real block 3 would then pass for a repeat and be lost.
      {"a number that disagrees with its complement",
       [](size_t i, int a, const std::string& p) {
         std::string q = p;
         if (i == 1 && a == 0) q[1] = static_cast<char>(q[1] ^ 1);
         return q;
       },
       XFER_DONE, std::string{ACK, NAK} + std::string(7, ACK)},
      {"a block skipped",
       [](size_t i, int, const std::string& p) {
         return i == 1 ? block(STX, 3, std::string(1024, 'x')) : p;
       },
       XFER_FAILED, std::string(1, ACK) + CANCEL},
      {"a block from before the last",
       [](size_t i, int, const std::string& p) {
         return i == 2 ? block(STX, 1, std::string(1024, 'x')) : p;
       },
       XFER_FAILED, std::string(2, ACK) + CANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SenderPeer peer(header_block(std::string("in.bin") + '\0' + "3500"), data_blocks(file));
    peer.shape = c.shape;
    peer.attach(wire());
    EXPECT_EQ(receive_into("in.bin"), c.result);
    EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C'} + c.heard_in_data));
    if (c.result == XFER_DONE) {
      EXPECT_EQ(contents("in.bin"), file);
    }
    peer.detach();
    line_drain();
  }
}

TEST_F(YmodemBlockNumberTest, ControlBytesInsideAHitBlockAreData) {
  // The first byte of block 3 is hit on the way: its number, complement and data follow as
  // bytes that start no packet. A data byte 04h must not pass for the end of the file, nor lone
  // 18h bytes for CAN packets (two would cancel).
  struct Case {
    const char* what;
    std::string unit;
  } cases[] = {{"EOT", "\x04"}, {"CAN", "\x18x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file;
    while (file.size() < 3500) file += c.unit;
    file.resize(3500);
    SenderPeer peer(header_block(std::string("hit.bin") + '\0' + "3500"), data_blocks(file));
    peer.shape = [](size_t i, int a, const std::string& p) {
      std::string q = p;
      if (i == 2 && a == 0) q[0] = static_cast<char>(q[0] ^ 0x04);
      return q;
    };
    peer.attach(wire());
    EXPECT_EQ(receive_into("hit.bin"), XFER_DONE);
    EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C', ACK, ACK, NAK} + std::string(6, ACK)));
    EXPECT_EQ(contents("hit.bin"), file);
    peer.detach();
    line_drain();
  }
}

TEST_F(YmodemBlockNumberTest, AfterAHitBlockTheAnswerComesAfterAShortQuiet) {
  // The sender has sent all of a damaged block and waits: a NAK after a second of quiet, not
  // after the full silence. The quiet after the block is not one of the ten silences.
  auto hit_first_byte = [](size_t i, int a, const std::string& p) {
    std::string q = p;
    if (i == 2 && a == 0) q[0] = static_cast<char>(q[0] ^ 0x04);
    return q;
  };
  auto hit_data = [](size_t i, int a, const std::string& p) {
    std::string q = p;
    if (i == 2 && a == 0) q[500] = static_cast<char>(q[500] ^ 0x10);
    return q;
  };
  struct Case {
    const char* what;
    std::function<std::string(size_t, int, const std::string&)> shape;
    std::set<size_t> lose_nak_of;
    int16_t result;
    std::string heard_in_data;  // after 'C' ACK 'C'
    int64_t seconds;
  } cases[] = {
      {"its first byte hit",
       hit_first_byte,
       {},
       XFER_DONE,
       std::string{ACK, ACK, NAK} + std::string(6, ACK),
       2},
      {"its NAK lost on the way",
       hit_data,
       {2},
       XFER_DONE,
       std::string{ACK, ACK, NAK, NAK} + std::string(6, ACK),
       2},
      {"the line dead after it",
       [](size_t i, int a, const std::string& p) {
         return i != 2 ? p : a == 0 ? p.substr(0, 200) + std::string(829, 'x') : std::string();
       },
       {},
       XFER_TIMEOUT,
       std::string{ACK, ACK, NAK, NAK} + std::string(9, NAK) + CANCEL,
       102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = pattern(3500);
    SenderPeer peer(header_block(std::string("hit.bin") + '\0' + "3500"), data_blocks(file));
    peer.shape = c.shape;
    peer.lose_nak_of = c.lose_nak_of;
    peer.attach(wire());
    int64_t start = machine.now_seconds();
    EXPECT_EQ(receive_into("hit.bin"), c.result);
    EXPECT_EQ(machine.now_seconds() - start, c.seconds);
    EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C'} + c.heard_in_data));
    if (c.result == XFER_DONE) {
      EXPECT_EQ(contents("hit.bin"), file);
    }
    peer.detach();
    line_drain();
  }
}

TEST_F(YmodemBlockNumberTest, PacketStartsInsideAHitBlockAreNotAnswered) {
  // Block 3's first byte is hit; its data holds bytes 01h, each of which opens a 133-byte
  // packet that fails its check. Answering those with NAK would have the sender send block 3
  // again into the rest of the damaged one, again and again until it gave up.
  std::string file = pattern(3500);
  for (size_t at : {2048u + 10, 2048u + 200, 2048u + 400, 2048u + 600}) file[at] = 0x01;
  SenderPeer peer(header_block(std::string("hit.bin") + '\0' + "3500"), data_blocks(file));
  peer.shape = [](size_t i, int a, const std::string& p) {
    std::string q = p;
    if (i == 2 && a == 0) q[0] = static_cast<char>(q[0] ^ 0x04);
    return q;
  };
  peer.gives_up = true;
  peer.attach(wire());
  int64_t start = machine.now_seconds();
  EXPECT_EQ(receive_into("hit.bin"), XFER_DONE);
  EXPECT_EQ(machine.now_seconds() - start, 2);
  EXPECT_EQ(peer.heard, (std::string{'C', ACK, 'C', ACK, ACK, NAK} + std::string(6, ACK)));
  EXPECT_EQ(contents("hit.bin"), file);
}

}  // namespace
