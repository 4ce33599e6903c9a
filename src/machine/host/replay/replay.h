// korimena --replay LOGFILE [--speed N] [--max-gap S] [--cast FILE]: a log shown through the
// PC-98 console's screen driver on this terminal, at the pace of its timing record
// (LOGFILE.times) when there is one, else as fast as the terminal takes it. No line is
// opened and nothing but the cast file is written.
//
// Keys: space pauses and goes on, + and - double and halve the speed, q or ESC ends. With the
// output not a terminal the text goes out as plain UTF-8; with --cast the log becomes an
// asciicast recording, without a terminal and without waiting.
#pragma once

// Whether the command line asks for a replay (a word --replay).
bool replay_requested(int argc, char** argv);
// Runs the replay; the program's exit status.
int replay_main(int argc, char** argv);
