// ZMODEM started by the host in the session (its sz, its rz), the receive step's hold on what
// may begin a header, KORIMENA_ZMODEM=manual, and the macro's ZMODEM lines.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "line/receive_step.h"
#include "macro/macro.h"
#include "shell/session/session.h"
#include "tadro_peer.h"
#include "transfer/zmodem.h"
#include "zmodem_peer.h"

namespace {

using namespace ztest;
using File = SenderPeer::File;

class ZmodemSessionTest : public LineTest {
 protected:
  ZmodemSessionTest() {
    std::snprintf(term_settings.log_path, sizeof term_settings.log_path, "s.log");
    open_log();
    machine.console_.cursor_reply = [] { return std::string("\x1b[05;01R"); };
    machine.clear_output();
  }
  ~ZmodemSessionTest() override {
    if (term_settings.log_stream != nullptr) std::fclose(term_settings.log_stream);
    term_settings.log_stream = nullptr;
    unsetenv("KORIMENA_ZMODEM");
  }
  MemoryLine& wire() { return machine.line(1); }
  static void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7 + (i >> 8));
    return s;
  }
  std::string log_contents() {
    session_write_held_log();
    std::fflush(term_settings.log_stream);
    return contents("s.log");
  }
  // The session until F1 and Y, typed `after` seconds from now.
  void run_session(int64_t after) {
    machine.type_at(machine.now_seconds() + after, machine.key_bytes(PcKey::F1) + "Y");
    session_loop();
  }
  bool shown(const char* utf8) const {
    return machine.output().find(sjis_from_utf8(utf8)) != std::string::npos;
  }
};

const std::string SZ_START = "rz\r" + zwire::hex_header(ZRQINIT, 0);

TEST_F(ZmodemSessionTest, AHostsSzLandsItsFileWithNoKeyAndItsPromptFollows) {
  std::string data = pattern(20000);
  SenderPeer peer({File("got.bin", data)});
  peer.over_and_out = "OO$ ";
  peer.attach(wire());
  peer.send(SZ_START);
  run_session(3);
  EXPECT_EQ(contents("got.bin"), data);
  const std::string out = machine.output();
  // The header is neither shown nor logged; the prompt after "OO" is, after the result line.
  EXPECT_EQ(out.find("**\x18"), std::string::npos);
  size_t done = out.find(sjis_from_utf8("Ｚ－ＭＯＤＥＭ受信 完了: got.bin  20000 バイト"));
  ASSERT_NE(done, std::string::npos);
  EXPECT_NE(out.find("$ ", done), std::string::npos);
  EXPECT_EQ(log_contents(), "rz\r$ ");
}

TEST_F(ZmodemSessionTest, AHostsRzOpensTheSendDialog) {
  write_file("up.bin", pattern(3000));
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  machine.type_at(machine.now_seconds() + 1, "up.bin\r");
  run_session(5);
  ASSERT_EQ(peer.files.size(), 1u);
  EXPECT_EQ(peer.files[0].data, pattern(3000));
  EXPECT_TRUE(peer.finished);
  // Its own receiver is there: no "rz" typed at the host.
  EXPECT_FALSE(peer.heard.starts_with("rz"));
  EXPECT_TRUE(shown("Ｚ－ＭＯＤＥＭ送信 完了: up.bin  3000 バイト"));
  EXPECT_EQ(log_contents(), "");
}

// RETURN on an empty name or ESC declines: the host's rz is sent the cancel and ends at once,
// and nothing of its offer is left for the session to show or to take for a new one.
TEST_F(ZmodemSessionTest, DecliningTheDialogCancelsTheHostsRz) {
  for (const char* key : {"\r", "\x1b"}) {
    SCOPED_TRACE(int(key[0]));
    machine.clear_output();
    SimPeer rz;
    rz.attach(wire());
    rz.send(zwire::hex_header(ZRINIT, zwire::flags(0x23)) +
            zwire::hex_header(ZRINIT, zwire::flags(0x23)) + "bye");
    machine.type_at(machine.now_seconds() + 1, key);
    run_session(4);
    EXPECT_EQ(rz.heard, cancel_sequence());
    std::string out = machine.output();
    size_t dialog = out.find(sjis_from_utf8("Ｚ－ＭＯＤＥＭ送信"));
    ASSERT_NE(dialog, std::string::npos);
    EXPECT_EQ(out.find(sjis_from_utf8("Ｚ－ＭＯＤＥＭ送信"), dialog + 1), std::string::npos);
    EXPECT_EQ(out.find("\x8a"), std::string::npos);
    EXPECT_NE(out.find("bye"), std::string::npos);
    rz.detach();
  }
}

