// The key strings of the user's terminal from its compiled terminfo entry, read directly
// (no curses library): F1 to F10, the cursor and editing keys.
#pragma once

#include "machine/host/terminal/key_parser.h"

// Adds the keys of terminal `term` to `parser` when its entry is found; returns how many key
// strings the entry has (those the parser already knows keep their built-in meaning).
int add_terminfo_keys(const char* term, KeyParser* parser);
