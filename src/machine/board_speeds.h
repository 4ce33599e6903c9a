// The board's speed codes (byte 7 of function 00h's parameter block) and the speeds they stand
// for, as its manual lists them: the program sets a code, the board's stand-in carries it out.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t BOARD_SPEEDS[] = {19200, 9600,  4800,  2400,   1200,  600,
                                    300,   38400, 57600, 115200, 230400};
constexpr size_t BOARD_SPEED_CODES = sizeof BOARD_SPEEDS / sizeof BOARD_SPEEDS[0];
constexpr int32_t BOARD_DEFAULT_SPEED = 19200;  // code 0

// The speed of a code; a code the board does not have runs at 19200.
constexpr int32_t board_speed_of_code(unsigned code) {
  return code < BOARD_SPEED_CODES ? BOARD_SPEEDS[code] : BOARD_DEFAULT_SPEED;
}

// The code of a speed given in hundreds of bit/s; one the board does not have gives code 0.
constexpr uint16_t board_code_of_speed(uint16_t hundreds) {
  for (size_t code = 0; code < BOARD_SPEED_CODES; ++code) {
    if (BOARD_SPEEDS[code] / 100 == hundreds) return static_cast<uint16_t>(code);
  }
  return 0;
}
