// Decimal and octal text to number, as the C library's conversions read it: leading blanks
// skipped, an optional sign, digits up to the first non-digit, no digits giving 0. Values
// beyond 32 bits are clamped, as a 32-bit long would be.
#pragma once

#include <cstdint>

int32_t text_to_int32(const char* text);
// The same with a base (8 or 10), wrapping modulo 2^32 instead of clamping.
uint32_t text_to_uint32_wrapping(const char* text, int base);
