// When replay shows each part of a log: the runs of its timing record at their pace, faster
// by the speed, gaps longer than the limit cut to the limit, and a pause that stops the
// clock. Pure: the caller hands in a monotonic clock in milliseconds, so tests run it on a
// fake one.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/host/replay/times_reader.h"

class ReplayPacer {
 public:
  static constexpr double MIN_SPEED = 1.0 / 16;
  static constexpr double MAX_SPEED = 256;

  // Without runs the whole log is due at once. The bytes before the first run are due at the
  // start; the first run comes after its own time from the record's start (cut to the limit).
  ReplayPacer(const std::vector<TimedRun>& runs, uint64_t log_size, double speed,
              int64_t max_gap_ms, int64_t now_ms);

  // How many bytes of the log may be shown by now.
  uint64_t due(int64_t now_ms);
  // Milliseconds until more is due; -1 when everything is due or the pause holds it.
  int64_t wait_ms(int64_t now_ms);

  void toggle_pause(int64_t now_ms);
  bool paused() const { return paused_; }
  // Doubles or halves the speed, within MIN_SPEED and MAX_SPEED.
  void faster(int64_t now_ms);
  void slower(int64_t now_ms);
  double speed() const { return speed_; }
  // The record's time (gaps cut) reached by now, in milliseconds.
  double position() const { return position_; }

 private:
  void advance(int64_t now_ms);

  std::vector<TimedRun> runs_;
  std::vector<int64_t> at_;  // each run's time with the gaps cut
  uint64_t log_size_;
  double speed_;
  bool paused_ = false;
  double position_ = 0;
  int64_t last_ms_;
  size_t next_ = 0;  // the first run not due yet
};
