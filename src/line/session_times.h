// The timing record of a session, as the program keeps it: the log's bytes as they came
// (the receive step), the session's own events (transfers, macros, the program) and the
// line's (the machine's line events), each at the moment of the sub-second clock.
// Nothing is written unless the user asked for a record and the log is open.
#pragma once

#include <cstdint>
#include <cstdio>

#include "line/times_record.h"

// Begins the record beside the log at log_path ("LOGNAME.times") when one is wanted.
void session_times_start(const char* log_path, std::FILE* log_stream);
bool session_times_on();
// The byte the receive step has just given to the log.
void session_times_byte();
// An event of the program's; the text is Shift-JIS (nullptr: none).
void session_times_event(TimesEvent kind, const char* text);
// Takes the line events the machine has kept.
void session_times_poll();
void session_times_end();
