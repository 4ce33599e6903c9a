#include "transfer/tadro.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tadro_peer.h"

using namespace std::string_literals;

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
  return s;
}

// ---- send side ----

class TadroSendTest : public LineTest {
 protected:
  TadroSendTest() { peer.attach(wire()); }
  TadroReceiverPeer peer;
};

TEST_F(TadroSendTest, OneFileGoesOutAsHeaderCrDataAndTheBatchEndsWithCr) {
  make_file("A.B", "hello", 1996, 1, 2, 3, 4, 6);
  wire().feed("M");
  EXPECT_EQ(tadro_send_file("A.B", 0), 0);
  EXPECT_EQ(wire().sent, "A.B 5 1996/1/2 3:4:6\rhello\r");
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_TRUE(peer.batch_ended);
  EXPECT_TRUE(peer.garbage.empty());
}

TEST_F(TadroSendTest, TheNameIsTheBareNameOfThePath) {
  fs::create_directory("doc");
  make_file("doc/README.TXT", std::string(1234, 'x'), 1995, 6, 15, 13, 45, 30);
  wire().feed("M");
  EXPECT_EQ(tadro_send_file("doc/README.TXT", 0), 0);
  ASSERT_EQ(peer.headers.size(), 1u);
  EXPECT_EQ(peer.headers[0], "README.TXT 1234 1995/6/15 13:45:30");
}

// Shift-JIS for PC-98 peers, the host's UTF-8 name for Linux peers (KORIMENA_NAMES=utf8).
TEST_F(TadroSendTest, TheHeaderNameIsShiftJisOrUtf8AsTheNamesSettingSays) {
  fs::create_directory("表");
  make_file("表/ソ.TXT", "hello", 1996, 1, 2, 3, 4, 6);
  const std::string path = sjis_from_utf8("表\\ソ.TXT");
  struct {
    const char* names;
    std::string header;
  } cases[] = {{"sjis", "\x83\x5c.TXT 5 1996/1/2 3:4:6"}, {"utf8", "ソ.TXT 5 1996/1/2 3:4:6"}};
  for (const auto& c : cases) {
    TadroReceiverPeer receiver;
    receiver.attach(wire());
    setenv("KORIMENA_NAMES", c.names, 1);
    wire().feed("M");
    EXPECT_EQ(tadro_send_file(path.c_str(), 0), 0);
    unsetenv("KORIMENA_NAMES");
    EXPECT_EQ(receiver.headers, std::vector<std::string>{c.header});
  }
}

TEST_F(TadroSendTest, ProgressCountsWholeBlocksAndTheDataArriveIntact) {
  struct {
    size_t size;
    long figure;
  } cases[] = {{1, 128}, {256, 256}, {300, 384}, {3000, 3072}};
  for (auto& c : cases) {
    peer = TadroReceiverPeer{};
    wire().sent.clear();
    machine.clear_output();
    std::string data = pattern(c.size);
    make_file("F.BIN", data);
    wire().feed("M");
    EXPECT_EQ(tadro_send_file("F.BIN", 0), 0) << c.size;
    ASSERT_EQ(peer.files.size(), 1u) << c.size;
    EXPECT_EQ(peer.files[0], data) << c.size;
    EXPECT_EQ(last_progress(), c.figure) << c.size;
  }
}

// Nothing of a file that cannot be sent goes out; when it was to end the batch, the bare CR
// does, so the receiver stops offering.
TEST_F(TadroSendTest, AFileThatCannotBeSentSendsNoHeader) {
  make_file("EMPTY", "");
  make_file("HAS SPACE", "x");
  make_file(std::string(120, 'N'), "x");  // the header would not fit its 128 bytes
  struct {
    std::string name;
    uint8_t reason;
  } cases[] = {{"EMPTY", REASON_EMPTY_FILE},
               {"MISSING", REASON_CANNOT_OPEN},
               {"HAS SPACE", REASON_NAME_NOT_CARRIED},
               {std::string(120, 'N'), REASON_NAME_NOT_CARRIED}};
  for (auto& c : cases) {
    for (uint8_t more_follow : {1, 0}) {
      peer = TadroReceiverPeer{};
      transfer_outcome_begin();
      wire().sent.clear();
      wire().feed("M");
      EXPECT_EQ(tadro_send_file(c.name.c_str(), more_follow), XFER_FAILED) << c.name;
      EXPECT_EQ(wire().sent, more_follow ? "" : "\r") << c.name;
      EXPECT_EQ(peer.batch_ended, more_follow == 0) << c.name;
      EXPECT_EQ(transfer_outcome.reason, c.reason) << c.name;
      line_drain();
    }
  }
}

