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
const char* report_heading_ymodem_receive();
const char* report_heading_zmodem_send();
const char* report_heading_zmodem_receive();

// A file sent whole.
void report_sent(const char* heading, const char* name, uint32_t bytes);
// A file received whole and stored as `stored`; `wanted` is the name it was to have, and
// `announced` the length the sender's header gave (-1 when it gave none that counts). `note`
// is said after the rest; the rate is that of `moved` bytes when this transfer moved fewer
// than the file has (a file resumed), else of `bytes`.
void report_received(const char* heading, const char* wanted, const char* stored, uint32_t bytes,
                     int64_t announced, const char* note = "", int64_t moved = -1);
// The end of a batch: its files, the bytes moved, and the seconds since `start` on the clock.
void report_batch_total(const char* heading, int files, uint64_t bytes, int64_t start);
// A transfer that did not end well: the cause recorded in transfer_outcome or, when none
// was, the one the protocol's result stands for. `kept` names where the data received so
// far is kept, or is nullptr.
void report_failed(const char* heading, int16_t result, const char* kept);

// Prints the lines recorded since the last call and forgets them; with new_line_first they
// begin on a line of their own.
void show_transfer_reports(bool new_line_first);
