// The TOV-98 board through its resident BIOS, TOVBIOS, found by its signature among the
// vectors 40h to 7Fh and called at the vector where it was found.
#pragma once

#include <cstdint>

#include "machine/machine.h"

constexpr int BOARD_RECEIVE_AREA_SIZE = 8192;

// The block handed to function 00h, 137 bytes, little-endian.
struct BoardParamBlock {
  uint8_t bytes[137];
};

extern BoardParamBlock board_param_block;
extern uint8_t board_channel;
extern uint8_t board_vector;  // where TOVBIOS was found; 0 before board_detect

int16_t board_signature_at(FarPtr address);
uint8_t board_detect();
void board_require();
void board_prepare(uint8_t channel, uint16_t speed_code);
uint8_t board_open();
int16_t board_get_byte();  // the byte (0 to 255), or 0 when none was waiting
int16_t board_got_byte();
int16_t board_put_byte(uint8_t byte);  // AH of the last function 03h call
uint8_t board_close();
