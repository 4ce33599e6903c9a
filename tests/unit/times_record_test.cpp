// The timing record: what the writer puts beside the log, and what replay reads back from it,
// from a record that matches its log to one that does not.
#include "line/times_record.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake/fake_machine.h"
#include "machine/host/replay/times_reader.h"

namespace {

// 2026-04-19 15:30:00.000 JST in milliseconds.
constexpr int64_t T0 = FAKE_START_TIME * 1000;

class TimesRecordTest : public FakeMachineTest {
 protected:
  TimesRecordTest() {
    unsetenv("TZ");
    dos_reload_time_zone();
    path_ = (std::filesystem::temp_directory_path() /
             ("korimena_times_" + std::to_string(getpid()) + ".LOG.times"))
                .string();
    std::filesystem::remove(path_);
  }
  ~TimesRecordTest() override {
    std::filesystem::remove(path_);
    dos_reload_time_zone();
  }
  std::string record() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path_;
};

TEST_F(TimesRecordTest, RunsAndEventsAsLinesOfText) {
  ASSERT_TRUE(times_begin(path_.c_str(), 100, T0));
  // Offsets continue the log that was there: the record names bytes where the log has them,
  // however the log's one-second hold writes them.
  times_run(100, T0 + 1250);
  times_run(101, T0 + 1255);  // the same run: 5 ms after the byte before
  times_run(102, T0 + 1270);  // 15 ms after: a new run
  for (int i = 1; i <= 30; ++i)
    times_run(102 + i, T0 + 1270 + 4 * i);  // steady: one line per 100 ms
  times_event(TimesEvent::TRANSFER_START, "YMODEM \x8e\xf3\x90\x4d\n", T0 + 3000);
  times_run(133, T0 + 3001);                               // after an event, a run of its own
  times_event(TimesEvent::LINE_LOST, nullptr, T0 + 2000);  // a time that goes back
  times_end(T0 + 61001);
  EXPECT_EQ(record(),
            "# KORIMENA timing record 1, time zone UTC+09:00 (JST)\n"
            "# offset date time seconds [event text]\n"
            "100 2026-04-19 15:30:00.000 0.000 program-start\n"
            "100 2026-04-19 15:30:01.250 1.250\n"
            "102 2026-04-19 15:30:01.270 1.270\n"
            "127 2026-04-19 15:30:01.370 1.370\n"
            "133 2026-04-19 15:30:03.000 3.000 transfer-start YMODEM \x8e\xf3\x90\x4d \n"
            "133 2026-04-19 15:30:03.001 3.001\n"
            "134 2026-04-19 15:30:03.001 3.001 line-lost\n"
            "134 2026-04-19 15:31:01.001 61.001 program-end\n");
}

TEST_F(TimesRecordTest, StatesTheProgramsZone) {
  setenv("TZ", "EST5", 1);
  dos_reload_time_zone();
  ASSERT_TRUE(times_begin(path_.c_str(), 0, T0));
  times_end(T0);
  std::string r = record();
  EXPECT_EQ(r.substr(0, r.find('\n')), "# KORIMENA timing record 1, time zone UTC-05:00 (EST5)");
  EXPECT_NE(r.find("0 2026-04-19 01:30:00.000 0.000 program-start"), std::string::npos) << r;
  unsetenv("TZ");
}

TEST_F(TimesRecordTest, WhatTheWriterWritesReplayReadsBack) {
  ASSERT_TRUE(times_begin(path_.c_str(), 0, T0));
  times_run(0, T0 + 500);
  times_run(10, T0 + 2500);
  times_event(TimesEvent::MACRO_START, "DIAL.MAC", T0 + 2600);
  times_end(T0 + 3000);
  // A second session appends; its seconds go on from where the first ended.
  ASSERT_TRUE(times_begin(path_.c_str(), 20, T0 + 100000));
  times_run(20, T0 + 100700);
  times_end(T0 + 101000);
  TimesRead r = times_read(record(), 30);
  ASSERT_EQ(r.runs.size(), 3u);
  EXPECT_EQ(r.runs[0].offset, 0u);
  EXPECT_EQ(r.runs[0].ms, 500);
  EXPECT_EQ(r.runs[1].offset, 10u);
  EXPECT_EQ(r.runs[1].ms, 2500);
  EXPECT_EQ(r.runs[2].offset, 20u);
  EXPECT_EQ(r.runs[2].ms, 3700);
  EXPECT_EQ(r.sessions, 2);
  EXPECT_EQ(r.events, 5);
  EXPECT_EQ(r.ignored(), 0);
}

TEST(TimesReaderTest, ARecordThatDoesNotMatchItsLog) {
  const std::string head = "# KORIMENA timing record 1, time zone UTC+09:00 (JST)\n";
  struct {
    const char* name;
    std::string text;
    std::vector<TimedRun> runs;
    int not_understood, past_end, offsets_back, times_back;
  } cases[] = {
      {"runs in order",
       head + "0 2026-04-19 15:30:00.100 0.100\n50 2026-04-19 15:30:02.000 2\n",
       {{0, 100}, {50, 2000}},
       0,
       0,
       0,
       0},
      {"CR LF lines and no header", "0 2026-04-19 15:30:00.100 0.1\r\n", {{0, 100}}, 0, 0, 0, 0},
      {"offset past the end",
       head + "0 2026-04-19 15:30:00.100 0.100\n101 2026-04-19 15:30:01.000 1.000\n",
       {{0, 100}},
       0,
       1,
       0,
       0},
      {"offset going back",
       head + "40 2026-04-19 15:30:00.100 0.100\n10 2026-04-19 15:30:01.000 1.000\n",
       {{40, 100}},
       0,
       0,
       1,
       0},
      {"time going back is no pause",
       head + "0 2026-04-19 15:30:05.000 5.000\n9 2026-04-19 15:30:01.000 1.000\n",
       {{0, 5000}, {9, 5000}},
       0,
       0,
       0,
       1},
      {"lines not understood",
       head +
           "x 2026-04-19 15:30:00.100 0.100\n1 2026-04-19 15:30 0.1\n2 2026-04-19 15:30:00.100 -1\n"
           "3 2026-04-19 15:30:00.100 0.1234\n4 2026-04-19 15:30:00.100\n"
           "99999999999999999999 2026-04-19 15:30:00.100 0.1\n5 2026-04-19 15:30:00.100 0.100\n",
       {{5, 100}},
       6,
       0,
       0,
       0},
      {"events are not runs",
       head + "0 2026-04-19 15:30:00.000 0.000 program-start\n7 2026-04-19 15:30:01.000 1.000 "
              "line-lost x y\n",
       {},
       0,
       0,
       0,
       0},
      {"empty", "", {}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TimesRead r = times_read(c.text, 100);
    ASSERT_EQ(r.runs.size(), c.runs.size()) << c.name;
    for (size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(r.runs[i].offset, c.runs[i].offset) << c.name;
      EXPECT_EQ(r.runs[i].ms, c.runs[i].ms) << c.name;
    }
    EXPECT_EQ(r.not_understood, c.not_understood) << c.name;
    EXPECT_EQ(r.past_end, c.past_end) << c.name;
    EXPECT_EQ(r.offsets_back, c.offsets_back) << c.name;
    EXPECT_EQ(r.times_back, c.times_back) << c.name;
  }
}

}  // namespace
