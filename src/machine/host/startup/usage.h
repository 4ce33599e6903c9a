// The usage (--help), in the terminal's own encoding.
#pragma once

#include <cstdio>

void print_usage(std::FILE* out);
