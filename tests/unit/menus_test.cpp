#include "shell/menus/menus.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/session/session.h"
#include "tadro_peer.h"

namespace {

const char* const LABELS[] = {"ＴＡＤＲＯ           ", "ＸＭＯＤＥＭ(128/SUM)",
                              "ＹＭＯＤＥＭ         ", "テキスト送信         ",
                              "ＺＭＯＤＥＭ         "};
// The labels of each menu, in order: ZMODEM last in both.
const std::vector<int> RECEIVE_ITEMS = {0, 1, 2, 4};
const std::vector<int> SEND_ITEMS = {0, 1, 2, 3, 4};

class MenuTest : public LineTest {
 protected:
  // The console reports these positions (row;col from 1) in turn, the last one from then on.
  void cursor_at(std::vector<std::string> replies) {
    replies_ = std::move(replies);
    machine.console_.cursor_reply = [this] {
      std::string r = replies_.front();
      if (replies_.size() > 1) replies_.erase(replies_.begin());
      return "\x1b[" + r + "R";
    };
  }
  std::string menu_items(const std::vector<int>& items) {
    std::string s;
    for (int i : items) s += "\n   " + sj(LABELS[i]);
    return s;
  }
  std::string marker(int row, const char* mark) {
    return "\x1b[" + std::to_string(row) + ";1H\x1b[7m" + sj(mark) + "\x1b[0m";
  }
  std::string at(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  }
  std::vector<std::string> replies_;
};

TEST_F(MenuTest, ReceiveMenuIsDrawnUnderTheCursorAndEscPutsTheScreenBack) {
  cursor_at({"05;12"});
  machine.type("\x1b");
  EXPECT_EQ(choose_transfer(MENU_RECEIVE), -1);
  EXPECT_EQ(machine.output(), "\x1b[6n\x1b[>5h" + menu_items(RECEIVE_ITEMS) + marker(6, "受") +
                                  at(5, 12) + "\x1b[J\x1b[>5l");
}

TEST_F(MenuTest, SendMenuOnTheLastRowStandsOnRows19To23) {
  cursor_at({"24;05"});
  machine.type("\x1b");
  EXPECT_EQ(choose_transfer(MENU_SEND), -1);
  // Row 23 from 0: the items scrolled the screen up by five; the cursor's line is now 18.
  EXPECT_EQ(machine.output(), "\x1b[6n\x1b[>5h" + menu_items(SEND_ITEMS) + marker(20, "送") +
                                  at(19, 5) + "\x1b[J\x1b[>5l");
}

TEST_F(MenuTest, ArrowsMoveAndWrapOtherKeysDoNothing) {
  struct Case {
    int16_t kind;
    std::vector<PcKey> arrows;  // pressed before RETURN
    const char* typed;          // typed before the arrows
    int16_t chosen;
  } cases[] = {
      {MENU_RECEIVE, {PcKey::UP}, "", 3},
      {MENU_RECEIVE, {PcKey::UP, PcKey::DOWN}, "", 0},
      {MENU_RECEIVE, {PcKey::DOWN, PcKey::DOWN, PcKey::DOWN, PcKey::DOWN}, "", 0},
      {MENU_RECEIVE, {PcKey::DOWN, PcKey::DOWN}, "", 2},
      {MENU_SEND, {PcKey::UP}, "", 4},
      {MENU_SEND, {PcKey::DOWN, PcKey::DOWN, PcKey::DOWN}, "", 3},
      {MENU_SEND, {PcKey::DOWN, PcKey::DOWN, PcKey::DOWN, PcKey::DOWN, PcKey::DOWN}, "", 0},
      {MENU_SEND, {PcKey::LEFT, PcKey::RIGHT, PcKey::ROLL_UP, PcKey::INS, PcKey::HELP}, "aEX5", 0},
  };
  cursor_at({"03;01"});
  for (auto& c : cases) {
    for (char ch : std::string(c.typed)) machine.type(std::string(1, ch));
    for (PcKey k : c.arrows) machine.press(k);
    machine.type("\r");
    EXPECT_EQ(choose_transfer(c.kind), c.chosen) << c.typed << c.arrows.size();
    EXPECT_TRUE(machine.console_.keys.empty());
  }
}

TEST_F(MenuTest, TheMarkerIsWipedWhereItStoodAndDrawnWhereItGoes) {
  cursor_at({"05;12"});
  machine.press(PcKey::UP);
  machine.type("z\r");
  EXPECT_EQ(choose_transfer(MENU_RECEIVE), 3);
  std::string out = machine.output();
  std::string loop = marker(6, "受") + at(6, 1) + "  " + marker(9, "受") + at(9, 1) + "  " +
                     marker(9, "受") + at(5, 12) + "\x1b[J\x1b[>5l";
  ASSERT_GE(out.size(), loop.size());
  EXPECT_EQ(out.substr(out.size() - loop.size()), loop);
}

TEST_F(MenuTest, NoChoiceOnlyPutsTheScreenBack) {
  cursor_at({"05;12"});
  run_send_choice(-1);
  EXPECT_EQ(machine.output(), "\x1b[6n" + at(5, 12) + "\x1b[J");
  machine.clear_output();
  run_receive_choice(-1);
  EXPECT_EQ(machine.output(), "\x1b[6n" + at(5, 12) + "\x1b[J");
}

TEST_F(MenuTest, FileNameDialogGivesTheTypedNameOrNone) {
  struct {
    const char* keys;
    const char* result;  // nullptr: none
  } cases[] = {{"NAME.TXT\r", "NAME.TXT"}, {"\r", nullptr}, {"AB\x1b", nullptr}};
  cursor_at({"07;03"});
  for (auto& c : cases) {
    machine.clear_output();
    machine.type(c.keys);
    char* r = ask_file_name();
    if (c.result) {
      ASSERT_NE(r, nullptr) << c.keys;
      EXPECT_STREQ(r, c.result);
    } else {
      EXPECT_EQ(r, nullptr) << c.keys;
    }
    std::string out = machine.output();
    EXPECT_EQ(out.rfind("\x1b[6nFile name\n\x1b[>5l\x1b[s" + std::string(80, '_') + "\x1b[u", 0),
              0u);
    std::string end = "\x1b[>5h\x1b[>5l" + at(7, 3) + "\x1b[J";
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << c.keys;
  }
}

TEST_F(MenuTest, SendChoiceWithAMissingFileSaysSoOnceTheScreenIsBack) {
  cursor_at({"05;12", "06;01"});
  machine.type("NOPE\r");
  run_send_choice(0);
  std::string out = machine.output();
  EXPECT_EQ(out.rfind("\x1b[6n" + sj("Ｔ－ＡＤＲＯ送信\n") + "\x1b[6nFile name\n", 0), 0u);
  EXPECT_EQ(out.find("File \x1b"), std::string::npos);
  std::string end = at(6, 1) + "\x1b[J" + at(5, 12) + "\x1b[J\n" +
                    sj("Ｔ－ＡＤＲＯ送信 中断!! ファイル NOPE がありません。\n");
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  machine.pump_devices();
  EXPECT_EQ(wire().sent, "");
}

TEST_F(MenuTest, TextSendComesWithoutHeadingAndLeavesTheEchoOnScreen) {
  cursor_at({"05;12", "06;01"});
  wire().on_sent = [](MemoryLine& l, const std::string& run) { l.feed(run); };
  make_file("T.TXT", "hi");
  machine.type("T.TXT\r");
  run_send_choice(3);
  std::string out = machine.output();
  EXPECT_EQ(out.rfind("\x1b[6n\x1b[6nFile name\n", 0), 0u);
  // The dialog erased, then the echo, then the line that tells how the send went (at the
  // echo's column 1 here: no line feed first).
  std::string end = at(6, 1) + "\x1b[Jhi\x1b[6n" +
                    sj("テキスト送信 完了: T.TXT  2 バイト  1 行  0.0 秒  2000 バイト/秒\n");
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

TEST_F(MenuTest, ReceiveChoicesPrintTheirHeadingsPutTheScreenBackAndTellHowTheyEnded) {
  struct {
    int16_t sel;
    const char* heading;
    const char* result;  // after the screen is back; none when no transfer began
  } cases[] = {
      {0, "Ｔ－ＡＤＲＯ受信\n", "\nＴ－ＡＤＲＯ受信 中断!! ESC キーで中断しました。\n"},
      {1, "Ｘ－ＭＯＤＥＭ受信\n", ""},
      {2, "Ｙ－ＭＯＤＥＭ受信\n", "\nＹ－ＭＯＤＥＭ受信 中断!! ESC キーで中断しました。\n"},
  };
  cursor_at({"05;12"});
  for (auto& c : cases) {
    machine.clear_output();
    machine.type("\x1b");  // leaves the dialog, or stops the transfer at once
    run_receive_choice(c.sel);
    std::string out = machine.output();
    EXPECT_EQ(out.rfind("\x1b[6n" + sj(c.heading), 0), 0u) << c.sel;
    std::string end = at(5, 12) + "\x1b[J" + sj(c.result);
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << c.sel;
    EXPECT_TRUE(fs::is_empty(dir_)) << c.sel;
  }
}

TEST_F(MenuTest, F5ReceivesATadroFileAndTheSessionGoesOnBelowTheResultLine) {
  struct {
    const char* cursor;
    std::string before_result;  // a line of its own unless the menu was opened in column 1
  } cases[] = {{"10;07", "\n"}, {"10;01", ""}};
  for (auto& c : cases) {
    cursor_at({c.cursor});
    machine.clear_output();
    fs::remove("GOT.TXT");
    TadroSenderPeer peer;
    peer.attach(wire());
    peer.files = {{"GOT.TXT 4 1996/1/2 3:4:6", "data"}};
    machine.press(PcKey::F5);
    machine.type("\r");
    EXPECT_EQ(session_key_step(), 0);
    EXPECT_EQ(contents("GOT.TXT"), "data");
    std::string out = machine.output();
    EXPECT_NE(out.find(sj("Ｔ－ＡＤＲＯ受信\n")), std::string::npos);
    int column = std::atoi(c.cursor + 3);
    // No time passed on the fake clock: the rate is over the one millisecond measured at least.
    std::string end = at(10, column) + "\x1b[J" + c.before_result +
                      sj("Ｔ－ＡＤＲＯ受信 完了: GOT.TXT  4 バイト  0.0 秒  4000 バイト/秒\n");
    EXPECT_EQ(out.substr(out.size() - end.size()), end) << c.cursor;
    wire().on_sent = nullptr;  // the peer goes with this round
  }
}

// ---- file particulars ----

TEST_F(MenuTest, FileInfoHasYellowLabelsAndFixedFormats) {
  show_file_info("README.TXT", 1234, 1995, 6, 15, 13, 45, 30);
  EXPECT_EQ(machine.output(),
            "\x1b[0;33mFile \x1b[0mREADME.TXT  \x1b[0;33mSize \x1b[0m1234  "
            "\x1b[0;33mDate \x1b[0m1995/ 6/15  \x1b[0;33mTime \x1b[0m13:45.30\n");
}

TEST_F(MenuTest, LocalFileIsLookedUpAndShown) {
  make_file("R.TXT", std::string(1234, 'r'), 1995, 6, 15, 13, 45, 31);
  EXPECT_EQ(check_local_file("R.TXT"), -1);
  std::string out = machine.output();
  EXPECT_NE(out.find("File \x1b[0mR.TXT  "), std::string::npos);
  EXPECT_NE(out.find("Size \x1b[0m1234  "), std::string::npos);
  EXPECT_NE(out.find("Date \x1b[0m1995/ 6/15  "), std::string::npos);
  EXPECT_NE(out.find("Time \x1b[0m13:45.30\n"), std::string::npos);
  machine.clear_output();
  EXPECT_EQ(check_local_file("NONE"), 0);
  EXPECT_EQ(check_local_file(nullptr), 0);
  EXPECT_EQ(machine.output(), "");
}

TEST_F(MenuTest, HeaderTimeIsShownInTheProgramsZoneAndDashedBefore1980) {
  struct {
    const char* tz;  // nullptr: the default zone
    uint32_t mtime;
    const char* date;
    const char* time;
  } cases[] = {
      {nullptr, 946684800, "2000/ 1/ 1", "09:00.00"}, {nullptr, 0, "----/--/--", "--:--.--"},
      {nullptr, 315500400, "1980/ 1/ 1", "00:00.00"},  // 1980-01-01 00:00 JST
      {nullptr, 315500399, "----/--/--", "--:--.--"}, {"UTC0", 946684800, "2000/ 1/ 1", "00:00.00"},
  };
  for (auto& c : cases) {
    if (c.tz) setenv("TZ", c.tz, 1);
    dos_reload_time_zone();
    machine.clear_output();
    show_header_file_info("Y.BIN", 7, c.mtime);
    EXPECT_EQ(machine.output(),
              "\x1b[0;33mFile \x1b[0mY.BIN  \x1b[0;33mSize \x1b[0m7  "
              "\x1b[0;33mDate \x1b[0m" +
                  std::string(c.date) + "  \x1b[0;33mTime \x1b[0m" + c.time + "\n")
        << c.mtime;
    unsetenv("TZ");
    dos_reload_time_zone();
  }
}

}  // namespace
