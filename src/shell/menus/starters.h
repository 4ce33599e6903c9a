// The six transfer starters: the work around one protocol run (the log brought up to date, the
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
int16_t start_ymodem_receive(const char* prefix);

// The receive directory prefix joined with the received name.
extern char received_path[4096];
