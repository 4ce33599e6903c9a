// The line that tells how each transfer ended: done, with the stored name, bytes, seconds and
// bytes per second; or stopped, with the reason. The starters record the lines; whoever
// started the transfer shows them once the screen is back (the menus after their clean-up,
// the macro commands at once).
#pragma once

#include <cstdint>

// The headings, one per method and direction.
const char* report_heading_tadro_send();
const char* report_heading_tadro_receive();
const char* report_heading_xmodem_send();
const char* report_heading_xmodem_receive();
const char* report_heading_ymodem_send();
const char* report_heading_ymodem_g_send();
const char* report_heading_ymodem_receive();
const char* report_heading_zmodem_send();
const char* report_heading_zmodem_receive();
const char* report_heading_text_send();

// A file sent whole.
void report_sent(const char* heading, const char* name, uint32_t bytes);
// What the line of a received file notes beyond its name and figures: the length the sender's
// header gave (when it gave one), whether the name was shortened to fit the file system, and
// what the protocol adds (`extra`, Shift-JIS, said last). `moved`, when not negative, is what
// this transfer moved of the file's `bytes` (the rest was there: a resumed file), its rate.
struct ReceivedNotes {
  bool length_known = false;
  uint64_t announced = 0;
  bool shortened = false;
  const char* extra = "";
  int64_t moved = -1;
};
// A file received whole and stored as `stored`; `wanted` is the name it was to have.
void report_received(const char* heading, const char* wanted, const char* stored, uint32_t bytes,
                     const ReceivedNotes& notes = {});
// The end of a batch: its files, the bytes moved, the time since `start_ms` (dos_clock_ms).
void report_batch_total(const char* heading, int files, uint64_t bytes, int64_t start_ms);
// A text file sent to its end: bytes and lines.
void report_text_sent(const char* name, uint32_t bytes, uint32_t lines);
// A YMODEM receive whose sender ended its batch before any file.
void report_no_files(const char* heading);
// A transfer that did not end well: the cause recorded in transfer_outcome or, when none
// was, the one the protocol's result stands for. `kept` names where the data received so
// far is kept, or is nullptr.
void report_failed(const char* heading, int16_t result, const char* kept);
// A text send that stopped: why, and how much of the file had gone out.
void report_text_failed();

// Prints the lines recorded since the last call and forgets them; with new_line_first they
// begin on a line of their own. The host's notices held while the transfer ran follow them.
void show_transfer_reports(bool new_line_first);
