// Types a file onto the line, showing and logging what comes back meanwhile.
#pragma once

#include <cstdint>

int16_t text_send(const char* path);
