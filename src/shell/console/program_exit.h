// The program's own way out, for every layer: the function keys put back, then the exit.
#pragma once

[[noreturn]] void quit_program();
