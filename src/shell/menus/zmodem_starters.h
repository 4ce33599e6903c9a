// The ZMODEM starters: the sender's whole batch received into a directory, a batch of files
// sent, and a batch kept open over several macro lines. Each file of a batch gets its result
// line, and the batch a total at its end.
#pragma once

#include <cstdint>

int16_t start_zmodem_receive(const char* prefix);
// Sends the files as one batch. `receiver_waiting`: the receiver has announced itself (a
// host's rz), so its shell is not asked to start one.
int16_t start_zmodem_send(char* const* names, int count, bool receiver_waiting);
// One file of a batch that stays open for the next (a macro's ZMODEM(U, ...) lines).
int16_t start_zmodem_send_one(const char* name);
// Ends the batch the sends since the last end have formed (nothing when none is open).
int16_t start_zmodem_end_batch();

// The names of a send, typed blank-separated, a name with blanks in double quotes: cut in
// place into `names` (at most `room`); their count.
int split_file_names(char* typed, char** names, int room);