TEST_F(TadroSendTest, ABatchAnswersTheOfferAfterEachFileWithoutWaitingForItsRepetition) {
  peer.repeat_offers = true;
  make_file("ONE", "first");
  make_file("TWO", "second");
  make_file("THREE", "third");
  wire().feed("M");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_send_file("ONE", 1), 0);
  EXPECT_EQ(tadro_send_file("TWO", 1), 0);
  EXPECT_FALSE(peer.batch_ended);
  EXPECT_EQ(tadro_send_file("THREE", 0), 0);
  EXPECT_EQ(machine.now_seconds() - start, 0);
  EXPECT_EQ(peer.repeated_offers, 0);
  EXPECT_EQ(wire().sent,
            "ONE 5 1996/1/2 3:4:6\rfirst"
            "TWO 6 1996/1/2 3:4:6\rsecond"
            "THREE 5 1996/1/2 3:4:6\rthird\r");
  EXPECT_EQ(peer.files, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(peer.batch_ended);
}

TEST_F(TadroSendTest, TheOfferAfterAFileIsKeptOnlyForMoreFilesAndWhileTheReceiverOffers) {
  struct {
    uint8_t more_follow;
    int64_t pause;  // seconds between the two calls
    bool kept;
  } cases[] = {{1, 0, true}, {1, 59, true}, {1, 60, false}, {0, 0, false}};
  for (auto& c : cases) {
    peer = TadroReceiverPeer{};
    transfer_begin();
    line_drain();
    make_file("ONE", "first");
    make_file("TWO", "second");
    wire().feed("M");
    ASSERT_EQ(tadro_send_file("ONE", c.more_follow), 0);
    machine.advance(c.pause);
    wire().sent.clear();
    int64_t start = machine.now_seconds();
    int16_t r = tadro_send_file("TWO", 0);
    int64_t took = machine.now_seconds() - start;
    if (c.kept) {
      EXPECT_EQ(r, 0) << c.pause;
      EXPECT_EQ(took, 0) << c.pause;
      EXPECT_EQ(wire().sent, "TWO 6 1996/1/2 3:4:6\rsecond\r") << c.pause;
    } else {
      // No offer came: no header, the CR still goes out, and both waits run out.
      EXPECT_EQ(r, XFER_TIMEOUT) << int(c.more_follow) << " " << c.pause;
      EXPECT_EQ(took, 130) << int(c.more_follow) << " " << c.pause;
      EXPECT_EQ(wire().sent, "\r") << int(c.more_follow) << " " << c.pause;
    }
  }
}

TEST_F(TadroSendTest, StaleReadyOffersAreNotTakenAsTheAccept) {
  // The receiver kept offering while the user was in the menu and the dialog.
  make_file("F", pattern(500));
  wire().feed("MMMM");
  EXPECT_EQ(tadro_send_file("F", 0), 0);
  EXPECT_FALSE(peer.data_before_accept);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0], pattern(500));
  EXPECT_TRUE(peer.batch_ended);
}

TEST_F(TadroSendTest, ARefusedFileSendsNoData) {
  peer.refuse = true;
  make_file("F", "data");
  wire().feed("M");
  EXPECT_EQ(tadro_send_file("F", 0), 0);  // the receiver offered again: the batch goes on
  EXPECT_EQ(wire().sent, "F 4 1996/1/2 3:4:6\r\r");
  EXPECT_EQ(transfer_outcome.reason, REASON_PEER_REFUSED);
}

TEST_F(TadroSendTest, AnEndLetterInPlaceOfTheAcceptIsARefusal) {
  peer.silent_after_header = true;
  make_file("F", "data");
  wire().feed("M");
  wire().on_sent = [](MemoryLine& l, const std::string& run) {
    if (run.find('\r') != std::string::npos) l.feed("EM");
  };
  EXPECT_EQ(tadro_send_file("F", 0), 0);
  EXPECT_EQ(wire().sent, "F 4 1996/1/2 3:4:6\r\r");  // no data, then the batch's end
  EXPECT_EQ(transfer_outcome.reason, REASON_PEER_REFUSED);
}

