// DOS date and time words in the program's one time zone.
#pragma once

#include <cstdint>

// False when the time cannot be a DOS date (before 1980 or after 2107).
bool dos_words_from_time(int64_t utc_seconds, uint16_t* date, uint16_t* time);
int64_t dos_time_from_words(uint16_t date, uint16_t time);
