// Text for the user outside the session (start-up errors, --help, --list, the replay's notes),
// in the terminal's own encoding: Shift-JIS on a Shift-JIS locale, else UTF-8.
#pragma once

#include <cstdio>
#include <string>

void print_for_user(std::FILE* out, const std::string& utf8);
