// The ZMODEM starters: the received-file rules (temporary name, NAME.1, NAME.part and its
// resume, names made safe), the requests a receiver does not follow (replace, text), the result
// lines of a batch and its total, and the send dialog's names.
#include "shell/menus/zmodem_starters.h"

#include <string>
#include <vector>

#include "shell/menus/transfer_report.h"
#include "transfer/zmodem.h"
#include "transfer_test_support.h"
#include "zmodem_peer.h"

namespace {

using namespace ztest;
using File = SenderPeer::File;

class ZmodemStarterTest : public TransferTest {
 protected:
  // The result lines the starters recorded, as shown after the screen is put back.
  std::string reports() {
    machine.clear_output();
    show_transfer_reports(false);
    return machine.output();
  }
  bool says(const std::string& reports, const char* utf8) {
    return reports.find(sj(utf8)) != std::string::npos;
  }
};

TEST_F(ZmodemStarterTest, ABatchLandsWithALineForEachFileAndATotal) {
  std::string a = pattern(5000, 1), b = pattern(300, 2), c = "third";
  SenderPeer peer({File("a.bin", a, "5000 14371234567 100644 0 3 5305"),
                   File("../up/日本語.txt", b, "300 14371234567"), File("c\x1b.txt", c)});
  peer.attach(wire());
  EXPECT_EQ(start_zmodem_receive(""), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("a.bin"), a);
  // Only the last component of a name; control bytes made "_".
  EXPECT_EQ(contents("日本語.txt"), b);
  EXPECT_EQ(contents("c_.txt"), c);
  // The sender's time, to the second.
  EXPECT_EQ(mtime_utc("a.bin"), 014371234567);
  // Nothing left under a temporary name.
  EXPECT_EQ(names(), (std::set<std::string>{"a.bin", "日本語.txt", "c_.txt"}));
  // The file's place in its batch, as the sender counts it.
  EXPECT_NE(machine.output().find("(1/3) "), std::string::npos);
  std::string r = reports();
  EXPECT_TRUE(says(r, "Ｚ－ＭＯＤＥＭ受信 完了: a.bin  5000 バイト")) << r;
  EXPECT_TRUE(says(r, "Ｚ－ＭＯＤＥＭ受信 完了: 日本語.txt  300 バイト")) << r;
  EXPECT_TRUE(says(r, "Ｚ－ＭＯＤＥＭ受信 合計: 3 ファイル  5305 バイト")) << r;
}

// NAME.part is taken up again only when the same name is offered longer than the part, and
// the sender asks to resume or its CRC of the part's length is the part's.
TEST_F(ZmodemStarterTest, APartIsResumedOnlyWhenItIsTheSameFile) {
  const std::string data = pattern(6000);
  struct Case {
    const char* name;
    std::string part;  // NAME.part before the transfer ("" none)
    uint8_t conversion;
    bool resumed;
    bool crc_asked;
  } cases[] = {
      {"sz -r: resumed", data.substr(0, 2500), ZCRESUM, true, false},
      {"the same beginning: resumed", data.substr(0, 2500), ZCBIN, true, true},
      {"another beginning: whole", pattern(2500, 99), ZCBIN, false, true},
      {"a part as long: whole", data, ZCRESUM, false, false},
      {"a part longer: whole", data + "more", ZCBIN, false, false},
      {"no part: whole", "", ZCRESUM, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& n : names()) std::filesystem::remove(n);
    if (!c.part.empty()) write_file("f.bin.part", c.part);
    SenderPeer peer({File("f.bin", data, "", c.conversion)});
    peer.attach(wire());
    EXPECT_EQ(start_zmodem_receive(""), ZMODEM_BATCH_END);
    std::string r = reports();
    EXPECT_EQ(says(r, "f.bin.part の 2500 バイトに続けて受信"), c.resumed) << r;
    EXPECT_EQ(peer.crc_asked.empty(), !c.crc_asked);
    if (c.resumed) {
      // Asked from the part's end; the part became the file.
      EXPECT_EQ(peer.asked, std::vector<uint32_t>{2500});
      EXPECT_EQ(contents("f.bin"), c.part + data.substr(2500));
      EXPECT_FALSE(exists("f.bin.part"));
      EXPECT_TRUE(says(r, "完了: f.bin  6000 バイト"));
    } else {
      EXPECT_EQ(peer.asked, std::vector<uint32_t>{0});
      EXPECT_EQ(contents("f.bin"), data);
      // A part that was not taken is left as it was.
      if (!c.part.empty()) {
        EXPECT_EQ(contents("f.bin.part"), c.part);
      }
    }
    peer.detach();
  }
}

// A sender that cancels when asked for the CRC of a part ends the receive there: nothing is
// created, nothing more is sent to what is by then the host's shell.
TEST_F(ZmodemStarterTest, ACancelInAnswerToTheCrcQuestionEndsTheReceive) {
  const std::string data = pattern(6000);
  write_file("f.bin.part", data.substr(0, 2500));
  SenderPeer peer({File("f.bin", data)});
  peer.answer_crc = std::string(5, '\x18');
  peer.attach(wire());
  EXPECT_EQ(start_zmodem_receive(""), XFER_FAILED);
  EXPECT_EQ(peer.crc_asked.size(), 1u);
  EXPECT_TRUE(peer.asked.empty());
  EXPECT_FALSE(exists("f.bin"));
  EXPECT_EQ(contents("f.bin.part"), data.substr(0, 2500));
  EXPECT_LE(elapsed(), 1);
}

TEST_F(ZmodemStarterTest, AStoppedReceiveKeepsAPartThatTheNextOneResumes) {
  const std::string data = pattern(6000);
  {
    SenderPeer peer({File("f.bin", data)});
    peer.stop_after = 2;
    peer.runs = 1;
    peer.attach(wire());
    EXPECT_EQ(start_zmodem_receive(""), XFER_TIMEOUT);
    std::string r = reports();
    EXPECT_TRUE(says(r, "受信した 2048 バイトは f.bin.part に残しました")) << r;
    EXPECT_EQ(contents("f.bin.part"), data.substr(0, 2048));
    EXPECT_FALSE(exists("f.bin"));
  }
  wire().to_program.clear();
  SenderPeer again({File("f.bin", data, "", ZCRESUM)});
  again.attach(wire());
  EXPECT_EQ(start_zmodem_receive(""), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("f.bin"), data);
  EXPECT_EQ(names(), std::set<std::string>{"f.bin"});
}

// A request to replace never replaces (NAME.1, said in the line); a request for text
// conversion is not followed either (as lrzsz's rz), and the line says so.
TEST_F(ZmodemStarterTest, ReplaceAndTextRequestsAreSaidNotFollowed) {
  write_file("f.txt", "already here");
  SenderPeer peer({File("f.txt", "new\r\n", "", ZCBIN, ZMCLOB), File("g.txt", "a\r\nb", "", ZCNL)});
  peer.attach(wire());
  EXPECT_EQ(start_zmodem_receive(""), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("f.txt"), "already here");
  EXPECT_EQ(contents("f.txt.1"), "new\r\n");
  EXPECT_EQ(contents("g.txt"), "a\r\nb");
  std::string r = reports();
  EXPECT_TRUE(says(r, "完了: f.txt.1  5 バイト")) << r;
  EXPECT_TRUE(
      says(r, "(f.txt は既にあります)  (上書きの指定は受け付けず、既にあるファイルは残しました)"))
      << r;
  EXPECT_TRUE(says(r, "完了: g.txt  4 バイト")) << r;
  EXPECT_TRUE(says(r, "バイト/秒  (テキスト変換の指定は受け付けず、バイナリのまま受信)")) << r;
}

TEST_F(ZmodemStarterTest, ANameThatCannotBeAFileIsSkippedAndTheBatchGoesOn) {
  SenderPeer peer({File("..", "x"), File("ok.bin", "fine")});
  peer.attach(wire());
  EXPECT_EQ(start_zmodem_receive(""), ZMODEM_BATCH_END);
  EXPECT_EQ(contents("ok.bin"), "fine");
  std::string r = reports();
  EXPECT_TRUE(says(r, "受信したファイル名 \"..\" は使えません。")) << r;
  EXPECT_TRUE(says(r, "合計: 1 ファイル  4 バイト")) << r;
}

TEST_F(ZmodemStarterTest, ASendReportsEachFileAndTheTotal) {
  write_file("a.bin", pattern(2000));
  write_file("c.bin", "ccc");
  ReceiverPeer peer;
  peer.answer_file = [&](const std::string& info, size_t) -> std::string {
    if (info.starts_with("c.bin")) return zwire::hex_header(ZSKIP, 0);
    peer.ask_from(0);
    return "";
  };
  peer.attach(wire());
  peer.start();
  std::string a = "a.bin", missing = "missing.bin", c = "c.bin";
  char* names_given[] = {a.data(), missing.data(), c.data()};
  start_zmodem_send(names_given, 3, true);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data, pattern(2000));
  // The receiver announced itself: its shell is not asked to start one.
  EXPECT_FALSE(peer.heard.starts_with("rz\r"));
  EXPECT_TRUE(peer.finished);
  std::string r = reports();
  EXPECT_TRUE(says(r, "Ｚ－ＭＯＤＥＭ送信 完了: a.bin  2000 バイト")) << r;
  EXPECT_TRUE(says(r, "ファイル missing.bin がありません。")) << r;
  EXPECT_TRUE(says(r, "相手がファイルを受け取りませんでした。")) << r;
  EXPECT_TRUE(says(r, "Ｚ－ＭＯＤＥＭ送信 合計: 1 ファイル  2000 バイト")) << r;
}

TEST(ZmodemSendDialog, NamesAreBlankSeparatedAndQuotesKeepBlanks) {
  struct Case {
    std::string typed;
    std::vector<std::string> names;
  } cases[] = {
      {"one.bin", {"one.bin"}},
      {"  a.txt   b.txt\tc.txt ", {"a.txt", "b.txt", "c.txt"}},
      {"\"my file.txt\" other", {"my file.txt", "other"}},
      {"dir/\"with blank\"/x \"\"", {"dir/with blank/x"}},
      {"\"unclosed name", {"unclosed name"}},
      {sjis_from_utf8("日本語.txt \"表 ソ.txt\""),
       {sjis_from_utf8("日本語.txt"), sjis_from_utf8("表 ソ.txt")}},
      {"   ", {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.typed);
    char* names[8];
    int n = split_file_names(c.typed.data(), names, 8);
    EXPECT_EQ(std::vector<std::string>(names, names + n), c.names);
  }
  std::string many = "1 2 3 4 5";
  char* names[3];
  EXPECT_EQ(split_file_names(many.data(), names, 3), 3);
}

}  // namespace
