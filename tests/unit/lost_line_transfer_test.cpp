// Transfers and macro waits on a line whose far end goes away in the middle. A wire that can
// never come back (a command that ended) ends the wait at once, as its timeout would: the same
// result and the same messages as on a peer that fell silent, without the protocol's
// silences. A wire that may come back (a device, a pty, tcp) waits as on a silent line, and the
// transfer goes on when the line is back in time.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "line/line.h"
#include "macro_test_support.h"
#include "shell/console/settings.h"
#include "tadro_peer.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"
#include "xmodem_peer.h"
#include "ymodem_test_support.h"

namespace {

// How the far end goes once the program has sent a given number of bytes: it falls silent
// with the line still there (the reference), the line is lost and stays lost, is lost and
// back a few seconds later, or its command ends.
enum class Outage { SILENT, LOST, BRIEF, GONE };
constexpr int BRIEF_SECONDS = 3;

// Wraps whatever peer is attached to the line; `when` looks at all the program has sent.
class Cut {
 public:
  Cut(MemoryLine& line, std::function<bool(const std::string&)> when, Outage how) : how_(how) {
    auto peer_sent = line.on_sent;
    auto peer_idle = line.on_idle;
    line.on_sent = [=, this](MemoryLine& l, const std::string& run) {
      // While lost nothing reaches the far end; once back, the peer hears again.
      if ((!cut_ || how_ == Outage::BRIEF) && peer_sent) peer_sent(l, run);
      if (!cut_ && when(l.sent)) cut(l);
    };
    line.on_idle = [=, this](MemoryLine& l, int64_t now) {
      if (cut_ && how_ == Outage::BRIEF && l.lost && now >= cut_at_ + BRIEF_SECONDS) {
        l.come_back();
      }
      // The peer goes on while the line is away; what it says waits for the line.
      if ((!cut_ || how_ == Outage::BRIEF) && peer_idle) peer_idle(l, now);
    };
  }

 private:
  void cut(MemoryLine& l) {
    cut_ = true;
    cut_at_ = the_machine().now_seconds();
    switch (how_) {
      case Outage::SILENT:
        l.to_program.clear();  // its last answer never comes
        break;
      case Outage::LOST:
        l.hang_up();
        break;
      case Outage::BRIEF:
        l.hang_up();
        break;
      case Outage::GONE:
        l.hang_up(true, "the command ended with exit status 0");
        break;
    }
  }
  Outage how_;
  bool cut_ = false;
  int64_t cut_at_ = 0;
};

std::function<bool(const std::string&)> after_bytes(size_t n) {
  return [n](const std::string& sent) { return sent.size() >= n; };
}

struct Outcome {
  int16_t result;
  std::string output;
  int64_t seconds;
  bool complete;   // everything arrived where it was going
  uint8_t reason;  // the cause the transfer recorded
};

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7 + (i >> 8));
  return s;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Kind {
  XMODEM_RECEIVE,
  XMODEM_SEND,
  YMODEM_RECEIVE,
  YMODEM_SEND,
  YMODEM_SEND_EOT,  // the line goes once the EOT is out
  TADRO_RECEIVE,
  TADRO_SEND
};

struct KindCase {
  const char* name;
  Kind kind;
  int16_t done;          // the result when the whole file moved
  int64_t silent_limit;  // seconds until the protocol gives a silent line up
};

