// Reads a timing record (LOGNAME.times, see line/times_record.h) into what replay paces by:
// the runs of the log with the time each arrived, in milliseconds from the record's start.
//
// A record that does not match its log is read as far as it makes sense: a line that is not
// understood, a run past the end of the log and a run whose offset goes back are left out;
// a time that goes back is taken as the time before it (no pause). A session's part that
// follows another (the first line again) goes on from where the one before ended. Pure:
// text in, runs and counts out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TimedRun {
  uint64_t offset;  // the run's first byte in the log
  int64_t ms;       // when it arrived, from the record's start; never less than the run's before
};

struct TimesRead {
  std::vector<TimedRun> runs;  // offsets rising, each within the log
  int events = 0;
  int sessions = 0;
  int not_understood = 0;  // lines left out
  int past_end = 0;        // runs past the end of the log, left out
  int offsets_back = 0;    // runs whose offset goes back, left out
  int times_back = 0;      // runs whose time goes back, kept without a pause

  int ignored() const { return not_understood + past_end + offsets_back; }
};

TimesRead times_read(const std::string& text, uint64_t log_size);