TEST_F(TadroSendTest, SilentReceiverTimesOutAfterTheCrStillWentOut) {
  make_file("F", "data");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_send_file("F", 0), XFER_TIMEOUT);
  EXPECT_EQ(wire().sent, "\r");
  EXPECT_EQ(transfer_outcome.reason, REASON_TIMEOUT);
  EXPECT_EQ(machine.now_seconds() - start, 130);
}

TEST_F(TadroSendTest, NoAcceptWithinTenSecondsSendsNoData) {
  peer.silent_after_header = true;
  make_file("F", "data");
  wire().feed("M");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_send_file("F", 0), XFER_TIMEOUT);
  EXPECT_EQ(wire().sent, "F 4 1996/1/2 3:4:6\r");
  EXPECT_EQ(machine.now_seconds() - start, 70);
}

TEST_F(TadroSendTest, AFileGoneBeforeTheDataPhaseSendsNoData) {
  make_file("F", "data");
  auto take = wire().on_sent;
  wire().on_sent = [&](MemoryLine& l, const std::string& run) {
    take(l, run);
    if (peer.state == TadroReceiverPeer::AWAIT_ACCEPT) fs::remove("F");
  };
  wire().feed("M");
  EXPECT_EQ(tadro_send_file("F", 0), XFER_TIMEOUT);
  EXPECT_EQ(wire().sent, "F 4 1996/1/2 3:4:6\r");
}

TEST_F(TadroSendTest, EscInTheDataPhaseStopsAfterEightBlocksAndClosesTheFile) {
  machine.tovbios.set_flush_level(1);  // the peer sees each byte as it goes
  struct {
    const char* waiting;  // what the receiver has sent when the ESC is read
    int16_t result;
  } cases[] = {{"", XFER_ABORTED}, {"E", 0}};
  for (auto& c : cases) {
    peer = TadroReceiverPeer{};
    transfer_begin();
    wire().sent.clear();
    make_file("BIG", pattern(4096));
    int descriptors = open_descriptors();
    auto take = wire().on_sent;
    bool typed = false;
    wire().on_sent = [&](MemoryLine& l, const std::string& run) {
      take(l, run);
      if (!typed && peer.state == TadroReceiverPeer::DATA && peer.data.size() == 100) {
        typed = true;
        machine.type("\x1b");
        l.feed(c.waiting);
      }
    };
    wire().feed("M");
    EXPECT_EQ(tadro_send_file("BIG", 0), c.result) << c.waiting;
    EXPECT_EQ(peer.data.size(), 1024u) << c.waiting;
    EXPECT_EQ(open_descriptors(), descriptors) << c.waiting;
    wire().on_sent = take;
    line_drain();
  }
}

// ---- receive side ----

class TadroReceiveTest : public LineTest {
 protected:
  TadroReceiveTest() { peer.attach(wire()); }
  TadroSenderPeer peer;
  const TransferFileInfo& info() { return transfer_state.file_info; }
};

TEST_F(TadroReceiveTest, HeaderThenDataThenTheEndOfTheBatch) {
  peer.files = {{"A.B 5 1996/1/2 3:4:6", "hello"}};
  EXPECT_EQ(tadro_receive_header(), XFER_DONE);
  EXPECT_STREQ(info().name, "A.B");
  EXPECT_EQ(info().length, 5u);
  EXPECT_EQ(info().year, 1996);
  EXPECT_EQ(info().month, 1);
  EXPECT_EQ(info().day, 2);
  EXPECT_EQ(info().hour, 3);
  EXPECT_EQ(info().minute, 4);
  EXPECT_EQ(info().second, 6);
  std::FILE* f = std::fopen("A.B", "wb");
  EXPECT_EQ(tadro_receive_data(f), 0);
  std::fclose(f);
  EXPECT_EQ(contents("A.B"), "hello");
  EXPECT_EQ(tadro_receive_header(), 0);
  EXPECT_EQ(wire().sent, "MMEM");
}

TEST_F(TadroReceiveTest, ReadyOfferRepeatsEverySixSecondsElevenTimes) {
  std::vector<int64_t> at;
  wire().on_sent = [&](MemoryLine&, const std::string& run) {
    for (char c : run) {
      if (c == 'M') at.push_back(machine.now_seconds());
    }
  };
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_receive_header(), XFER_TIMEOUT);
  EXPECT_EQ(machine.now_seconds() - start, 60);  // right after the 11th
  machine.pump_devices();
  ASSERT_EQ(at.size(), 11u);
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 6) << i;
}

