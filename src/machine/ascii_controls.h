// The ASCII control bytes: those of the file-transfer protocols (XMODEM, YMODEM) and of the
// line's cancel, and those that end a terminal's escape sequence.
#pragma once

#include <cstdint>

constexpr uint8_t ASCII_SOH = 0x01;  // a 128-byte block follows
constexpr uint8_t ASCII_STX = 0x02;  // a 1024-byte block follows
constexpr uint8_t ASCII_EOT = 0x04;  // the end of the file
constexpr uint8_t ASCII_BS = 0x08;   // a cancel sequence ends with backspaces over its CANs
constexpr uint8_t ASCII_ACK = 0x06;
constexpr uint8_t ASCII_NAK = 0x15;
constexpr uint8_t ASCII_CAN = 0x18;  // two in a row cancel a transfer; one ends an escape
constexpr uint8_t ASCII_SUB = 0x1A;  // the padding of a last block
constexpr uint8_t ASCII_ESC = 0x1B;
