// The transfer starters: the work around one protocol run (the log brought up to date, the
// file looked up and shown, the cursor hidden, the received file named, written under a
// temporary name, stamped and given its name) and the line that reports how the run ended.
// The menus and the macro commands start every transfer through these.
#pragma once

#include <cstdint>

int16_t start_tadro_send(const char* name, uint8_t more_follow);
int16_t start_tadro_receive(const char* prefix);
int16_t start_xmodem_send(const char* name);
int16_t start_xmodem_receive(const char* name);
int16_t start_ymodem_send(const char* name);
// Ends the batch the YMODEM sends since the last end have formed (nothing when none is open).
int16_t start_ymodem_end_batch();
// One file, or the end of the sender's batch (YMODEM_BATCH_END, with a line that says no file
// came): the macro command's YMODEM(D, ...), one file a line.
int16_t start_ymodem_receive(const char* prefix);
// The sender's whole batch, each file with its line, up to the batch's end (XFER_DONE) or the
// first failure (its result): the receive menu's. The files stored go to *files when given.
int16_t start_ymodem_receive_batch(const char* prefix, int* files = nullptr);
// Types the file onto the line (text_send) and records the line that tells how it went:
// the bytes and lines sent, or why it stopped and after how many. -1 without a name.
int16_t start_text_send(const char* name);

// The receive directory prefix joined with the received name.
extern char received_path[4096];