TEST_F(TadroReceiveTest, LinesWithANulOrACrFirst) {
  struct {
    std::string line;
    int16_t result;
    const char* name;  // expected name when the result is 3
  } cases[] = {
      {"\r", 0, nullptr},
      {"A\0xyz\r"s, XFER_FAILED, nullptr},
      {"E\0\r"s, 0, nullptr},
      {"X\0Y 5 1996/1/2 3:4:6\r"s, XFER_DONE, "X_Y"},
      {"XY\0 5 1996/1/2 3:4:6\r"s, XFER_DONE, "XY_"},
  };
  wire().on_sent = nullptr;
  for (auto& c : cases) {
    transfer_begin();
    line_drain();
    wire().feed(c.line);
    EXPECT_EQ(tadro_receive_header(), c.result) << c.line;
    if (c.name) {
      EXPECT_STREQ(info().name, c.name);
      EXPECT_EQ(info().length, 5u);
    }
  }
}

TEST_F(TadroReceiveTest, HeaderFieldsAreParsedAsTheyCome) {
  struct {
    std::string line;
    const char* name;
    uint32_t length;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"README.TXT 1234 1995/6/15 13:45:30", "README.TXT", 1234, 1995, 6, 15, 13, 45, 30},
      {"..\\X.TXT 3 1996/1/2 3:4:6", "X.TXT", 3, 1996, 1, 2, 3, 4, 6},
      {"../../etc/X 3 1996/1/2 3:4:6", "X", 3, 1996, 1, 2, 3, 4, 6},
      {"C:FOO.BAR 7 2001/12/31 23:59:58", "FOO.BAR", 7, 2001, 12, 31, 23, 59, 58},
      {"LONGER_THAN_THIRTEEN.NAME 1  +1999/01/02 0x:5:7", "LONGER_THAN_THIRTEEN.NAME", 1, 1999, 1,
       2, 0, 5, 7},
      {"BIG 4294967295 1996/1/2 3:4:6", "BIG", 0xFFFFFFFFu, 1996, 1, 2, 3, 4, 6},
      {std::string(300, 'N') + " 1 1996/1/2 3:4:6", "", 1, 1996, 1, 2, 3, 4, 6},  // 255 at most
      // Control bytes cannot reach a file name or the screen.
      {"esc\x1b]0;PWN\x07\nname.txt 3 1996/1/2 3:4:6", "esc_]0;PWN__name.txt", 3, 1996, 1, 2, 3, 4,
       6},
      {"X\x7f\x01.TXT 3 1996/1/2 3:4:6", "X__.TXT", 3, 1996, 1, 2, 3, 4, 6},
      // Shift-JIS from PC-98 peers, split between characters; UTF-8 from Linux peers.
      {"A\\\x83\x5c\x95\x5c 3 1996/1/2 3:4:6", "\x83\x5c\x95\x5c", 3, 1996, 1, 2, 3, 4, 6},
      {"日本語.TXT 3 1996/1/2 3:4:6", "\x93\xfa\x96\x7b\x8c\xea.TXT", 3, 1996, 1, 2, 3, 4, 6},
      {"\x80\x83.TXT 3 1996/1/2 3:4:6", "__.TXT", 3, 1996, 1, 2, 3, 4, 6},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(tadro_parse_header(c.line.c_str(), static_cast<int>(c.line.size()))) << c.line;
    std::string want = c.name[0] ? c.name : std::string(255, 'N');
    EXPECT_EQ(std::string(info().name), want) << c.line;
    EXPECT_EQ(info().length, c.length) << c.line;
    EXPECT_EQ(info().year, c.year) << c.line;
    EXPECT_EQ(info().month, c.month) << c.line;
    EXPECT_EQ(info().day, c.day) << c.line;
    EXPECT_EQ(info().hour, c.hour) << c.line;
    EXPECT_EQ(info().minute, c.minute) << c.line;
    EXPECT_EQ(info().second, c.second) << c.line;
  }
}

