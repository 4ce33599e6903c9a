// Types a file onto the line, showing and logging what comes back meanwhile, and the echo that
// follows the last byte until the line is quiet a moment. The bytes and lines sent, and the
// cause of a stop, go to transfer_outcome.
#pragma once

#include <cstdint>

int16_t text_send(const char* path);
