// The macro commands.
//
// TIMEOUT(seconds,label) arms a time limit for every later WAIT and SWITCH, each timed from its
// own start: one that has waited that long without its match goes on after the label line, as
// GOTO would, and returns GOTO's code (5), or -1 when the label is missing. TIMEOUT(0) and the
// start of each run turn it off.
#pragma once

#include <cstdint>

int16_t macro_key_abort();
int16_t macro_send(char* argument);
int16_t macro_wait(char* argument);
int16_t macro_sleep(char* argument);
int16_t macro_goto(char* argument);
int16_t macro_switch();
int16_t macro_texts(char* argument);
int16_t macro_tadro(char* argument);
int16_t macro_xmodem(char* argument);
int16_t macro_ymodem(char* argument);
int16_t macro_zmodem(char* argument);
int16_t macro_timeout(char* argument);
void macro_timeout_off();