// What is not a header: the rest of a stopped transfer's data, a line cut short, a length
// that is no size.
TEST_F(TadroReceiveTest, LinesThatAreNoHeader) {
  const std::string lines[] = {
      "ONLY",
      std::string(300, 'N'),
      "README.TXT 1995/6/15 13:45:30",
      "README.TXT abc 1995/6/15 13:45:30",
      "README.TXT -5 1995/6/15 13:45:30",
      "README.TXT 4294967306 1995/6/15 13:45:30",
      "README.TXT 12 1995/6/15",
      "README.TXT 12 1995/6/15 13:45",
      "README.TXT 12 1995-6-15 13:45:30",
      "README.TXT 12 1995/6/15 x:5:",
      "\x93\xfa\x96\x7b 12 ab/cd/ef gh:ij:kl",
  };
  for (const std::string& line : lines) {
    EXPECT_FALSE(tadro_parse_header(line.c_str(), static_cast<int>(line.size()))) << line;
  }
}

TEST_F(TadroReceiveTest, ALineThatIsNoHeaderIsDroppedAndTheOfferMadeAgain) {
  // The data of a transfer stopped on the sender's side arrives first, as lines, then the
  // sender's own header after the new offer.
  std::string junk = pattern(3000);
  for (char& c : junk) {
    if (c == '\r') c = 'r';
  }
  junk[1000] = '\r';
  junk[2999] = '\r';
  peer.files = {{"F 3 1996/1/2 3:4:6", "abc"}};
  auto take = wire().on_sent;
  bool fed = false;
  wire().on_sent = [&](MemoryLine& l, const std::string& run) {
    if (!fed) {
      fed = true;
      l.feed(junk);
      return;
    }
    take(l, run);
  };
  EXPECT_EQ(tadro_receive_header(), XFER_DONE);
  EXPECT_STREQ(info().name, "F");
  EXPECT_EQ(wire().sent, "MM");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TadroReceiveTest, OnlyNoHeadersForAMinuteEndTheHeaderStep) {
  wire().on_sent = nullptr;
  int64_t last = machine.now_seconds();
  wire().on_idle = [&](MemoryLine& l, int64_t now) {
    if (now - last >= 5) {
      last = now;
      l.feed("not a header\r");
    }
  };
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_receive_header(), XFER_TIMEOUT);
  EXPECT_EQ(machine.now_seconds() - start, 60);
  EXPECT_EQ(transfer_outcome.reason, REASON_TIMEOUT);
}

TEST_F(TadroReceiveTest, AnOverlongLineIsReadToItsCrAndDropped) {
  peer.files = {{"A.B 2 1996/1/2 3:4:6", "ab"}};
  auto take = wire().on_sent;
  bool fed = false;
  wire().on_sent = [&](MemoryLine& l, const std::string& run) {
    if (!fed) {
      fed = true;
      l.feed(std::string(100, 'N') + " 5 1996/1/2 3:4:6" + std::string(200, ' ') + "\r");
      return;
    }
    take(l, run);
  };
  EXPECT_EQ(tadro_receive_header(), XFER_DONE);
  EXPECT_STREQ(info().name, "A.B");
  EXPECT_EQ(wire().sent, "MM");
}

TEST_F(TadroReceiveTest, AHeaderThatStopsHalfWayIsGivenUpAfterTenSilentSeconds) {
  wire().on_sent = nullptr;
  wire().feed("A.B 5 19");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_receive_header(), XFER_TIMEOUT);
  EXPECT_EQ(machine.now_seconds() - start, 10);
}

TEST_F(TadroReceiveTest, AHeaderTrickledSlowlyEndsAtSixtySeconds) {
  wire().on_sent = nullptr;
  std::string line = std::string(40, 'x') + "\r";
  size_t fed = 0;
  int64_t last = machine.now_seconds();
  wire().on_idle = [&](MemoryLine& l, int64_t now) {
    if (now - last >= 5 && fed < line.size()) {
      last = now;
      l.feed_byte(static_cast<uint8_t>(line[fed++]));
    }
  };
  wire().feed("x");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_receive_header(), XFER_TIMEOUT);
  EXPECT_EQ(machine.now_seconds() - start, 60);
}

TEST_F(TadroReceiveTest, EscWhileTheHeaderWaitsAborts) {
  wire().on_sent = nullptr;
  wire().feed("A.B 5");
  machine.type_at(machine.now_seconds() + 3, "\x1b");
  EXPECT_EQ(tadro_receive_header(), XFER_ABORTED);
  EXPECT_EQ(tadro_receive_header(), XFER_ABORTED);  // until the next transfer_begin
}

