#include "line/board.h"

#include <cstring>
#include <deque>

#include "line/line.h"
#include "machine/pc98/machine_core.h"
#include "shell_test_support.h"

namespace {

// A scripted TOVBIOS at some vector: records every call and answers from a script.
class ScriptedBios {
 public:
  ScriptedBios(FakeMachine& m, uint8_t vector) {
    FarPtr entry = m.register_entry([this](CpuRegs* r) { call(r); });
    std::memcpy(m.memory() + mem_linear(entry) - 16, "TOVBIOS.123", 11);
    m.set_vector(vector, entry);
  }
  struct Call {
    uint8_t ah, al, dl;
    std::string block;
  };
  std::vector<Call> calls;
  std::deque<uint8_t> put_answers;  // AH for 03h
  std::deque<uint8_t> status_ch;    // CH for 06h (AH 0)
  uint8_t open_answer = 0;

 private:
  void call(CpuRegs* r) {
    Call c{r->ah, r->al, r->dl, {}};
    if (r->ah == 0x00) {
      const uint8_t* p = mem_image() + ((uint32_t(r->ds) << 4) + r->si);
      c.block.assign(reinterpret_cast<const char*>(p), 137);
      r->ah = open_answer;
    } else if (r->ah == 0x03) {
      r->ah = put_answers.empty() ? 0 : put_answers.front();
      if (!put_answers.empty()) put_answers.pop_front();
      if (r->ah == 0xE0) the_machine().idle_poll();
    } else if (r->ah == 0x06) {
      r->ah = 0;
      r->ch = status_ch.empty() ? 0x10 : status_ch.front();
      if (!status_ch.empty()) status_ch.pop_front();
    } else {
      r->ah = 0;
    }
    calls.push_back(c);
  }
};

class BoardTest : public ShellTest {
 protected:
  BoardTest() {
    for (int v = 0; v < 256; ++v) machine.set_vector(static_cast<uint8_t>(v), machine.iret_stub());
  }
};

TEST_F(BoardTest, DetectFindsTheLowestSignatureAndReportsIt) {
  ScriptedBios high(machine, 0x70);
  ScriptedBios at_61(machine, 0x61);
  EXPECT_EQ(board_detect(), 0x61);
  EXPECT_EQ(machine.output(),
            sj("ＢＩＯＳのバージョンは 1.23 です\n割り込み 61H を使用しています。\n"));
}

TEST_F(BoardTest, DetectIgnoresVectorsOutsideTheRange) {
  ScriptedBios low(machine, 0x3F);
  ScriptedBios beyond(machine, 0x80);
  EXPECT_EQ(board_detect(), 0);
  EXPECT_EQ(machine.output(), sj("ＢＩＯＳが組み込まれていません\n"));
}

TEST_F(BoardTest, OpenHandsTheBlockForChannelAndSpeedAndCallsWhereFound) {
  ScriptedBios bios(machine, 0x65);
  ASSERT_EQ(board_detect(), 0x65);
  board_prepare(3, 10);
  EXPECT_EQ(board_open(), 0);
  ASSERT_EQ(bios.calls.size(), 4u);
  EXPECT_EQ(bios.calls[0].ah, 0x11);
  EXPECT_EQ(bios.calls[0].al, 0x00);
  EXPECT_EQ(bios.calls[1].ah, 0x00);
  EXPECT_EQ(bios.calls[1].al, 3);
  EXPECT_EQ(bios.calls[2].ah, 0x05);
  EXPECT_EQ(bios.calls[2].dl, 0x00);
  EXPECT_EQ(bios.calls[3].ah, 0x10);
  EXPECT_EQ(bios.calls[3].dl, 0x02);
  const std::string& b = bios.calls[1].block;
  EXPECT_EQ(uint8_t(b[0]) | uint8_t(b[1]) << 8, 0x50E2);
  EXPECT_EQ(uint8_t(b[6]), 0x4F);
  EXPECT_EQ(uint8_t(b[7]), 0x0A);
  EXPECT_EQ(uint8_t(b[8]) | uint8_t(b[9]) << 8, 0);  // receive area offset
  EXPECT_NE(uint8_t(b[10]) | uint8_t(b[11]) << 8, 0);
  EXPECT_EQ(uint8_t(b[12]) | uint8_t(b[13]) << 8, 0x1000);
  EXPECT_EQ(uint8_t(b[14]) | uint8_t(b[15]) << 8, 0x0002);
  EXPECT_EQ(uint8_t(b[22]) | uint8_t(b[23]) << 8, 0x0400);
  for (int i : {2, 3, 4, 5}) EXPECT_EQ(b[i], 0);
  for (int i = 0x18; i < 137; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(BoardTest, PutWaitsForRoomAndOffersTheByteAgainOnBusy) {
  ScriptedBios bios(machine, 0x60);
  board_detect();
  board_prepare(1, 0);
  bios.status_ch = {0x00, 0x00, 0x10};
  bios.put_answers = {0xE0, 0xDF, 0x00};
  EXPECT_EQ(board_put_byte('Z'), 0);
  std::string seen;
  for (auto& c : bios.calls) seen += c.ah == 0x06 ? 's' : c.ah == 0x03 ? char(c.dl) : '?';
  EXPECT_EQ(seen, "sssZZZ");
}

TEST_F(BoardTest, PutGivesUpAfterTenSecondsAndSaysSoOnce) {
  ScriptedBios bios(machine, 0x60);
  board_detect();
  bios.put_answers = std::deque<uint8_t>(100000, 0xE0);
  machine.clear_output();
  int64_t start = machine.now_seconds();
  board_put_byte('a');
  board_put_byte('b');
  EXPECT_EQ(machine.now_seconds() - start, 20);  // ten seconds for each byte
  EXPECT_EQ(machine.output(), sj("\n回線がデータを受け付けません。\n"));
}

TEST_F(BoardTest, EachCallGoesWhereTheVectorPointsNow) {
  ScriptedBios first(machine, 0x60);
  ScriptedBios second(machine, 0x61);
  board_detect();
  board_prepare(1, 0);
  board_get_byte();
  // Repointed by hand in the image, as a resident program would.
  std::memcpy(mem_image() + 4 * 0x60, mem_image() + 4 * 0x61, 4);
  board_get_byte();
  int_set_vector(0x60, machine.iret_stub());
  board_get_byte();
  int_set_vector(0x60, FarPtr{0x1234, 0x5000});  // nothing known there: not entered
  board_get_byte();
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(second.calls.size(), 1u);
}

TEST_F(BoardTest, GetTellsANulFromNothing) {
  machine.tovbios.install();  // the fixture cleared the vectors
  term_settings.line_number = 1;
  line_open();
  EXPECT_EQ(line_receive_byte(), 0);
  EXPECT_EQ(line_rx_pending(), 0);
  machine.line(1).feed(std::string("\0", 1));
  EXPECT_EQ(line_receive_byte(), 0);
  EXPECT_EQ(line_rx_pending(), 1);
  received_char = 'x';
  EXPECT_EQ(line_receive_char(&received_char), 0);
  EXPECT_EQ(received_char, 0);
  line_send_cancel();
  EXPECT_EQ(machine.line(1).sent, std::string(8, '\x18'));
}

TEST_F(ShellTest, SpeedCodesFollowBothTables) {
  struct {
    const char* text;
    int16_t line;
    uint16_t code;
  } cases[] = {{"38400", 0, 4},    {"75", 0, 2048},  {"150", 0, 1024},  {"57600", 0, 8},
               {"115200", 0, 8},   {"230400", 0, 8}, {"103936", 0, 4},  // 38400 + 65536
               {nullptr, 0, 8},    {"9600", 0, 16},  {"9699", 1, 1},    {"9600", 1, 1},
               {"75", 1, 0},       {"150", 1, 0},    {"230400", 1, 10}, {"115200", 1, 9},
               {"57600", 1, 8},    {"38400", 1, 7},  {"300", 1, 6},     {nullptr, 1, 0},
               {"  +1200x", 1, 4}, {"-9600", 1, 0}};
  for (auto& c : cases)
    EXPECT_EQ(line_speed_code(c.text, c.line), c.code) << (c.text ? c.text : "-");
}

}  // namespace
