// The one step that takes a received byte in the session, the macro waits and the text send:
// the byte is shown and added to the log buffer, and the log follows the line.
//
// The session's own step also watches for a host starting ZMODEM (its sz sends ZRQINIT, its rz
// ZRINIT, as hex headers): a byte that could begin such a header is held back, neither shown nor
// logged, until the header is complete (then it is reported, and never shown) or cannot be one
// (then the held bytes are shown and logged in order), or HEADER_HOLD_MS have passed.
#pragma once

#include <cstdint>

// What the session's step recognised.
constexpr uint8_t SEEN_NOTHING = 0;
constexpr uint8_t SEEN_ZMODEM_SENDER = 1;    // ZRQINIT: a file is about to come
constexpr uint8_t SEEN_ZMODEM_RECEIVER = 2;  // ZRINIT: the host waits for files

// How long a byte that may begin a header is held when nothing follows it: a prompt that ends
// in "*" shows this late at most.
constexpr int64_t HEADER_HOLD_MS = 250;

// Takes at most one received byte, shows it and logs it; the count shown (0 or 1, or the held
// bytes let go at once). Bytes handed back come first. With `seen`, it watches for the
// headers above and reports one there (SEEN_NOTHING otherwise).
int16_t session_receive_step(uint8_t* byte, uint8_t* seen = nullptr);
// A byte a transfer took off the line that is not its own (the host's, after a stop or after
// the end of a batch): the next receive steps show and log such bytes, in order, before
// anything the line holds.
void session_hand_back(uint8_t byte);
// Writes the bytes held in the log buffer now (held header bytes shown and logged first):
// before the program stops taking bytes from the line for a while (a question, a menu, a
// transfer) and at the end.
void session_write_held_log();
