// Received files through the starters, for the protocols whose sender names the file (YMODEM
// and TADRO): written under a hidden temporary name, given their name only when whole, never
// replacing a file, kept as NAME.part when the transfer fails, names made safe or refused,
// and the line that tells how each one ended.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "machine/sjis.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "tadro_peer.h"
#include "transfer/received_file.h"
#include "transfer_test_support.h"
#include "ymodem_test_support.h"

namespace {

using namespace ytest;

// 1995-06-15 13:45:30 in the program's zone: the sender's date, in each protocol's header.
constexpr const char* TADRO_DATE = " 1995/6/15 13:45:30";
constexpr uint32_t YMODEM_TIME = 803191530;  // the same moment, UTC

// One received file by one protocol: a sender of `name` that stops after `cut` bytes of its
// data when cut is below the data's size.
struct Protocol {
  const char* what;
  std::function<int16_t(const char* prefix)> start;
  const char* heading;
  char confirms;  // the byte the receiver confirms a whole file with, when more follow it
};

class ReceivedFileTest : public TransferTest {
 protected:
  static std::string sj(const std::string& utf8) { return sjis_from_utf8(utf8.c_str()); }
  ReceivedFileTest() { show_transfer_reports(false); }  // nothing left from another test

  // A sender of one file. YMODEM stops after whole blocks; TADRO after `cut` bytes.
  void send_ymodem(const std::string& name, const std::string& data, size_t cut = SIZE_MAX) {
    std::string text = name + '\0' + std::to_string(data.size()) + " " + octal(YMODEM_TIME);
    auto blocks = data_blocks(data);
    size_t keep = cut == SIZE_MAX ? blocks.size() : cut / 1024;
    ymodem = std::make_unique<SenderPeer>(header_block(text), blocks);
    ymodem->shape = [keep](size_t i, int, const std::string& p) {
      return i < keep ? p : std::string();
    };
    ymodem->attach(wire());
  }
  void send_tadro(const std::string& name, const std::string& data, size_t cut = SIZE_MAX) {
    tadro = std::make_unique<TadroSenderPeer>();
    tadro->files = {{name + " " + std::to_string(data.size()) + TADRO_DATE, data.substr(0, cut)}};
    tadro->attach(wire());
  }
  static std::string octal(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%o", v);
    return s;
  }
  // The lines the transfer recorded, as they would reach the console.
  std::string reports() {
    machine.clear_output();
    show_transfer_reports(false);
    return machine.output();
  }
  bool stamped_by_sender(const std::string& path) {
    DosTime t;
    dos_local_time(mtime_utc(path), &t);
    return t.year == 1995 && t.month == 6 && t.day == 15 && t.hour == 13 && t.minute == 45;
  }

  std::unique_ptr<SenderPeer> ymodem;
  std::unique_ptr<TadroSenderPeer> tadro;
};

const Protocol PROTOCOLS[] = {
    {"YMODEM", [](const char* prefix) { return start_ymodem_receive(prefix); },
     "Ｙ－ＭＯＤＥＭ受信", 0},
    {"TADRO", [](const char* prefix) { return start_tadro_receive(prefix); }, "Ｔ－ＡＤＲＯ受信",
     'E'},
};

class EachProtocol : public ReceivedFileTest {
 protected:
  void send(const Protocol& p, const std::string& name, const std::string& data,
            size_t cut = SIZE_MAX) {
    if (std::string(p.what) == "YMODEM") {
      send_ymodem(name, data, cut);
    } else {
      send_tadro(name, data, cut);
    }
  }
};

TEST_F(EachProtocol, TheFileHasItsNameOnlyWhenWholeAndThenItIsStamped) {
  for (const Protocol& p : PROTOCOLS) {
    SCOPED_TRACE(p.what);
    std::string data = pattern(5000);
    send(p, "NEW.BIN", data);
    // What the directory holds each time the program sends something to the sender, up to
    // its confirmation of the whole file.
    std::vector<std::set<std::string>> seen;
    bool confirmed = false;
    auto peer_hears = wire().on_sent;
    wire().on_sent = [&](MemoryLine& l, const std::string& run) {
      if (!confirmed) seen.push_back(names());
      if (p.confirms != 0 && run.find(p.confirms) != std::string::npos) confirmed = true;
      peer_hears(l, run);
    };
    p.start("");
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen) {
      EXPECT_EQ(s.count("NEW.BIN"), 0u);
      // The temporary file, and beside it the record of the name it is to have.
      EXPECT_LE(s.size(), 2u);
      for (const std::string& name : s) EXPECT_EQ(name.substr(0, 10), ".korimena-");
    }
    EXPECT_EQ(names(), std::set<std::string>{"NEW.BIN"});
    EXPECT_EQ(contents("NEW.BIN"), data);
    EXPECT_TRUE(stamped_by_sender("NEW.BIN"));
    EXPECT_EQ(reports(), sj(std::string(p.heading) +
                            " 完了: NEW.BIN  5000 バイト  0.0 秒  5000000 バイト/秒\n"));
    std::filesystem::remove("NEW.BIN");
    wire().on_sent = nullptr;
  }
}

