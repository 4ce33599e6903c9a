// The one door to the serial line: speed codes, open and close, and the byte operations,
// dispatched by line number to the built-in port driver (0) or the board BIOS (1 to 32).
#pragma once

#include <cstdint>

extern uint8_t received_char;

uint16_t line_speed_code(const char* speed_text, int16_t line_number);
void line_open();
void line_close();
bool line_is_open();
// The line's wire is gone for good and nothing received is left (a command that ended): no
// byte will ever come, so a wait for one can end at once.
bool line_gone();
// The line's far end is away, for now or for good.
bool line_lost();
int16_t line_send_byte(int16_t value);
int16_t line_receive_byte();
int16_t line_rx_pending();
int16_t line_receive_char(uint8_t* destination);
void line_send_char(char c);
void line_send_cancel();
