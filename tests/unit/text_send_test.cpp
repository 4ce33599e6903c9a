#include "transfer/text_send.h"

#include <string>

#include "tadro_peer.h"

using namespace std::string_literals;

namespace {

using TextSendTest = LineTest;

TEST_F(TextSendTest, SendsTheBytesAsStoredUpToTheFirstEndOfText) {
  struct {
    std::string file;
    std::string sent;
  } cases[] = {
      {"AB\r\nC", "AB\r\nC"},
      {"A\x1a"
       "B",
       "A"},
      {"\x1a", ""},
      {"", ""},
      {"\0\xff\n"s, "\0\xff\n"s},
  };
  for (auto& c : cases) {
    wire().sent.clear();
    make_file("T.TXT", c.file);
    EXPECT_EQ(text_send("T.TXT"), 0) << c.file;
    machine.pump_devices();
    EXPECT_EQ(wire().sent, c.sent) << c.file;
  }
}

TEST_F(TextSendTest, AFileThatCannotBeOpenedSendsNothing) {
  fs::create_directory("D");
  EXPECT_EQ(text_send("MISSING"), -1);
  EXPECT_EQ(text_send(nullptr), -1);
  EXPECT_EQ(text_send("D"), -1);  // a read error is not the end of the text
  machine.pump_devices();
  EXPECT_EQ(wire().sent, "");
  EXPECT_EQ(machine.output(), "");
}

TEST_F(TextSendTest, OneEchoIsShownAndLoggedPerByteSentTheRestWaits) {
  wire().on_sent = [](MemoryLine& l, const std::string& run) {
    for (char c : run) l.feed(std::string(2, c));
  };
  make_file("T.TXT", "abc");
  EXPECT_EQ(text_send("T.TXT"), 0);
  EXPECT_EQ(machine.output(), "aab");
  EXPECT_EQ(term_settings.log_fill, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(term_settings.log_buffer), 3), "aab");
  std::string left;
  for (;;) {
    int16_t c = line_receive_byte();
    if (!line_rx_pending()) break;
    left += static_cast<char>(c);
  }
  EXPECT_EQ(left, "bcc");
}

TEST_F(TextSendTest, EscStopsAfterTheByteInProgressAndOnePoll) {
  wire().feed("xy");
  machine.type("\x1b");
  make_file("T.TXT", "ABC");
  EXPECT_EQ(text_send("T.TXT"), -1);
  machine.pump_devices();
  EXPECT_EQ(wire().sent, "A");
  EXPECT_EQ(machine.output(), "x");
}

TEST_F(TextSendTest, OtherKeysAreSwallowedWhole) {
  machine.press(PcKey::F4);
  machine.type("q");
  make_file("T.TXT", "ABCD");
  EXPECT_EQ(text_send("T.TXT"), 0);
  machine.pump_devices();
  EXPECT_EQ(wire().sent, "ABCD");
  EXPECT_TRUE(machine.console_.keys.empty());
}

}  // namespace
