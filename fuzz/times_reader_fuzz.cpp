// The timing record's reader on arbitrary text, and replay's pacing over what it reads.
//
// Input: [log size, 2 bytes] [speed] [gap limit] then the record's text.
//
// Checked: the runs kept lie within the log with offsets rising and times that never go
// back; every line is kept, an event, or counted as left out; CR LF line ends read as LF;
// the pacing brings the whole log due in one wake for each run at most, never taking back
// bytes it let out.
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "machine/host/replay/replay_pacer.h"
#include "machine/host/replay/times_reader.h"

namespace {

constexpr size_t HEADER = 4;

bool same(const TimesRead& a, const TimesRead& b) {
  if (a.runs.size() != b.runs.size()) return false;
  for (size_t i = 0; i < a.runs.size(); ++i) {
    if (a.runs[i].offset != b.runs[i].offset || a.runs[i].ms != b.runs[i].ms) return false;
  }
  return a.events == b.events && a.sessions == b.sessions && a.not_understood == b.not_understood &&
         a.past_end == b.past_end && a.offsets_back == b.offsets_back &&
         a.times_back == b.times_back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER) return 0;
  uint64_t log_size = data[0] | data[1] << 8;
  double speed = (1 + data[2]) / 16.0;
  int64_t max_gap_ms = data[3] == 255 ? -1 : data[3] * 20;
  std::string text(reinterpret_cast<const char*>(data + HEADER), size - HEADER);

  TimesRead r = times_read(text, log_size);
  int64_t last_ms = -1;
  uint64_t last_offset = 0;
  for (size_t i = 0; i < r.runs.size(); ++i) {
    const TimedRun& run = r.runs[i];
    if (run.offset > log_size) fuzz_finding("a run past the end of the log was kept");
    if (i > 0 && run.offset <= last_offset) fuzz_finding("run offsets do not rise");
    if (run.ms < 0 || run.ms < last_ms) fuzz_finding("a run's time goes back");
    last_ms = run.ms;
    last_offset = run.offset;
  }
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t eol = text.find('\n', at);
    size_t end = eol == std::string::npos ? text.size() : eol;
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') ++lines;
    at = end + 1;
  }
  // A run at the offset of the run before it is dropped without a count; every other line
  // is one of these.
  size_t counted = r.runs.size() + static_cast<size_t>(r.events + r.ignored());
  if (counted > lines) fuzz_finding("more lines counted than there are");

  if (text.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    if (!same(r, times_read(crlf, log_size))) fuzz_finding("CR LF lines read differently");
  }

  ReplayPacer pacer(r.runs, log_size, speed, max_gap_ms, 0);
  int64_t now = 0;
  uint64_t due = 0;
  for (size_t wakes = 0;; ++wakes) {
    uint64_t d = pacer.due(now);
    if (d < due) fuzz_finding("bytes once due are due no more");
    if (d > log_size) fuzz_finding("more due than the log holds");
    due = d;
    int64_t wait = pacer.wait_ms(now);
    if (wait < 0) break;
    if (wakes > r.runs.size() + 1) fuzz_finding("the pacing does not come to the end");
    now += wait > 0 ? wait : 1;
  }
  if (due != log_size) fuzz_finding("the pacing ended before the whole log was due");
  return 0;
}
