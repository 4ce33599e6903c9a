// YMODEM on the wire: block sizes and the waits both sides use (the control bytes:
// machine/ascii_controls.h).
#pragma once

#include <cstdint>

#include "machine/ascii_controls.h"

constexpr int YMODEM_DATA_OFFSET = 3;
constexpr int YMODEM_BLOCK_OVERHEAD = 5;  // first byte, number, complement, CRC high and low
constexpr int YMODEM_SHORT_DATA = 128;
constexpr int YMODEM_LONG_DATA = 1024;
constexpr int YMODEM_SHORT_BLOCK = YMODEM_SHORT_DATA + YMODEM_BLOCK_OVERHEAD;  // 133
constexpr int YMODEM_LONG_BLOCK = YMODEM_LONG_DATA + YMODEM_BLOCK_OVERHEAD;    // 1029

constexpr int64_t YMODEM_REPLY_WAIT = 60;
constexpr int64_t YMODEM_REQUEST_INTERVAL = 10;
// The wait for the request that follows a batch's last file.
constexpr int64_t YMODEM_END_WAIT = 10;
// The wait for the answer to the end-of-batch block: one tick of the whole-second clock (a
// second at most). The batch is over either way; lrzsz's rb throws away its own output after
// that answer (a flush of both queues once it is written), so on a pty or through a device
// server it may never come, and the block is never sent twice to a peer that took it.
constexpr int64_t YMODEM_END_ANSWER_WAIT = 1;
constexpr int YMODEM_REQUESTS = 10;
constexpr int64_t YMODEM_SILENCE = 10;
constexpr int YMODEM_SILENCES = 10;
// Errors in a row on one block (refusals, or answers that are not the one awaited) after
// which either side gives the transfer up.
constexpr int YMODEM_ERRORS = 10;
// While the rest of a damaged block is read away: two ticks of the whole-second clock, at
// least one real second of quiet, and the sender is waiting for our answer.
constexpr int64_t YMODEM_RESYNC_SILENCE = 2;
// Milliseconds between a receiver's request for a header and the header: lrzsz's rb throws
// its input away right after each request it writes, and an answer that came at once on a
// pty would go with it (a ten-second wait). A few milliseconds cover that on every wire.
constexpr int64_t YMODEM_HEADER_PAUSE_MS = 5;
