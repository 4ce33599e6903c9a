// What the transfer starters share: the start of every transfer, the cursor, and the received
// file's path, creation, storing and the part kept of a failed one.
#pragma once

#include <cstdint>
#include <cstdio>

// The log brought up to date (the protocol takes what arrives, unshown and unlogged) and the
// outcome cleared; the protocols that keep the transfer state get it fresh.
void begin_start(bool fresh_state);
void hide_cursor();
void show_cursor();
// received_path = prefix and name, or false (the cause recorded) when that cannot name a new
// file: a name that is empty, "." or "..", or a path too long to hold whole.
bool make_received_path(const char* prefix, const char* name);
// The temporary file for a name the peer announced; nullptr when none can be made.
std::FILE* create_received_file(const char* prefix, const char* name);
// After a receive that ended well: closed, stamped by `stamp`, and given its name (or the next
// free one). False when it could not be made whole.
bool store_received_file(int (*stamp)(const char* path));
// After a receive that failed: what came is kept as NAME.part; the place, or nullptr.
const char* keep_partial_file();
// The sender's time of a YMODEM or ZMODEM header.
int stamp_from_header_time(const char* path);
// A file to send that is not there: reported, unless the dialog gave no name at all. -1.
int16_t missing_file(const char* heading, const char* name);
