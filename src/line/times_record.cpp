/*
 * Formats byte offsets and millisecond times as text lines on one stream, kept in a single global
 * state. times_begin must open that stream first; before that and after times_end, times_run and
 * times_event return at once. Both pass their time through settle, then write_line formats it and
 * decides on flushing. An event ends the current run, so the next byte gets a line of its own.
 */
#include "line/times_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"

namespace {

// Written out at least once a second, as the log is, so a program killed outright loses
// little of either.
constexpr int64_t FLUSH_MS = 1000;
constexpr size_t TEXT_CAP = 200;

struct TimesRecord {
  std::FILE* stream = nullptr;
  int64_t start_ms = 0;
  int64_t last_ms = 0;       // the latest time written: times never go back
  int64_t run_start_ms = 0;  // when the current run began
  int64_t last_byte_ms = 0;
  uint64_t end = 0;  // the offset after the last byte seen
  bool in_run = false;
  int64_t flushed_ms = 0;
};
TimesRecord g_times;

// Indexed by the numeric value of TimesEvent, so the order must match the enum.
constexpr const char* EVENT_WORDS[] = {
    "program-start", "program-end", "transfer-start", "transfer-result",
    "macro-start",   "macro-end",   "line-lost",      "line-back",
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Years start in March here: January and February belong to the year before, which puts the leap
  // day last.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The program's zone as its offset from UTC at `utc_seconds`, in seconds.
int64_t zone_offset(int64_t utc_seconds) {
  DosTime t;
  dos_local_time(utc_seconds, &t);
  // Reads the local fields as if they were UTC, so the difference is the offset: 32400 for UTC+9.
  int64_t local =
      days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  return local - utc_seconds;
}

int64_t floor_div(int64_t a, int64_t b) {
  // Rounds down below zero too: -1 ms is second -1, which leaves 999 ms rather than a negative
  // remainder.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

int64_t settle(int64_t now_ms) {
  // When the clock is set back, times stay at the latest one, so the seconds since the start
  // cannot turn negative.
  if (now_ms < g_times.last_ms) now_ms = g_times.last_ms;
  g_times.last_ms = now_ms;
  return now_ms;
}

// offset date time seconds, then the event's word and text when there is one.
void write_line(uint64_t offset, int64_t now_ms, const char* word, const char* text) {
  int64_t seconds = floor_div(now_ms, 1000);
  DosTime t;
  dos_local_time(seconds, &t);
  int64_t since = now_ms - g_times.start_ms;
  std::fprintf(g_times.stream, "%" PRIu64 " %04d-%02d-%02d %02d:%02d:%02d.%03d %" PRId64 ".%03d",
               offset, t.year, t.month, t.day, t.hour, t.minute, t.second,
               static_cast<int>(now_ms - seconds * 1000), since / 1000,
               static_cast<int>(since % 1000));
  if (word != nullptr) {
    std::fprintf(g_times.stream, " %s", word);
    if (text != nullptr && *text != 0) {
      std::fputc(' ', g_times.stream);
      size_t n = 0;
      for (const char* p = text; *p && n < TEXT_CAP; ++p, ++n) {
        // Unsigned, so Shift-JIS bytes from 0x80 up don't compare as below 0x20; control bytes
        // become spaces to keep the event on one line.
        uint8_t c = static_cast<uint8_t>(*p);
        std::fputc(c < 0x20 || c == 0x7F ? ' ' : c, g_times.stream);
      }
    }
  }
  std::fputc('\n', g_times.stream);
  // Events are flushed at once, run lines only when FLUSH_MS has passed since the last flush.
  if (word != nullptr || now_ms - g_times.flushed_ms >= FLUSH_MS) {
    std::fflush(g_times.stream);
    g_times.flushed_ms = now_ms;
  }
}

}  // namespace

const char* times_event_word(TimesEvent kind) {
  return EVENT_WORDS[static_cast<int>(kind)];
}

bool times_begin(const char* path, uint64_t log_size, int64_t now_ms) {
  if (g_times.stream != nullptr) std::fclose(g_times.stream);
  g_times = TimesRecord{};
  g_times.stream = dos_fopen(path, "ab");
  if (g_times.stream == nullptr) return false;
  g_times.start_ms = g_times.last_ms = g_times.flushed_ms = now_ms;
  // An event that comes before the first byte is placed at the log's current end.
  g_times.end = log_size;
  int64_t offset = zone_offset(floor_div(now_ms, 1000));
  int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  const char* tz = std::getenv("TZ");
  std::fprintf(g_times.stream,
               "# KORIMENA timing record 1, time zone UTC%c%02d:%02d (%s)\n"
               "# offset date time seconds [event text]\n",
               offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
               static_cast<int>(minutes % 60), tz != nullptr && *tz != 0 ? tz : "JST");
  write_line(log_size, now_ms, times_event_word(TimesEvent::PROGRAM_START), nullptr);
  return true;
}

void times_run(uint64_t offset, int64_t now_ms) {
  if (g_times.stream == nullptr) return;
  now_ms = settle(now_ms);
  // With bytes 5 ms apart from time 0, the gap stays under 10 ms, so the next line comes at 100
  // ms, from the span limit.
  bool new_run = !g_times.in_run || offset != g_times.end ||
                 now_ms - g_times.last_byte_ms >= TIMES_RUN_GAP_MS ||
                 now_ms - g_times.run_start_ms >= TIMES_RUN_SPAN_MS;
  if (new_run) {
    write_line(offset, now_ms, nullptr, nullptr);
    g_times.run_start_ms = now_ms;
    g_times.in_run = true;
  }
  g_times.last_byte_ms = now_ms;
  g_times.end = offset + 1;
}

void times_event(TimesEvent kind, const char* text, int64_t now_ms) {
  if (g_times.stream == nullptr) return;
  now_ms = settle(now_ms);
  write_line(g_times.end, now_ms, times_event_word(kind), text);
  // Bytes after an event start a run of their own.
  g_times.in_run = false;
}

void times_end(int64_t now_ms) {
  if (g_times.stream == nullptr) return;
  times_event(TimesEvent::PROGRAM_END, nullptr, now_ms);
  std::fclose(g_times.stream);
  // Makes later calls do nothing and keeps times_begin from closing the stream twice.
  g_times.stream = nullptr;
}