class LostLineTransferTest : public FakeMachineTest {
 protected:
  LostLineTransferTest() {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("korimena_lost_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~LostLineTransferTest() override {
    set_the_machine(&machine);
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // One transfer on line 1 of a fresh machine.
  Outcome run(Kind kind, Outage how) {
    FakeMachine m;
    m.hang_limit_seconds = 2000;
    set_the_machine(&m);
    term_settings = TermSettings{};
    term_settings.line_number = 1;
    line_open();
    transfer_state = TransferState{};
    transfer_begin();
    transfer_outcome_begin();
    m.clear_output();
    MemoryLine& line = m.line(1);
    const std::string file = pattern(3 * 1024);
    Outcome o{};
    switch (kind) {
      case Kind::XMODEM_RECEIVE: {
        xtest::XmodemSenderPeer peer(xtest::xmodem_blocks(file));
        peer.attach(line);
        Cut cut(line, after_bytes(3), how);  // NAK, ACK, ACK: block 3 is on its way
        o.result = xmodem_receive("in.dat");
        o.complete = contents("in.dat") == file;
        break;
      }
      case Kind::XMODEM_SEND: {
        std::ofstream("out.dat", std::ios::binary) << file;
        xtest::XmodemReceiverPeer peer;
        peer.attach(line);
        peer.send(std::string(1, xtest::NAK));
        Cut cut(line, after_bytes(2 * 132), how);  // block 2 is out, its ACK on its way
        o.result = xmodem_send("out.dat");
        o.complete = peer.data == file;
        break;
      }
      case Kind::YMODEM_RECEIVE: {
        std::string header = std::string("in.bin") + '\0' + std::to_string(file.size());
        ytest::SenderPeer peer(ytest::header_block(header), ytest::data_blocks(file));
        peer.attach(line);
        Cut cut(line, after_bytes(4), how);  // C, ACK, C, ACK: data block 2 is on its way
        o.result = ymodem_receive_header();
        if (o.result == XFER_DONE) {
          std::FILE* f = std::fopen("in.bin", "wb");
          o.result = ymodem_receive_file(f);
          std::fclose(f);
        }
        o.complete = contents("in.bin") == file;
        break;
      }
      case Kind::YMODEM_SEND:
      case Kind::YMODEM_SEND_EOT: {
        std::ofstream("out.bin", std::ios::binary) << file;
        ytest::ReceiverPeer peer('C');
        peer.attach(line);
        peer.start();
        // The header and two blocks out; or all three and the EOT.
        size_t blocks = kind == Kind::YMODEM_SEND ? 2 : 3;
        size_t eot = kind == Kind::YMODEM_SEND ? 0 : 1;
        Cut cut(line, after_bytes(133 + blocks * 1029 + eot), how);
        o.result = ymodem_send_file("out.bin");
        o.complete = peer.data == file && peer.eots > 0;
        break;
      }
      case Kind::TADRO_RECEIVE: {
        TadroSenderPeer peer;
        peer.files = {{"F " + std::to_string(file.size()) + " 1996/1/2 3:4:6", file}};
        peer.attach(line);
        Cut cut(line, after_bytes(2), how);  // the offer and the accept: the data is on its way
        o.result = tadro_receive_header();
        if (o.result == XFER_DONE) {
          std::FILE* f = std::fopen("F", "wb");
          o.result = tadro_receive_data(f);
          std::fclose(f);
        }
        o.complete = contents("F") == file;
        break;
      }
      case Kind::TADRO_SEND: {
        std::ofstream("F", std::ios::binary) << file;
        TadroReceiverPeer peer;
        peer.attach(line);
        line.feed("M");
        // The header line is out; the accept comes at the receiver's next idle moment.
        auto header_out = [](const std::string& sent) { return sent.find('\r') != sent.npos; };
        Cut cut(line, header_out, how);
        o.result = tadro_send_file("F", 0);
        o.complete = peer.files.size() == 1 && peer.files[0] == file;
        break;
      }
    }
    o.output = m.output();
    o.seconds = m.now_seconds() - m.start_time;
    o.reason = transfer_outcome.reason;
    line_close();
    set_the_machine(&machine);
    return o;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};

const KindCase kinds[] = {
    {"XMODEM receive", Kind::XMODEM_RECEIVE, 0, 10},
    {"XMODEM send", Kind::XMODEM_SEND, 0, 60},
    {"YMODEM receive", Kind::YMODEM_RECEIVE, XFER_DONE, 100},
    {"YMODEM send", Kind::YMODEM_SEND, 0, 60},
    {"TADRO receive", Kind::TADRO_RECEIVE, 0, 10},
    {"TADRO send", Kind::TADRO_SEND, 0, 70},
};

TEST_F(LostLineTransferTest, AWireThatCannotComeBackEndsTheWaitAtOnceAsItsTimeout) {
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.name);
    Outcome silent = run(k.kind, Outage::SILENT);
    Outcome gone = run(k.kind, Outage::GONE);
    EXPECT_NE(silent.result, k.done);
    EXPECT_EQ(silent.seconds, k.silent_limit);
    EXPECT_EQ(gone.result, silent.result);
    EXPECT_EQ(gone.output, silent.output);
    EXPECT_EQ(gone.seconds, 0);
    // The same end, for its own reason.
    EXPECT_EQ(silent.reason, REASON_TIMEOUT);
    EXPECT_EQ(gone.reason, REASON_LINE_LOST);
  }
}

TEST_F(LostLineTransferTest, AWireThatMayComeBackWaitsAsASilentLineAndGoesOnWhenBackInTime) {
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.name);
    Outcome silent = run(k.kind, Outage::SILENT);
    Outcome lost = run(k.kind, Outage::LOST);
    EXPECT_EQ(lost.result, silent.result);
    EXPECT_EQ(lost.output, silent.output);
    EXPECT_EQ(lost.seconds, silent.seconds);
    EXPECT_EQ(lost.reason, REASON_LINE_LOST);  // still away when the wait ran out
    Outcome brief = run(k.kind, Outage::BRIEF);
    EXPECT_EQ(brief.result, k.done);
    EXPECT_TRUE(brief.complete);
    EXPECT_EQ(brief.seconds, BRIEF_SECONDS + 1);  // back at its next whole second
    EXPECT_EQ(brief.reason, REASON_NONE);
  }
}

