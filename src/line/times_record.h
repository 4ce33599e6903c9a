// The timing record beside the log (LOGNAME.times): when each run of received bytes arrived,
// and the session's events, in plain text for awk and for replay. The log itself is not
// touched; the record names bytes by their offset in the log file.
//
//   # KORIMENA timing record 1, time zone UTC+09:00 (JST)
//   # offset date time seconds [event text]
//   0 2026-12-20 15:30:00.000 0.000 program-start
//   0 2026-12-20 15:30:01.250 1.250
//   37 2026-12-20 15:30:03.502 3.502
//   512 2026-12-20 15:30:09.020 9.020 transfer-start YMODEM receive
//
// The first line starts each session's part and states the program's time zone; the date and
// time are the wall clock in that zone, with milliseconds, and seconds count from the
// session's start. A line of four fields is a run: the bytes from that offset on arrived
// then. A byte starts a new run when it comes RUN_GAP_MS or more after the byte before it,
// when the run has gone on RUN_SPAN_MS, or when it does not follow the byte before it in the
// log. A line of more fields is an event, at the log's offset when it happened; its text is
// the program's own (Shift-JIS, as in the log), on one line.
//
// The times are handed in (milliseconds since 1970-01-01 UTC): the writer does not read a
// clock. A time earlier than one written before is taken as that one.
#pragma once

#include <cstdint>

enum class TimesEvent : uint8_t {
  PROGRAM_START,
  PROGRAM_END,
  TRANSFER_START,
  TRANSFER_RESULT,
  MACRO_START,
  MACRO_END,
  LINE_LOST,
  LINE_BACK,
};

constexpr int64_t TIMES_RUN_GAP_MS = 10;
constexpr int64_t TIMES_RUN_SPAN_MS = 100;

// The event's word in the record: "program-start", "transfer-result", "line-lost", ...
const char* times_event_word(TimesEvent kind);

// Opens the record at `path` (appended to) for a log that holds log_size bytes now, and
// writes the session's first lines and its program-start event. False when it cannot be
// opened; the other calls then do nothing.
bool times_begin(const char* path, uint64_t log_size, int64_t now_ms);
// A received byte that goes to the log at `offset` arrived at now_ms.
void times_run(uint64_t offset, int64_t now_ms);
void times_event(TimesEvent kind, const char* text, int64_t now_ms);
// Writes the program-end event and closes the record.
void times_end(int64_t now_ms);
