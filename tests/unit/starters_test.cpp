#include "shell/menus/starters.h"

#include <string>
#include <vector>

#include "tadro_peer.h"

using namespace std::string_literals;

namespace {

uint16_t crc16_xmodem(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char b : data) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

std::string ymodem_block(uint8_t number, std::string data) {
  data.resize(128, number == 0 ? '\0' : '\x1a');
  uint16_t crc = crc16_xmodem(data);
  return "\x01"s + static_cast<char>(number) + static_cast<char>(255 - number) + data +
         static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
}

// A YMODEM sender of one file in 128-byte blocks, answering 'C' and ACK.
struct YmodemSenderPeer {
  enum State { WAIT_C0, WAIT_ACK0, WAIT_C1, WAIT_ACK, WAIT_EOT_ACK, DONE };
  std::string header;  // block 0's text: name, NUL, length, mtime
  std::string data;
  State state = WAIT_C0;
  size_t sent_blocks = 0;
  int cancels = 0;

  void attach(MemoryLine& line) {
    line.on_sent = [this](MemoryLine& l, const std::string& run) {
      for (char c : run) take(l, static_cast<uint8_t>(c));
    };
  }
  void take(MemoryLine& l, uint8_t c) {
    if (c == 0x18) ++cancels;
    switch (state) {
      case WAIT_C0:
        if (c == 'C') {
          l.feed(ymodem_block(0, header));
          state = WAIT_ACK0;
        }
        return;
      case WAIT_ACK0:
        if (c == 0x06) state = WAIT_C1;
        return;
      case WAIT_C1:
        if (c == 'C') next_block(l);
        return;
      case WAIT_ACK:
        if (c == 0x06) next_block(l);
        return;
      case WAIT_EOT_ACK:
        if (c == 0x06) state = DONE;
        return;
      case DONE:
        return;
    }
  }
  void next_block(MemoryLine& l) {
    if (sent_blocks * 128 < data.size()) {
      l.feed(
          ymodem_block(static_cast<uint8_t>(sent_blocks + 1), data.substr(sent_blocks * 128, 128)));
      ++sent_blocks;
      state = WAIT_ACK;
    } else {
      l.feed("\x04");
      state = WAIT_EOT_ACK;
    }
  }
};

std::string info_line(const std::string& name, unsigned long size, const std::string& date,
                      const std::string& time) {
  return "\x1b[0;33mFile \x1b[0m" + name + "  \x1b[0;33mSize \x1b[0m" + std::to_string(size) +
         "  \x1b[0;33mDate \x1b[0m" + date + "  \x1b[0;33mTime \x1b[0m" + time + "\n";
}

bool same_time(const DosTime& t, int year, int month, int day, int hour, int minute, int second) {
  return t.year == year && t.month == month && t.day == day && t.hour == hour &&
         t.minute == minute && t.second == second;
}

class StarterTest : public LineTest {
 protected:
  bool starts_with(const std::string& prefix) { return machine.output().rfind(prefix, 0) == 0; }
  bool ends_with(const std::string& suffix) {
    std::string out = machine.output();
    return out.size() >= suffix.size() && out.substr(out.size() - suffix.size()) == suffix;
  }
};

// ---- TADRO ----

TEST_F(StarterTest, TadroSendShowsTheFileThenRunsWithTheCursorHidden) {
  TadroReceiverPeer peer;
  peer.attach(wire());
  make_file("S.TXT", "send me", 1995, 6, 15, 13, 45, 30);
  transfer_state.transfer_status = TRANSFER_ABORT_BIT;  // left from an earlier transfer
  wire().feed("M");
  EXPECT_EQ(start_tadro_send("S.TXT", 0), 0);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0], "send me");
  EXPECT_TRUE(starts_with(info_line("S.TXT", 7, "1995/ 6/15", "13:45.30") + "\x1b[>5h"));
  EXPECT_TRUE(ends_with("\x1b[>5l"));
}

