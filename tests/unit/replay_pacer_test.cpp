// Replay's pace on a fake clock: the record's times, the speed, the gap limit and the pause.
#include "machine/host/replay/replay_pacer.h"

#include <gtest/gtest.h>

namespace {

// Runs at 0.5 s (offset 0), 1.0 s (offset 10), 11.0 s (offset 20: a 10 s pause), 11.5 s (30);
// a log of 40 bytes.
const std::vector<TimedRun> RUNS = {{0, 500}, {10, 1000}, {20, 11000}, {30, 11500}};
constexpr uint64_t LOG_SIZE = 40;

TEST(ReplayPacerTest, BytesComeDueAtTheRecordsPace) {
  struct {
    const char* name;
    double speed;
    int64_t max_gap_ms;
    std::vector<std::pair<int64_t, uint64_t>> due_at;  // clock ms -> bytes due
    int64_t end_ms;                                    // when the whole log is due
  } cases[] = {
      {"speed 1, no limit",
       1,
       -1,
       {{0, 0}, {499, 0}, {500, 10}, {999, 10}, {1000, 20}, {10999, 20}, {11000, 30}},
       11500},
      {"gap limit 2 s cuts the pause", 1, 2000, {{1000, 20}, {2999, 20}, {3000, 30}}, 3500},
      {"speed 10", 10, -1, {{50, 10}, {100, 20}, {1099, 20}, {1100, 30}}, 1150},
      {"speed 10 with the limit", 10, 2000, {{100, 20}, {300, 30}}, 350},
      {"limit 0: as fast as it goes, in order", 1, 0, {{0, 40}}, 0},
      {"half speed", 0.5, -1, {{999, 0}, {1000, 10}, {2000, 20}}, 23000},
  };
  for (const auto& c : cases) {
    ReplayPacer p(RUNS, LOG_SIZE, c.speed, c.max_gap_ms, 0);
    for (auto [at, bytes] : c.due_at) EXPECT_EQ(p.due(at), bytes) << c.name << " at " << at;
    if (c.end_ms > 0) {
      EXPECT_LT(p.due(c.end_ms - 1), LOG_SIZE) << c.name;
    }
    EXPECT_EQ(p.due(c.end_ms), LOG_SIZE) << c.name;
    EXPECT_EQ(p.wait_ms(c.end_ms), -1) << c.name;
  }
}

TEST(ReplayPacerTest, WaitsUntilTheNextRun) {
  ReplayPacer p(RUNS, LOG_SIZE, 1, 2000, 0);
  EXPECT_EQ(p.wait_ms(0), 500);
  EXPECT_EQ(p.wait_ms(1000), 2000);  // the 10 s pause, cut to 2 s
  p.faster(1000);
  EXPECT_EQ(p.wait_ms(1000), 1000);
}

TEST(ReplayPacerTest, PauseStopsTheClockAndSpeedChangesKeepThePosition) {
  ReplayPacer p(RUNS, LOG_SIZE, 1, -1, 0);
  EXPECT_EQ(p.due(1000), 20u);
  p.toggle_pause(1000);
  EXPECT_TRUE(p.paused());
  EXPECT_EQ(p.wait_ms(5000), -1);
  EXPECT_EQ(p.due(60000), 20u);  // a minute paused: nothing more
  p.toggle_pause(60000);
  EXPECT_EQ(p.due(69999), 20u);
  EXPECT_EQ(p.due(70000), 30u);  // the 10 s of the record went on after the pause
  // Faster from here: the rest (0.5 s of the record) takes a quarter.
  p.faster(70000);
  p.faster(70000);
  EXPECT_EQ(p.speed(), 4);
  EXPECT_EQ(p.due(70124), 30u);
  EXPECT_EQ(p.due(70125), LOG_SIZE);
}

TEST(ReplayPacerTest, SpeedStaysWithinItsBoundsAndNoRecordIsAllAtOnce) {
  ReplayPacer p(RUNS, LOG_SIZE, 1000, -1, 0);
  EXPECT_EQ(p.speed(), ReplayPacer::MAX_SPEED);
  p.faster(0);
  EXPECT_EQ(p.speed(), ReplayPacer::MAX_SPEED);
  for (int i = 0; i < 20; ++i) p.slower(0);
  EXPECT_EQ(p.speed(), ReplayPacer::MIN_SPEED);
  ReplayPacer none({}, LOG_SIZE, 1, 2000, 0);
  EXPECT_EQ(none.due(0), LOG_SIZE);
  // Bytes before the first run (a log that was there before the record began) come at once.
  ReplayPacer late({{25, 3000}}, LOG_SIZE, 1, 2000, 0);
  EXPECT_EQ(late.due(0), 25u);
  EXPECT_EQ(late.due(2000), LOG_SIZE);
}

}  // namespace