TEST_F(EachProtocol, APeersNameNeverReplacesAFile) {
  struct Case {
    std::set<std::string> there;
    const char* stored;
  } cases[] = {{{"F.TXT"}, "F.TXT.1"}, {{"F.TXT", "F.TXT.1"}, "F.TXT.2"}};
  for (const Protocol& p : PROTOCOLS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.what) + " -> " + c.stored);
      for (const std::string& n : c.there) write_file(n, "mine " + n);
      send(p, "F.TXT", "theirs");
      p.start("");
      for (const std::string& n : c.there) EXPECT_EQ(contents(n), "mine " + n);
      EXPECT_EQ(contents(c.stored), "theirs");
      EXPECT_TRUE(stamped_by_sender(c.stored));
      EXPECT_EQ(names().size(), c.there.size() + 1);
      // YMODEM stores the padding of the last short block only up to the header's length.
      EXPECT_EQ(reports(), sj(std::string(p.heading) + " 完了: " + c.stored +
                              "  6 バイト  0.0 秒  6000 バイト/秒  (F.TXT は既にあります)\n"));
      for (const std::string& n : names()) std::filesystem::remove(n);
      wire().on_sent = nullptr;
    }
  }
}

// A transfer that fails keeps what it got as NAME.part, with the time of its writing, and
// leaves a file of that name as it was.
TEST_F(EachProtocol, AFailedReceiveKeepsWhatCameAsPartAndTouchesNothingElse) {
  for (const Protocol& p : PROTOCOLS) {
    SCOPED_TRACE(p.what);
    write_file("BIG.BIN", "mine");
    send(p, "BIG.BIN", pattern(10000), 4096);
    p.start("");
    EXPECT_EQ(contents("BIG.BIN"), "mine");
    EXPECT_EQ(contents("BIG.BIN.part"), pattern(4096));
    EXPECT_FALSE(stamped_by_sender("BIG.BIN.part"));
    EXPECT_EQ(names(), (std::set<std::string>{"BIG.BIN", "BIG.BIN.part"}));
    std::string report = reports();
    std::string kept =
        sj(" 中断!! 相手から応答がありません (時間切れ)。  受信した 4096 バイトは "
           "BIG.BIN.part に残しました。\n");
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), sj(p.heading) + kept);
    for (const std::string& n : names()) std::filesystem::remove(n);
    wire().on_sent = nullptr;
  }
}

TEST_F(EachProtocol, AFailedReceiveThatGotNothingKeepsNothing) {
  for (const Protocol& p : PROTOCOLS) {
    SCOPED_TRACE(p.what);
    send(p, "NONE.BIN", pattern(3000), 0);
    p.start("");
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(reports().find(sj("残しました")), std::string::npos);
    wire().on_sent = nullptr;
  }
}