TEST_F(TadroReceiveTest, DataPhaseDrainsCountsAndWritesEveryByte) {
  peer.files = {{"F 300 1996/1/2 3:4:6", pattern(300)}};
  ASSERT_EQ(tadro_receive_header(), XFER_DONE);
  wire().feed("junk");  // left over before the accept: drained, not data
  std::FILE* f = std::fopen("F", "wb");
  EXPECT_EQ(tadro_receive_data(f), 0);
  std::fclose(f);
  EXPECT_EQ(contents("F"), pattern(300));
  EXPECT_EQ(last_progress(), 300);
}

TEST_F(TadroReceiveTest, LengthZeroAcceptsAndEndsAtOnce) {
  peer.files = {{"Z 0 1996/1/2 3:4:6", ""}};
  ASSERT_EQ(tadro_receive_header(), XFER_DONE);
  std::FILE* f = std::fopen("Z", "wb");
  EXPECT_EQ(tadro_receive_data(f), 0);
  std::fclose(f);
  EXPECT_EQ(wire().sent, "MME");
  EXPECT_EQ(contents("Z"), "");
}

TEST_F(TadroReceiveTest, DataThatStopsHalfWayKeepWhatArrived) {
  peer.files = {{"F 300 1996/1/2 3:4:6", pattern(200)}};
  ASSERT_EQ(tadro_receive_header(), XFER_DONE);
  std::FILE* f = std::fopen("F", "wb");
  int64_t start = machine.now_seconds();
  EXPECT_EQ(tadro_receive_data(f), XFER_TIMEOUT);
  std::fclose(f);
  EXPECT_EQ(machine.now_seconds() - start, 10);
  EXPECT_EQ(contents("F"), pattern(200));
  EXPECT_EQ(wire().sent, "MM");  // no "E"
}

TEST_F(TadroReceiveTest, EscInTheDataPhaseIsSeenAfter1025Bytes) {
  peer.files = {{"F 3000 1996/1/2 3:4:6", pattern(3000)}};
  ASSERT_EQ(tadro_receive_header(), XFER_DONE);
  machine.type("\x1b");
  std::FILE* f = std::fopen("F", "wb");
  EXPECT_EQ(tadro_receive_data(f), XFER_ABORTED);
  std::fclose(f);
  EXPECT_EQ(transfer_state.transfer_count, 1025u);
  EXPECT_EQ(contents("F"), pattern(1025));  // every byte received is kept, the last one too
  EXPECT_EQ(wire().sent, "MM");
}

// A write that fails: the rest of the data is read away and the file refused with "A" in
// place of "E".
TEST_F(TadroReceiveTest, AWriteThatFailsRefusesTheFile) {
  struct {
    size_t size;
    rlim_t limit;  // the failure shows while the data come, or when they end
  } cases[] = {{64 * 1024, 10000}, {3000, 1000}};
  for (auto& c : cases) {
    peer = TadroSenderPeer{};
    transfer_outcome_begin();
    wire().sent.clear();
    peer.files = {{"F " + std::to_string(c.size) + " 1996/1/2 3:4:6", pattern(c.size)}};
    ASSERT_EQ(tadro_receive_header(), XFER_DONE);
    std::FILE* f = std::fopen("F", "wb");
    {
      FileSizeLimit full(c.limit);
      EXPECT_EQ(tadro_receive_data(f), XFER_FAILED) << c.size;
      std::fclose(f);
    }
    EXPECT_EQ(wire().sent, "MMA") << c.size;
    EXPECT_EQ(peer.ends, 0) << c.size;
    EXPECT_EQ(peer.refusals, 1) << c.size;
    EXPECT_EQ(line_receive_byte(), 0) << c.size;  // nothing of the data is left over
    EXPECT_FALSE(line_rx_pending()) << c.size;
    EXPECT_EQ(transfer_outcome.reason, REASON_WRITE_FAILED) << c.size;
  }
}

TEST_F(TadroReceiveTest, RefusalSendsAAfterDrainingAndTheOfferFollows) {
  peer.files = {{"F 3 1996/1/2 3:4:6", "abc"}, {"G 2 1996/1/2 3:4:6", "de"}};
  ASSERT_EQ(tadro_receive_header(), XFER_DONE);
  tadro_refuse();
  EXPECT_EQ(peer.refusals, 1);
  ASSERT_EQ(tadro_receive_header(), XFER_DONE);
  EXPECT_STREQ(info().name, "G");
  EXPECT_EQ(wire().sent, "MAM");
}

}  // namespace
