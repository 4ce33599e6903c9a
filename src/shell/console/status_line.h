// The transfer's status line: one row of text on the last text row of the console (the row
// above the label line on the PC-98), beside the transfer's own lines and never scrolling
// them. Whoever runs a transfer opens it, shows a text as often as it likes (a text equal to
// the one on the row is not drawn again) and closes it, which erases it: the line that tells
// how the transfer ended comes after. There is a status line only on a screen
// (console_is_screen): output to a pipe or a file, or raw bytes, gets none.
//
// The row is kept free of the program's other output: before output that may move the cursor
// (a line feed, a received byte shown) a drawn status line is erased, and before the next draw
// the cursor is asked for; when it stands on the status row, the screen is scrolled up by one
// line first, so the text above stays whole and the cursor goes on just above the row.
#pragma once

#include <cstddef>

void status_line_open();
// Draws `text` (Shift-JIS) on the status row, cut to the row's width between characters.
void status_line_show(const char* text);
void status_line_close();
// Open, and on a screen: a text given to status_line_show is drawn.
bool status_line_active();
// The lines the screen was scrolled up to keep the row free since the line was opened: a
// position noted before it stands that much higher now.
int status_line_scrolled();
// Off: no status line whatever the console (tools that measure what it costs).
void status_line_enable(bool on);
// The widest text the row takes: 79 columns of the PC-98's 80, fewer on a narrower screen.
int status_line_width();

// For the console layer's output: bytes about to be written; `anywhere` when they may move the
// cursor anywhere (a received byte shown as it came).
void status_line_before_output(const char* bytes, size_t n, bool anywhere);
