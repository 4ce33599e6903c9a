/*
 * Parses a timing record line by line into runs that replay can follow without going backwards in
 * offset or time. A line goes through a cursor that cuts it into blank-separated fields, and
 * strict checkers then take or refuse the field's text. times_read carries three clocks between
 * lines: the session's base, the latest time seen, and the time of the last run kept.
 */
#include "machine/host/replay/times_reader.h"

#include <cstring>

namespace {

constexpr char HEADER[] = "# KORIMENA timing record";
constexpr int OFFSET_DIGITS = 18;   // a log of up to an exabyte
constexpr int SECONDS_DIGITS = 10;  // three centuries

struct Cursor {
  const char* p;
  const char* end;
};

// The next field (up to a blank), moving past it and the blanks after it.
bool field(Cursor* c, const char** start, size_t* n) {
  *start = c->p;
  while (c->p < c->end && *c->p != ' ' && *c->p != '\t') ++c->p;
  *n = static_cast<size_t>(c->p - *start);
  while (c->p < c->end && (*c->p == ' ' || *c->p == '\t')) ++c->p;
  // An empty field means the line is used up or begins with a blank; times_read refuses the line
  // in the first four places and takes it as a plain run in the fifth.
  return *n > 0;
}

// The length limit keeps v from overflowing: 18 digits fit in 64 bits. *value is written only on
// success.
bool digits(const char* s, size_t n, int most, uint64_t* value) {
  if (n == 0 || n > static_cast<size_t>(most)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  *value = v;
  return true;
}

// A field of the given shape: 9 for a digit, any other character for itself.
bool shaped(const char* s, size_t n, const char* shape) {
  if (n != std::strlen(shape)) return false;
  for (size_t i = 0; i < n; ++i) {
    bool ok = shape[i] == '9' ? (s[i] >= '0' && s[i] <= '9') : s[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// Seconds with up to three decimals, as milliseconds.
bool seconds_ms(const char* s, size_t n, int64_t* ms) {
  const char* dot = static_cast<const char*>(std::memchr(s, '.', n));
  size_t whole = dot != nullptr ? static_cast<size_t>(dot - s) : n;
  uint64_t w, f = 0;
  if (!digits(s, whole, SECONDS_DIGITS, &w)) return false;
  if (dot != nullptr) {
    size_t fraction = n - whole - 1;
    if (fraction == 0 || fraction > 3 || !digits(dot + 1, fraction, 3, &f)) return false;
    // Scales the fraction to thousandths: "12.5" gives w = 12 and f = 5, then 50, then 500, so
    // 12500 ms. "12." and ".5" are refused.
    for (size_t i = fraction; i < 3; ++i) f *= 10;
  }
  *ms = static_cast<int64_t>(w * 1000 + f);
  return true;
}

}  // namespace

TimesRead times_read(const std::string& text, uint64_t log_size) {
  TimesRead r;
  int64_t base = 0;       // where the current session's seconds count from
  int64_t latest = 0;     // the latest time of any line so far
  int64_t last_run = -1;  // the time of the last run kept
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* line_end = eol != nullptr ? eol : end;
    Cursor c = {p, line_end};
    p = eol != nullptr ? eol + 1 : end;
    if (c.end > c.p && c.end[-1] == '\r') --c.end;
    if (c.p == c.end) continue;
    if (*c.p == '#') {
      size_t n = static_cast<size_t>(c.end - c.p);
      if (n >= sizeof HEADER - 1 && std::memcmp(c.p, HEADER, sizeof HEADER - 1) == 0) {
        ++r.sessions;
        // A later session counts on from the latest time: after 5.250, its 1.500 becomes 6750 ms.
        // For the first header latest is still 0.
        base = latest;
      }
      continue;
    }
    const char *f_offset, *f_date, *f_time, *f_seconds, *f_word;
    size_t n_offset, n_date, n_time, n_seconds, n_word;
    uint64_t offset;
    int64_t ms;
    bool ok = field(&c, &f_offset, &n_offset) && field(&c, &f_date, &n_date) &&
              field(&c, &f_time, &n_time) && field(&c, &f_seconds, &n_seconds) &&
              digits(f_offset, n_offset, OFFSET_DIGITS, &offset) &&
              shaped(f_date, n_date, "9999-99-99") && shaped(f_time, n_time, "99:99:99.999") &&
              seconds_ms(f_seconds, n_seconds, &ms);
    if (!ok) {
      ++r.not_understood;
      continue;
    }
    ms += base;
    // Done before the line is sorted into event or run, so events and runs left out below still
    // move the next session's base.
    if (ms > latest) latest = ms;
    // A fifth field marks an event; a run ends after its seconds.
    if (field(&c, &f_word, &n_word)) {
      ++r.events;
      continue;
    }
    if (offset > log_size) {
      ++r.past_end;
      continue;
    }
    // A repeated offset is dropped without being counted, and the first time stands. Only a
    // smaller one counts as going back.
    if (!r.runs.empty() && offset <= r.runs.back().offset) {
      if (offset < r.runs.back().offset) ++r.offsets_back;
      continue;
    }
    if (ms < last_run) {
      ++r.times_back;
      ms = last_run;
    }
    last_run = ms;
    r.runs.push_back({offset, ms});
  }
  return r;
}
