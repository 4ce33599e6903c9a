// The running transfer's progress on the console's status line (shell/console/status_line.h):
// the file's name, the bytes so far and, where the total is known, the total, the share done
// and a bar; the rate and the time left once a second of data has passed; the errors and
// retries so far. While the transfer waits for its peer the line says what it waits for, how
// many seconds of that wait are left, and that ESC stops it.
//
// The starters open and close it and name the file; the protocols say when a wait begins and
// when it is over and count their errors and retries; every keyboard poll of a transfer
// (transfer_key_poll) lets the line be drawn, at most PROGRESS_DRAWS_PER_SECOND times a
// second and only when its text changed. The bytes are transfer_outcome.bytes, the data's
// start transfer_outcome.data_start_ms. Without a status line all of this costs one test.
#pragma once

#include <cstdint>

// What a transfer waits for. A start is shown at once; an answer or a block only once it
// has been awaited for PROGRESS_WAIT_SHOWN_MS, so the line does not flicker between blocks.
enum class ProgressWait : uint8_t {
  NONE,
  SENDER,    // a receiver for the sender's start (a header, the first block)
  RECEIVER,  // a sender for the receiver's request
  ANSWER,    // a sender for the answer to a block
  BLOCK,     // a receiver for the next block or byte
  PURGE,     // the rest of what the peer sent after a stop, read away
};

constexpr int PROGRESS_DRAWS_PER_SECOND = 4;
constexpr int64_t PROGRESS_WAIT_SHOWN_MS = 1000;
// Data rate and time left are shown once the data has moved this long.
constexpr int64_t PROGRESS_RATE_AFTER_MS = 1000;

// A transfer begins (the line opened) and ends (erased).
void progress_open();
void progress_close();
// The file now moving: its name (Shift-JIS), and its size when known (`known`).
void progress_file(const char* name, uint64_t total, bool known);
// A wait of `limit_seconds` on the whole-second clock begins now; progress_wait_over when what
// it waited for came.
void progress_wait(ProgressWait what, int64_t limit_seconds);
void progress_wait_over();
// A block that arrived damaged or not at all, or one refused; a block sent or asked for again.
void progress_error();
void progress_retry();
// Draws the line when it is due. Cheap when there is no status line.
void progress_tick();

// The line's text for the state as it is at `now_ms` (for the tests: no drawing), at most
// `width` columns of Shift-JIS.
void progress_text(int64_t now_ms, int width, char* out, int size);
