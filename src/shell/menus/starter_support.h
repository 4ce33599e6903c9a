// What the transfer starters share (starters.cpp): the start and end of every transfer, the
// cursor, the received file's path, creation, storing and the part kept of a failed one, the
// purge after a failure, and the status line's file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transfer/purge.h"

// What every start does first: the log brought up to date (the protocol takes what arrives,
// unshown and unlogged) and the outcome cleared; the protocols that keep the transfer state
// get it fresh. From here to end_start a request to end the program stops the transfer as ESC
// does, the host's notices wait for the result line, and the status line is up.
void begin_start(bool fresh_state, const char* heading);
// The status line erased; a request to end the program that came meanwhile is carried out now.
void end_start();
void hide_cursor();
// Shown again where it was hidden.
void show_cursor();
// received_path = prefix and name, or false (the cause recorded) when that cannot name a new
// file: a name that is empty, "." or "..", or a path too long to hold whole. A name longer
// than the file system takes is shortened to fit (g_shortened).
bool make_received_path(const char* prefix, const char* name);
extern bool g_shortened;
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
// After a transfer that did not end well: what the peer had sent of the protocol is read away.
void purge_after_failure(PurgeFraming framing, uint32_t rest);
// The size of a local file to send, for the status line.
void show_progress_of_local(const char* name);