TEST_F(EachProtocol, AWriteThatFailsStopsTheTransferAndSaysWhy) {
  for (const Protocol& p : PROTOCOLS) {
    SCOPED_TRACE(p.what);
    send(p, "FULL.BIN", pattern(64 * 1024));
    {
      FileSizeLimit full(10000);
      p.start("");
    }
    EXPECT_FALSE(exists("FULL.BIN"));
    EXPECT_EQ(names(), std::set<std::string>{"FULL.BIN.part"});
    EXPECT_LE(contents("FULL.BIN.part").size(), 10000u);
    std::string report = reports();
    EXPECT_EQ(report.rfind(sj(std::string(p.heading) +
                              " 中断!! ファイルに書き込めません (File too large)。  受信した "),
                           0),
              0u)
        << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1);  // the batch ends with it
    std::filesystem::remove("FULL.BIN.part");
    wire().on_sent = nullptr;
  }
}

TEST_F(EachProtocol, NamesAreMadeSafeOrRefused) {
  struct Case {
    std::string announced;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {"esc\x1b]0;PWN\x07\x7fname.txt", "esc_]0;PWN__name.txt"},
      {"..", nullptr},
      {".", nullptr},
      {"dir/", nullptr},
  };
  for (const Protocol& p : PROTOCOLS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.what) + " " + c.announced);
      machine.clear_output();
      send(p, c.announced, "abc");
      p.start("");
      EXPECT_EQ(machine.output().find('\x07'), std::string::npos);
      EXPECT_EQ(machine.output().find("\x1b]"), std::string::npos);
      if (c.stored != nullptr) {
        EXPECT_EQ(names(), std::set<std::string>{c.stored});
        EXPECT_EQ(contents(c.stored), "abc");
        EXPECT_EQ(reports().rfind(sj(std::string(p.heading) + " 完了: " + c.stored), 0), 0u);
      } else {
        EXPECT_TRUE(names().empty());
        std::string bare = c.announced == "dir/" ? "" : c.announced;
        std::string refused = sj(std::string(p.heading) + " 中断!! 受信したファイル名 \"" + bare +
                                 "\" は使えません。\n");
        std::string got = reports();
        EXPECT_EQ(got.rfind(refused, 0), 0u);
      }
      for (const std::string& n : names()) std::filesystem::remove(n);
      wire().on_sent = nullptr;
    }
  }
}

// A length beyond 32 bits cannot cut the file, but still makes a shorter one short.
TEST_F(ReceivedFileTest, AYmodemFileShorterThanItsHeaderSaidIsReportedShort) {
  for (const char* length : {"5000", "4294967295", "4294967296", "18446744073709551615"}) {
    SCOPED_TRACE(length);
    std::string data = pattern(1024);
    std::string text = std::string("SHORT.BIN") + '\0' + length + " 0";
    SenderPeer peer(header_block(text), data_blocks(data));
    peer.attach(wire());
    EXPECT_EQ(start_ymodem_receive(""), XFER_DONE);
    EXPECT_EQ(contents("SHORT.BIN"), data);
    EXPECT_EQ(reports(), sj((std::string("Ｙ－ＭＯＤＥＭ受信 完了: SHORT.BIN  1024 バイト  0.0 秒  "
                                         "1024000 バイト/秒  (ヘッダでは ") +
                             length + " バイト: 短いファイルです)\n")
                                .c_str()));
    std::filesystem::remove("SHORT.BIN");
    wire().on_sent = nullptr;
  }
}

TEST_F(ReceivedFileTest, TheXmodemFileIsTheTypedNameReplacedOnlyWhenWhole) {
  write_file("notes.txt", "important\n");
  // A sender that never starts: the old file stays as it was, nothing else remains.
  EXPECT_EQ(start_xmodem_receive("notes.txt"), -1);
  EXPECT_EQ(contents("notes.txt"), "important\n");
  EXPECT_EQ(names(), std::set<std::string>{"notes.txt"});
  EXPECT_EQ(reports(), sj("Ｘ－ＭＯＤＥＭ受信 中断!! 相手から応答がありません (時間切れ)。\n"));
}

}  // namespace
