// File times to the second both ways (the DOS words keep steps of two, the machine carries the
// second beside them), received names longer than the file system takes, and the temporary
// files a run killed outright leaves for the next start.
#include <sys/file.h>

#include <cstdio>
#include <string>

#include "machine/sjis.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "tadro_peer.h"
#include "transfer/received_file.h"
#include "ymodem_test_support.h"

namespace {

using namespace ytest;

// 2023-11-14 22:13:21 UTC (07:13:21 in the program's JST): an odd second.
constexpr int64_t ODD_SECOND = 1700000001;

std::string octal(int64_t v) {
  char s[24];
  std::snprintf(s, sizeof s, "%llo", static_cast<unsigned long long>(v));
  return s;
}

class FileTimeTest : public TransferTest {
 protected:
  FileTimeTest() { show_transfer_reports(false); }
  ~FileTimeTest() override { show_transfer_reports(false); }
};

TEST_F(FileTimeTest, ReceivedFilesGetTheSendersSecond) {
  struct Case {
    const char* what;
    std::function<void()> receive;
    const char* name;
  };
  std::string data = pattern(300);
  SenderPeer ysender(header_block("y.bin" + std::string(1, '\0') + "300 " + octal(ODD_SECOND)),
                     data_blocks(data));
  TadroSenderPeer tsender;
  tsender.files = {{"t.bin 300 2023/11/15 7:13:21", data}};
  Case cases[] = {
      {"YMODEM",
       [&] {
         ysender.attach(wire());
         start_ymodem_receive("");
       },
       "y.bin"},
      {"TADRO",
       [&] {
         tsender.attach(wire());
         start_tadro_receive("");
       },
       "t.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.receive();
    EXPECT_EQ(mtime_utc(c.name), ODD_SECOND);
    // What a DOS program sees of it is unchanged: seconds in steps of two.
    EXPECT_EQ(dos_time_fields(dos_words(c.name).first, dos_words(c.name).second).second, 20);
    wire().on_sent = nullptr;
  }
}

TEST_F(FileTimeTest, SentHeadersCarryTheFilesSecond) {
  write_file("s.bin", pattern(300));
  set_mtime_utc("s.bin", ODD_SECOND);
  ReceiverPeer yreceiver('C');
  yreceiver.attach(wire());
  yreceiver.start();
  EXPECT_EQ(start_ymodem_send("s.bin"), 0);
  std::string fields = "s.bin" + std::string(1, '\0') + "300 " + octal(ODD_SECOND) + " ";
  EXPECT_EQ(yreceiver.header.substr(0, fields.size()), fields);
  yreceiver.detach();
  TadroReceiverPeer treceiver;
  treceiver.attach(wire());
  wire().feed("M");
  EXPECT_EQ(start_tadro_send("s.bin", 0), 0);
  ASSERT_EQ(treceiver.headers.size(), 1u);
  EXPECT_EQ(treceiver.headers[0], "s.bin 300 2023/11/15 7:13:21");
}

class LongNameTest : public TransferTest {
 protected:
  LongNameTest() { show_transfer_reports(false); }
  std::string receive(const std::string& announced, size_t blocks_sent = SIZE_MAX) {
    std::string data = pattern(2048);
    SenderPeer sender(header_block(announced + '\0' + "2048", STX), data_blocks(data));
    sender.shape = [blocks_sent](size_t i, int, const std::string& p) {
      return i < blocks_sent ? p : std::string();
    };
    sender.attach(wire());
    start_ymodem_receive("");
    machine.clear_output();
    show_transfer_reports(false);
    return machine.output();
  }
};

// A name longer than the file system takes is shortened to fit, its extension kept and its
// last character whole; the result line gives the stored name, and no temporary file stays.
TEST_F(LongNameTest, IsShortenedToFitKeepingItsExtensionAndWholeCharacters) {
  std::string a_run;
  for (int i = 0; i < 86; ++i) a_run += "あ";  // 258 bytes of UTF-8
  struct Case {
    const char* what;
    std::string announced;  // as the peer sends it (UTF-8 for a Linux peer)
    std::string stored;     // the host's name
  } cases[] = {
      {"300 bytes", std::string(296, 'n') + ".txt", std::string(251, 'n') + ".txt"},
      {"86 あ", a_run, a_run.substr(0, 85 * 3)},
      {"あ with an extension", a_run + ".tar.gz", a_run.substr(0, 84 * 3) + ".gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = receive(c.announced);
    EXPECT_EQ(names(), std::set<std::string>{c.stored});
    EXPECT_NE(line.find(sjis_from_utf8("完了: ")), std::string::npos) << line;
    EXPECT_NE(line.find(sjis_from_utf8(c.stored.c_str())), std::string::npos);
    EXPECT_NE(line.find(sjis_from_utf8("(名前が長すぎるので短くしました)")), std::string::npos);
    std::filesystem::remove(c.stored);
    wire().on_sent = nullptr;
  }
}

TEST_F(LongNameTest, WhatAFailedReceiveGotIsKeptAsPartUnderTheShortenedName) {
  std::string line = receive(std::string(300, 'p') + ".bin", 1);
  std::string part = std::string(255 - 9, 'p') + ".bin.part";
  EXPECT_EQ(names(), std::set<std::string>{part});
  EXPECT_NE(line.find(part), std::string::npos) << line;
}

class LeftTemporaryTest : public TransferTest {
 protected:
  // A temporary file as a run that was killed leaves it, with the record of its name.
  static void leave(const std::string& temp, const std::string& bytes, const char* name) {
    write_file(temp, bytes);
    if (name != nullptr) write_file(temp + ".name", name);
  }
};

// Found at the next start and kept as NAME.part, each with a line; one that a running program
// still writes (it holds its lock) is left alone.
TEST_F(LeftTemporaryTest, IsKeptAsPartAtTheNextStart) {
  leave(".korimena-abc123", "half a report", "report.pdf");
  leave(".korimena-def456", "no name kept", nullptr);
  leave(".korimena-ghi789", "another", "report.pdf");
  write_file(".korimena-zzz999.name", "a record whose file was named");
  leave(".korimena-run000", "being written", "busy.bin");
  int held = ::open(".korimena-run000", O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(received_file_recover_left(), 3);
  ::close(held);
  EXPECT_EQ(names(),
            (std::set<std::string>{"report.pdf.part", "report.pdf.part.1", "korimena-def456.part",
                                   ".korimena-run000", ".korimena-run000.name"}));
  EXPECT_EQ(contents("korimena-def456.part"), "no name kept");
  std::string out = machine.output();
  for (const char* kept : {"report.pdf.part", "report.pdf.part.1", "korimena-def456.part"}) {
    std::string line = std::string("前回の受信で名前を付けられなかったファイルを ") + kept +
                       " として残しました。\n";
    EXPECT_NE(out.find(sjis_from_utf8(line.c_str())), std::string::npos) << kept;
  }
  EXPECT_EQ(received_file_recover_left(), 1);  // its writer has let go
  EXPECT_TRUE(exists("busy.bin.part"));
}

// A receive in progress keeps its final name beside its temporary file, and takes both away
// when the file has its name.
TEST_F(LeftTemporaryTest, AReceiveKeepsItsNameBesideItsTemporaryFileUntilNamed) {
  std::string recorded;
  std::string data = pattern(3000);
  SenderPeer sender(header_block("kept.bin" + std::string(1, '\0') + "3000"), data_blocks(data));
  sender.attach(wire());
  wire().on_sent = [&, hear = wire().on_sent](MemoryLine& l, const std::string& run) {
    for (const std::string& n : names()) {
      if (n.size() > 5 && n.substr(n.size() - 5) == ".name") recorded = contents(n);
    }
    hear(l, run);
  };
  EXPECT_EQ(start_ymodem_receive(""), XFER_DONE);
  EXPECT_EQ(recorded, "kept.bin");
  EXPECT_EQ(names(), std::set<std::string>{"kept.bin"});
  show_transfer_reports(false);
}

}  // namespace
