// Decimal text to number, as the C library's conversion reads it: leading blanks skipped, an
// optional sign, digits up to the first non-digit, no digits giving 0. Values beyond 32 bits
// are clamped, as a 32-bit long would be.
#pragma once

#include <cstdint>

int32_t text_to_int32(const char* text);
