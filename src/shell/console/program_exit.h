// The program's own way out, for every layer: the function keys put back, then the exit.
#pragma once

// The exit status of a run whose line could not be opened, so that a script can tell; every
// other way out ends with 0.
constexpr int EXIT_LINE_NOT_OPENED = 1;

[[noreturn]] void quit_program(int status = 0);
