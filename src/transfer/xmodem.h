// XMODEM with 128-byte blocks and the 8-bit arithmetic checksum.
#pragma once

#include <cstdint>

int16_t xmodem_receive(const char* path);
int16_t xmodem_send(const char* path);
