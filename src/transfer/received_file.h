// A received file is written under a hidden temporary name in its receive directory and
// takes its name only when its transfer has ended well, so that a failed transfer never
// touches a file already there and no half file ever looks finished.
#pragma once

#include <cstdio>

#include "transfer/transfer.h"

struct ReceivedFile {
  std::FILE* stream = nullptr;
  char temp_path[TRANSFER_PATH_SIZE] = {};
  // Where the data is now: the name it was given, or its temporary name while it has none.
  char stored_path[TRANSFER_PATH_SIZE] = {};
  // The file began as what an earlier receive kept (received_file_resume).
  bool resumed = false;
};

extern ReceivedFile received_file;

// The temporary file beside `final_path`; nullptr (and the cause recorded) when it cannot
// be made.
std::FILE* received_file_create(const char* final_path);
// What an earlier receive of `final_path` kept (`part_path`) becomes the file being received,
// open for appending, under a temporary name beside `final_path`: it takes its name only when
// the transfer ends well, and a failure keeps it as a part again. nullptr (and the cause
// recorded, `part_path` left as it was) when it cannot be taken over.
std::FILE* received_file_resume(const char* final_path, const char* part_path);
// Closes the file; false (a write failure recorded) when the last of the data did not reach it.
bool received_file_close();
// Gives the closed file the name `path`, or when that exists path.1, path.2 and on: a peer's
// name never replaces a file. A name longer than the file system takes is shortened first
// (its extension kept). False, with the file left under its temporary name and the cause
// recorded, when no name can be given.
bool received_file_store_new(const char* path);
// Gives the closed file the name `path`, replacing a file of that name as one whole.
bool received_file_store_over(const char* path);
// What a failed transfer got is kept as path.part (as store_new); nothing is kept of a file
// that got no data (a resumed file had its part's).
void received_file_keep_partial(const char* path);
// Closes (if open) and removes the temporary file.
void received_file_discard();
// The temporary files that runs killed outright (SIGKILL, a power loss) left in the current
// directory, each kept as NAME.part under the name it was to have, with a line that says so.
// The count kept.
int received_file_recover_left();
