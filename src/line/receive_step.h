// The one step that takes a received byte in the session, the macro waits and the text send:
// the byte is shown and added to the log buffer, and the log follows the line.
#pragma once

#include <cstdint>

// Takes at most one received byte, shows it and logs it; the count taken (0 or 1). A byte
// handed back comes first.
int16_t session_receive_step(uint8_t* byte);
// A byte a transfer took off the line that is not its own (the host's, after a stop): the
// next receive step shows and logs it before anything the line holds.
void session_hand_back(uint8_t byte);
// Writes the bytes held in the log buffer now: before the program stops taking bytes from the
// line for a while (a question, a menu, a transfer) and at the end.
void session_write_held_log();
