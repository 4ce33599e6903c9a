#include "transfer/transfer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "transfer_test_support.h"

namespace {

using TransferPrimitivesTest = TransferTest;

TEST_F(TransferPrimitivesTest, Crc16IsTheXmodemCrc) {
  EXPECT_EQ(crc16_block(0, nullptr), 0);
  const char* check = "123456789";
  EXPECT_EQ(crc16_block(9, reinterpret_cast<const uint8_t*>(check)), 0x31C3);
  EXPECT_EQ(transfer_state.crc16_table[1], 0x1021);
  EXPECT_EQ(transfer_state.crc16_table[255], 0x1EF0);
  // 128 NUL bytes, the data of an end-of-batch block, give 0.
  uint8_t zeros[128] = {};
  EXPECT_EQ(crc16_block(128, zeros), 0);
}

TEST_F(TransferPrimitivesTest, EscStaysRequestedUntilTheNextTransferBegins) {
  EXPECT_EQ(transfer_abort_requested(), 0);
  machine.type("\x1b");
  EXPECT_EQ(transfer_abort_requested(), -1);
  EXPECT_EQ(transfer_state.transfer_status, TRANSFER_ABORT_BIT);
  EXPECT_EQ(transfer_abort_requested(), -1);
  EXPECT_EQ(transfer_abort_requested(), -1);
  transfer_begin();
  EXPECT_EQ(transfer_abort_requested(), 0);
}

TEST_F(TransferPrimitivesTest, KeyPollSwallowsAFunctionKeyWholeAndReportsEscOnlyOnce) {
  machine.type(
      "\x7f\x81"
      "a\x1b");
  EXPECT_EQ(transfer_key_poll(), 0);  // F1, both codes
  EXPECT_EQ(transfer_key_poll(), 0);  // 'a'
  EXPECT_EQ(transfer_key_poll(), -1);
  EXPECT_EQ(transfer_key_poll(), 0);
  EXPECT_EQ(transfer_state.transfer_status & TRANSFER_ABORT_BIT, TRANSFER_ABORT_BIT);
  EXPECT_TRUE(machine.console_.keys.empty());
}

TEST_F(TransferPrimitivesTest, ProgressFigureIsPrintedOnlyWhenTheCountChanges) {
  transfer_key_poll();
  EXPECT_EQ(machine.output(), "");
  transfer_state.transfer_count = 1024;
  transfer_key_poll();
  transfer_key_poll();
  EXPECT_EQ(machine.output(), "\x1b[sSize 1024 \x1b[u");
  transfer_state.transfer_count = 4096;
  transfer_state.show_transfer_count = 0;
  transfer_abort_requested();
  EXPECT_EQ(machine.output(), "\x1b[sSize 1024 \x1b[u");
  transfer_state.show_transfer_count = 1;
  transfer_abort_requested();
  EXPECT_EQ(machine.output(), "\x1b[sSize 1024 \x1b[u\x1b[sSize 4096 \x1b[u");
}

TEST_F(TransferPrimitivesTest, WaitCharTakesAByteIncludingNul) {
  wire().feed(std::string("\0A", 2));
  uint8_t c = 0xEE;
  EXPECT_EQ(line_wait_char(&c, 10), 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(line_wait_char(&c, 10), 0);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(elapsed(), 0);
  EXPECT_EQ(machine.output(), "");
}

TEST_F(TransferPrimitivesTest, WaitCharOnASilentLineGivesUpAfterTenClockSeconds) {
  uint8_t c;
  EXPECT_EQ(line_wait_char(&c, 10), -1);
  EXPECT_EQ(elapsed(), 10);
  EXPECT_EQ(machine.output(), sj("\n中断!!\n"));
  EXPECT_EQ(transfer_state.transfer_status, 0);
  // A limit of 0 still makes one receive attempt.
  wire().feed("x");
  EXPECT_EQ(line_wait_char(&c, 0), 0);
  EXPECT_EQ(c, 'x');
}

TEST_F(TransferPrimitivesTest, WaitCharEndsAtOnceOnEscAndLeavesTheBitSet) {
  machine.type("\x1b");
  uint8_t c;
  EXPECT_EQ(line_wait_char(&c, 10), -1);
  EXPECT_EQ(elapsed(), 0);
  EXPECT_EQ(machine.output(), sj("\n中断!!\n"));
  EXPECT_EQ(transfer_key_poll(), 0);
  EXPECT_EQ(transfer_state.transfer_status, TRANSFER_ABORT_BIT);
}

TEST_F(TransferPrimitivesTest, DrainReadsUntilAPollFindsNothing) {
  // More than the wire hands over at once, NULs among them.
  std::string waiting(20000, 'x');
  for (size_t i = 0; i < waiting.size(); i += 7) waiting[i] = 0;
  wire().feed(waiting);
  line_drain();
  EXPECT_TRUE(wire().to_program.empty());
  line_receive_byte();
  EXPECT_EQ(line_rx_pending(), 0);
  EXPECT_EQ(elapsed(), 0);
}

TEST_F(TransferPrimitivesTest, StampFromFieldsPacksTheDosWords) {
  write_file("a.dat", "x");
  EXPECT_EQ(stamp_file_from_fields("a.dat", 1995, 6, 15, 13, 45, 31), 0);
  EXPECT_EQ(dos_words("a.dat"), std::make_pair(uint16_t{0x1ECF}, uint16_t{0x6DAF}));
}

TEST_F(TransferPrimitivesTest, StampOfAMissingFileFailsAndCreatesNothing) {
  EXPECT_NE(stamp_file_from_fields("missing.dat", 1995, 6, 15, 13, 45, 31), 0);
  EXPECT_NE(stamp_file_from_utc("missing.dat", 946684800), 0);
  EXPECT_FALSE(exists("missing.dat"));
}

class StampZoneTest : public TransferTest {
 protected:
  StampZoneTest() {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  ~StampZoneTest() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    dos_reload_time_zone();
  }
  void zone(const char* tz) {
    if (tz == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", tz, 1);
    }
    transfer_begin();  // reads the zone again
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(StampZoneTest, StampFromUtcUsesTheProgramsZone) {
  struct Case {
    const char* tz;
    uint32_t utc;
    uint16_t date, time;
  } cases[] = {
      {nullptr, 946684800, 0x2821, 0x4800},  // 2000-01-01 09:00:00 JST
      {nullptr, 800000000, 0x1EA9, 0x79AA},  // 1995-05-09 15:13:20 JST
      {"UTC0", 946684800, 0x2821, 0x0000},   // 2000-01-01 00:00:00
      {"EST5", 946684800, 0x279F, 0x9800},   // 1999-12-31 19:00:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz == nullptr ? "JST" : c.tz);
    zone(c.tz);
    write_file("s.dat", "x");
    EXPECT_EQ(stamp_file_from_utc("s.dat", c.utc), 0);
    EXPECT_EQ(dos_words("s.dat"), std::make_pair(c.date, c.time));
    // The stamp is the sender's moment again, whatever the zone.
    EXPECT_EQ(mtime_utc("s.dat"), c.utc);
  }
}

TEST_F(StampZoneTest, ATimeBefore1980LeavesTheFileAsWritten) {
  zone(nullptr);
  write_file("old.dat", "x");
  set_mtime_utc("old.dat", 1000000000);
  EXPECT_EQ(stamp_file_from_utc("old.dat", 0), 0);
  EXPECT_EQ(mtime_utc("old.dat"), 1000000000);
}

TEST(LastPathComponent, DropsEverythingUpToTheLastSeparator) {
  EXPECT_STREQ(last_path_component("dir/sub/file.txt"), "file.txt");
  EXPECT_STREQ(last_path_component("A:\\X\\Y.Z"), "Y.Z");
  EXPECT_STREQ(last_path_component("C:NAME"), "NAME");
  EXPECT_STREQ(last_path_component("dir/"), "");
  EXPECT_STREQ(last_path_component("plain"), "plain");
  // A second byte 5Ch (ソ 83h 5Ch, 表 95h 5Ch) is part of its character.
  EXPECT_STREQ(last_path_component("\x83\x5c.txt"), "\x83\x5c.txt");
  EXPECT_STREQ(last_path_component("a\\\x95\x5c\x83\x5c"), "\x95\x5c\x83\x5c");
  EXPECT_STREQ(last_path_component("\x95\x5c\\x"), "x");
}

TEST(TransferCopyName, CutsBetweenCharacters) {
  char out[4];
  transfer_copy_name(out, sizeof out, "a\x95\x5c\x83\x5c");
  EXPECT_STREQ(out, "a\x95\x5c");
  transfer_copy_name(out, sizeof out, "abcdef");
  EXPECT_STREQ(out, "abc");
  transfer_copy_name(out, sizeof out, "ab\x95");  // a lead byte alone is one byte
  EXPECT_STREQ(out, "ab\x95");
}

}  // namespace