TEST_F(StarterTest, SendStartersWithoutAFileDoNothing) {
  for (auto start : {+[](const char* n) { return start_tadro_send(n, 0); }, &start_xmodem_send,
                     &start_ymodem_send, &start_xmodem_receive}) {
    const char* missing = start == &start_xmodem_receive ? nullptr : "MISSING";
    EXPECT_EQ(start(missing), -1);
    EXPECT_EQ(start(nullptr), -1);
  }
  machine.pump_devices();
  EXPECT_EQ(machine.output(), "");
  EXPECT_EQ(wire().sent, "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StarterTest, TadroBatchLandsInTheReceiveDirectoryStampedFromTheHeaders) {
  fs::create_directory("in");
  TadroSenderPeer peer;
  peer.attach(wire());
  peer.files = {{"ONE.TXT 5 1995/6/15 13:45:30", "first"},
                {"TWO.BIN 300 2001/12/31 23:59:58", std::string(300, 'b')}};
  transfer_state.transfer_status = TRANSFER_ABORT_BIT;
  EXPECT_EQ(start_tadro_receive("in/"), 0);
  EXPECT_EQ(contents("in/ONE.TXT"), "first");
  EXPECT_EQ(contents("in/TWO.BIN"), std::string(300, 'b'));
  EXPECT_TRUE(same_time(local_mtime("in/ONE.TXT"), 1995, 6, 15, 13, 45, 30));
  EXPECT_TRUE(same_time(local_mtime("in/TWO.BIN"), 2001, 12, 31, 23, 59, 58));
  EXPECT_TRUE(starts_with("\x1b[>5h" + info_line("ONE.TXT", 5, "1995/ 6/15", "13:45.30")));
  EXPECT_NE(machine.output().find(info_line("TWO.BIN", 300, "2001/12/31", "23:59.58")),
            std::string::npos);
  EXPECT_TRUE(ends_with("\x1b[>5l"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(StarterTest, TadroPrefixIsJoinedWithoutASeparator) {
  TadroSenderPeer peer;
  peer.attach(wire());
  peer.files = {{"A.B 1 1996/1/2 3:4:6", "a"}};
  EXPECT_EQ(start_tadro_receive("in"), 0);
  EXPECT_EQ(contents("inA.B"), "a");
}

TEST_F(StarterTest, TadroNameClimbingOutLandsInTheReceiveDirectory) {
  fs::create_directory("in");
  fs::current_path("in");
  TadroSenderPeer peer;
  peer.attach(wire());
  peer.files = {{"..\\X.TXT 3 1996/1/2 3:4:6", "xxx"}, {"../Y.TXT 3 1996/1/2 3:4:6", "yyy"}};
  EXPECT_EQ(start_tadro_receive(""), 0);
  EXPECT_EQ(contents("X.TXT"), "xxx");
  EXPECT_EQ(contents("Y.TXT"), "yyy");
  EXPECT_FALSE(fs::exists("../X.TXT"));
  EXPECT_FALSE(fs::exists("../Y.TXT"));
}

TEST_F(StarterTest, TadroFileThatCannotBeMadeIsRefusedAndTheBatchGoesOn) {
  fs::create_directory("in");
  struct {
    const char* prefix;
    const char* header;
  } cases[] = {
      {"in/", " 3 1996/1/2 3:4:6"},          {"in/", ". 3 1996/1/2 3:4:6"},
      {"in/", ".. 3 1996/1/2 3:4:6"},        {"in/", "sub/ 3 1996/1/2 3:4:6"},
      {"nodir/", "OK.TXT 3 1996/1/2 3:4:6"},
  };
  for (auto& c : cases) {
    TadroSenderPeer peer;
    peer.attach(wire());
    peer.files = {{c.header, "bad"}, {"OK.TXT 2 1996/1/2 3:4:6", "ok"}};
    wire().sent.clear();
    EXPECT_EQ(start_tadro_receive(c.prefix), 0) << c.header;
    EXPECT_EQ(peer.refusals, c.prefix == "nodir/"s ? 2 : 1) << c.header;
    EXPECT_EQ(wire().sent.find("A"), 1u) << c.header;  // the offer, then the refusal
    if (c.prefix == "in/"s) {
      EXPECT_EQ(contents("in/OK.TXT"), "ok") << c.header;
      fs::remove("in/OK.TXT");
    }
    EXPECT_TRUE(fs::is_empty("in")) << c.header;
  }
}

TEST_F(StarterTest, TadroPathTooLongForTheBufferIsRefusedNotCut) {
  TadroSenderPeer peer;
  peer.attach(wire());
  peer.files = {{"NAME.TXT 2 1996/1/2 3:4:6", "ok"}};
  std::string prefix(sizeof received_path - 4, 'p');
  EXPECT_EQ(start_tadro_receive(prefix.c_str()), 0);
  EXPECT_EQ(peer.refusals, 1);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StarterTest, TadroEscKeepsThePartialFileAsPartUnstamped) {
  TadroSenderPeer peer;
  peer.attach(wire());
  peer.files = {{"P.BIN 3000 1995/6/15 13:45:30", std::string(3000, 'p')}};
  auto take = wire().on_sent;
  bool typed = false;
  wire().on_sent = [&](MemoryLine& l, const std::string& run) {
    take(l, run);
    if (peer.state == TadroSenderPeer::WAIT_END && !typed) {
      typed = true;
      machine.type("\x1b");
    }
  };
  EXPECT_EQ(start_tadro_receive(""), XFER_ABORTED);
  EXPECT_FALSE(fs::exists("P.BIN"));
  EXPECT_EQ(contents("P.BIN.part"), std::string(1025, 'p'));
  EXPECT_FALSE(same_time(local_mtime("P.BIN.part"), 1995, 6, 15, 13, 45, 30));
  EXPECT_EQ(peer.ends, 0);
}

TEST_F(StarterTest, TadroEmptyFileIsMadeAndStamped) {
  TadroSenderPeer peer;
  peer.attach(wire());
  peer.files = {{"Z.TXT 0 1996/1/2 3:4:6", ""}};
  EXPECT_EQ(start_tadro_receive(""), 0);
  EXPECT_TRUE(fs::exists("Z.TXT"));
  EXPECT_EQ(fs::file_size("Z.TXT"), 0u);
  EXPECT_TRUE(same_time(local_mtime("Z.TXT"), 1996, 1, 2, 3, 4, 6));
}

// ---- YMODEM ----

TEST_F(StarterTest, YmodemReceiveShowsCreatesAndStampsTheFile) {
  YmodemSenderPeer peer;
  peer.attach(wire());
  peer.header =
      "Y.BIN\0"
      "200 7033241600"s;  // 946684800 in octal
  std::string data(200, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  peer.data = data;
  transfer_state.transfer_status = TRANSFER_ABORT_BIT;
  EXPECT_EQ(start_ymodem_receive(""), XFER_DONE);
  EXPECT_EQ(contents("Y.BIN"), data);  // the padding of the last block is cut off
  EXPECT_TRUE(same_time(local_mtime("Y.BIN"), 2000, 1, 1, 9, 0, 0));
  EXPECT_STREQ(received_path, "Y.BIN");
  EXPECT_TRUE(starts_with("\x1b[>5h" + info_line("Y.BIN", 200, "2000/ 1/ 1", "09:00.00")));
  EXPECT_TRUE(ends_with("\x1b[>5l"));
  EXPECT_EQ(peer.cancels, 0);
}

TEST_F(StarterTest, YmodemReceiveWithoutAHeaderShowsNothing) {
  EXPECT_EQ(start_ymodem_receive(""), XFER_TIMEOUT);
  EXPECT_EQ(machine.output(), "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StarterTest, YmodemReceiveThatCannotMakeTheFileCancels) {
  struct {
    const char* prefix;
    std::string header;
  } cases[] = {{"nodir/",
                "Y.BIN\0"
                "5 0"s},
               {"",
                ".\0"
                "5 0"s},
               {"",
                "..\0"
                "5 0"s}};
  for (auto& c : cases) {
    machine.clear_output();
    YmodemSenderPeer peer;
    peer.attach(wire());
    peer.header = c.header;
    peer.data = "hello";
    EXPECT_EQ(start_ymodem_receive(c.prefix), XFER_FAILED) << c.prefix;
    machine.pump_devices();
    EXPECT_GE(peer.cancels, 2) << c.prefix;
    EXPECT_TRUE(starts_with("\x1b[>5h")) << c.prefix;
    EXPECT_NE(machine.output().find("----/--/--"), std::string::npos);
    EXPECT_TRUE(ends_with("\x1b[>5l")) << c.prefix;
    EXPECT_TRUE(fs::is_empty(dir_)) << c.prefix;
  }
}

TEST_F(StarterTest, YmodemSendThatFailsCancels) {
  make_file("S.BIN", "data");
  machine.type("\x1b");
  EXPECT_EQ(start_ymodem_send("S.BIN"), XFER_ABORTED);
  machine.pump_devices();
  EXPECT_EQ(wire().sent, std::string(6, '\x18'));
  EXPECT_TRUE(starts_with(info_line("S.BIN", 4, "1996/ 1/ 2", "03:04.06") + "\x1b[>5h"));
  EXPECT_TRUE(ends_with("\x1b[>5l"));
}

// ---- XMODEM ----

TEST_F(StarterTest, XmodemSendShowsTheFileAndHidesTheCursorAroundTheRun) {
  make_file("X.BIN", "data");
  machine.type("\x1b");
  start_xmodem_send("X.BIN");
  EXPECT_TRUE(starts_with(info_line("X.BIN", 4, "1996/ 1/ 2", "03:04.06") + "\x1b[>5h"));
  EXPECT_TRUE(ends_with("\x1b[>5l"));
}

TEST_F(StarterTest, XmodemReceiveIsNotLookedUpFirst) {
  machine.type("\x1b");
  start_xmodem_receive("NEW.BIN");
  EXPECT_TRUE(starts_with("\x1b[>5h"));
  EXPECT_TRUE(ends_with("\x1b[>5l"));
  machine.pump_devices();
  EXPECT_EQ(wire().sent.substr(0, 1), "\x15");  // the receiver's first NAK went out
}

}  // namespace