// The session holds back what may begin a start header until it is one, cannot be one, or the
// hold's time has passed; a macro's waits and the text send are not held.
TEST_F(ZmodemSessionTest, WhatMayBeginAHeaderIsHeldOnlyAWhile) {
  const std::string BAD_CRC = zwire::hex_header(ZRINIT, zwire::flags(0x23)).substr(0, 17) + "1";
  const std::string ZRPOS_HEADER = zwire::hex_header(ZRPOS, 0).substr(0, 18);
  struct Case {
    const char* name;
    std::string bytes;
    std::string at_once;   // shown before the hold has passed
    std::string in_total;  // shown (and logged) in the end
    uint8_t seen;
  } cases[] = {
      {"a prompt that ends in **", "$ **", "$ ", "$ **", SEEN_NOTHING},
      {"stars that are text", "**x ***y", "**x ***y", "**x ***y", SEEN_NOTHING},
      {"a header with a bad CRC", BAD_CRC, BAD_CRC, BAD_CRC, SEEN_NOTHING},
      {"another type", ZRPOS_HEADER, ZRPOS_HEADER, ZRPOS_HEADER, SEEN_NOTHING},
      {"a ZRQINIT", "x*" + zwire::hex_header(ZRQINIT, 0).substr(0, 18), "x*", "x*",
       SEEN_ZMODEM_SENDER},
      {"a ZRINIT", zwire::hex_header(ZRINIT, zwire::flags(0x23)).substr(0, 18), "", "",
       SEEN_ZMODEM_RECEIVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_contents();
    std::ofstream("s.log", std::ios::trunc).close();
    machine.clear_output();
    wire().feed(c.bytes);
    uint8_t seen = SEEN_NOTHING, any = SEEN_NOTHING;
    uint8_t b;
    for (size_t i = 0; i < c.bytes.size() + 2; ++i) {
      session_receive_step(&b, &seen);
      if (seen != SEEN_NOTHING) any = seen;
    }
    EXPECT_EQ(machine.output(), c.at_once);
    EXPECT_EQ(any, c.seen);
    machine.advance_ms(HEADER_HOLD_MS);
    session_receive_step(&b, &seen);
    EXPECT_EQ(machine.output(), c.in_total);
    EXPECT_EQ(log_contents(), c.in_total);
  }
  // Without watching (a macro's wait), nothing is held.
  machine.clear_output();
  wire().feed("**");
  uint8_t b;
  EXPECT_EQ(session_receive_step(&b), 1);
  EXPECT_EQ(session_receive_step(&b), 1);
  EXPECT_EQ(machine.output(), "**");
}

TEST_F(ZmodemSessionTest, ManualLeavesTheHeaderToTheSession) {
  setenv("KORIMENA_ZMODEM", "manual", 1);
  EXPECT_FALSE(zmodem_starts_by_host());
  SenderPeer peer({File("got.bin", "data")});
  peer.attach(wire());
  peer.send(SZ_START);
  run_session(2);
  EXPECT_EQ(peer.offers, 0);
  EXPECT_EQ(log_contents(), SZ_START);
  unsetenv("KORIMENA_ZMODEM");
  EXPECT_TRUE(zmodem_starts_by_host());
}

TEST_F(ZmodemSessionTest, MacroLinesInARowSendOneBatch) {
  write_file("a.bin", "first");
  write_file("b.bin", "second");
  ReceiverPeer peer;
  peer.attach(wire());
  peer.start();
  write_file("T.MAC", "ZMODEM(U,\"a.bin\")\nzmodem(u,\"b.bin\")\nSEND(\"after\")\nEOT\n");
  EXPECT_EQ(macro_run("T.MAC"), 0);
  ASSERT_EQ(peer.files.size(), 2u);
  EXPECT_EQ(peer.files[1].data, "second");
  EXPECT_TRUE(peer.finished);
  // One session: one start, one end, before the next line's text.
  EXPECT_EQ(peer.requests, 1);
  EXPECT_TRUE(peer.heard.ends_with("OOafter"));
  EXPECT_TRUE(shown("Ｚ－ＭＯＤＥＭ送信 合計: 2 ファイル  11 バイト"));
}

TEST_F(ZmodemSessionTest, AMacroReceivesTheWholeBatchIntoItsDirectory) {
  std::filesystem::create_directory("in");
  SenderPeer peer({File("x.bin", "xx"), File("y.bin", "yyy")});
  peer.attach(wire());
  write_file("T.MAC", "ZMODEM(D,\"in/\")\nZMODEM(Q,\"in/\")\nSEND(\"never\")\n");
  EXPECT_EQ(macro_run("T.MAC"), -1);
  EXPECT_EQ(contents("in/x.bin"), "xx");
  EXPECT_EQ(contents("in/y.bin"), "yyy");
  EXPECT_TRUE(shown("マクロを中断しました。"));
  EXPECT_EQ(peer.heard.find("never"), std::string::npos);
}

}  // namespace
