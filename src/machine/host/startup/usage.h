// What the host prints before the program starts, on standard output or standard error: the
// usage (--help), and any text for the user in the terminal's own encoding (Shift-JIS on a
// Shift-JIS locale, else UTF-8).
#pragma once

#include <cstdio>
#include <string>

void print_for_user(std::FILE* out, const std::string& utf8);
void print_usage(std::FILE* out);
