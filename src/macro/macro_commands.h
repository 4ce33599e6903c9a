// The macro commands.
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