// Only an ACK ends the EOT step: on a line gone for good that would be never.
TEST_F(LostLineTransferTest, AYmodemEotThatCanNeverBeAnsweredEndsTheSend) {
  Outcome gone = run(Kind::YMODEM_SEND_EOT, Outage::GONE);
  EXPECT_EQ(gone.result, XFER_TIMEOUT);
  EXPECT_EQ(gone.seconds, 0);
  Outcome brief = run(Kind::YMODEM_SEND_EOT, Outage::BRIEF);
  EXPECT_EQ(brief.result, 0);
  EXPECT_TRUE(brief.complete);
}

// WAIT and SWITCH have no time limit of their own: on a line gone for good they stop the
// macro (the ESC 50 s in is a user who gave up waiting); on one that comes back they go on.
TEST_F(MacroTest, WaitAndSwitchEndOnALineGoneForGoodAndGoOnWhenItComesBack) {
  const std::string macros[] = {
      "WAIT(\"READY\")\nSEND(\"go\")\nEOT\n",
      "SWITCH\nCASE(\"READY\")\nSEND(\"go\")\nEND\nEOT\n",
  };
  for (const std::string& macro : macros) {
    for (Outage how : {Outage::GONE, Outage::BRIEF}) {
      SCOPED_TRACE(macro + (how == Outage::GONE ? " gone" : " back"));
      line_close();  // a new wire: the last one may have ended for good
      line() = MemoryLine{};
      line_open();
      machine.clear_output();
      int64_t start = machine.now_seconds();
      machine.type_at(start + 50, "\x1b");
      line().feed("REA");
      line().on_idle = [&, start, how](MemoryLine& l, int64_t now) {
        if (now >= start + 5 && !l.lost && l.sent.empty() && l.to_program.empty()) {
          l.hang_up(how == Outage::GONE);
        } else if (how == Outage::BRIEF && l.lost && now >= start + 8) {
          l.come_back();
          l.feed("DY");
        }
      };
      int16_t r = run(macro);
      int64_t seconds = machine.now_seconds() - start;
      line().on_idle = nullptr;
      machine.console_.keys.clear();
      machine.console_.scheduled.clear();
      if (how == Outage::GONE) {
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(stopped());
        EXPECT_EQ(line().sent, "");
        EXPECT_EQ(seconds, 6);  // gone at 5 s, the jump at once
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(line().sent, "go");
      }
    }
  }
}

// With TIMEOUT armed, a line gone for good sends WAIT and SWITCH to the label at once, as
// their timeout would: the macro goes on there, long before the 600 seconds run out.
TEST_F(MacroTest, OnALineGoneForGoodAnArmedTimeoutJumpsAtOnce) {
  const std::string macros[] = {
      "TIMEOUT(600,LATE)\nWAIT(\"READY\")\nSEND(\"go\")\nEOT\n:LATE\nSEND(\"late\")\nEOT\n",
      "TIMEOUT(600,LATE)\nSWITCH\nCASE(\"READY\")\nSEND(\"go\")\nEND\nEOT\n:LATE\nSEND("
      "\"late\")\nEOT\n",
  };
  for (const std::string& macro : macros) {
    SCOPED_TRACE(macro);
    line_close();
    line() = MemoryLine{};
    line_open();
    machine.clear_output();
    int64_t start = machine.now_seconds();
    line().feed("REA");
    line().on_idle = [start](MemoryLine& l, int64_t now) {
      if (now >= start + 5 && !l.lost && l.to_program.empty()) l.hang_up(true);
    };
    int16_t r = run(macro);
    int64_t seconds = machine.now_seconds() - start;
    line().on_idle = nullptr;
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(stopped());
    EXPECT_EQ(line().sent, "");  // the gone wire takes nothing: the jump is what shows
    EXPECT_EQ(seconds, 6);       // gone at 5 s, the jump at once
    EXPECT_TRUE(output_has("マクロが終了しました。"));
  }
}

}  // namespace
