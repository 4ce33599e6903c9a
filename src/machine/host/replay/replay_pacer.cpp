#include "machine/host/replay/replay_pacer.h"

#include <cmath>

ReplayPacer::ReplayPacer(const std::vector<TimedRun>& runs, uint64_t log_size, double speed,
                         int64_t max_gap_ms, int64_t now_ms)
    : runs_(runs), log_size_(log_size), speed_(speed), last_ms_(now_ms) {
  if (speed_ < MIN_SPEED) speed_ = MIN_SPEED;
  if (speed_ > MAX_SPEED) speed_ = MAX_SPEED;
  int64_t before = 0, cut = 0;
  for (const TimedRun& r : runs_) {
    int64_t gap = r.ms - before;
    cut += max_gap_ms >= 0 && gap > max_gap_ms ? max_gap_ms : gap;
    at_.push_back(cut);
    before = r.ms;
  }
}

void ReplayPacer::advance(int64_t now_ms) {
  if (now_ms > last_ms_ && !paused_) position_ += static_cast<double>(now_ms - last_ms_) * speed_;
  if (now_ms > last_ms_) last_ms_ = now_ms;
  while (next_ < runs_.size() && static_cast<double>(at_[next_]) <= position_) ++next_;
}

uint64_t ReplayPacer::due(int64_t now_ms) {
  advance(now_ms);
  if (next_ >= runs_.size()) return log_size_;
  return runs_[next_].offset;
}

int64_t ReplayPacer::wait_ms(int64_t now_ms) {
  advance(now_ms);
  if (next_ >= runs_.size() || paused_) return -1;
  double left = (static_cast<double>(at_[next_]) - position_) / speed_;
  return static_cast<int64_t>(std::ceil(left));
}

void ReplayPacer::toggle_pause(int64_t now_ms) {
  advance(now_ms);
  paused_ = !paused_;
}

void ReplayPacer::faster(int64_t now_ms) {
  advance(now_ms);
  if (speed_ * 2 <= MAX_SPEED) speed_ *= 2;
}

void ReplayPacer::slower(int64_t now_ms) {
  advance(now_ms);
  if (speed_ / 2 >= MIN_SPEED) speed_ /= 2;
}
