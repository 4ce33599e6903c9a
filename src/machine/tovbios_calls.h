// The board BIOS at INT 60h as the program calls it: the function codes (AH in, AL the
// channel), the answers the program relies on (AH out) and the status bit. The program calls
// these; the board's stand-in answers them.
#pragma once

#include <cstdint>

// Where the vector points, 16 bytes before: this, then the version's three digits.
constexpr char TOVBIOS_SIGNATURE[] = "TOVBIOS.";

constexpr uint8_t TOVBIOS_OPEN = 0x00;  // DS:SI: the parameter block
constexpr uint8_t TOVBIOS_CLOSE = 0x01;
constexpr uint8_t TOVBIOS_GET = 0x02;     // a received byte in DL
constexpr uint8_t TOVBIOS_PUT = 0x03;     // DL: the byte to send
constexpr uint8_t TOVBIOS_SET_05 = 0x05;  // a channel setting after the open (DL 00h)
constexpr uint8_t TOVBIOS_STATUS = 0x06;  // CH: the status bits
constexpr uint8_t TOVBIOS_SET_10 = 0x10;  // a channel setting after the open (DL 02h)
constexpr uint8_t TOVBIOS_RESET = 0x11;   // the first call of the open sequence

constexpr uint8_t TOVBIOS_DONE = 0x00;
constexpr uint8_t TOVBIOS_NONE = 0x01;             // no byte waiting; no such channel open
constexpr uint8_t TOVBIOS_NO_CHANNEL = 0x81;       // the open: a channel number beyond 1 to 32
constexpr uint8_t TOVBIOS_NO_LINE = 0x82;          // the open: the channel's line cannot be had
constexpr uint8_t TOVBIOS_FULL = 0xE0;             // the send: not taken, offer it again
constexpr uint8_t TOVBIOS_BUSY = 0xDF;             // the send: not taken either, offer it again
constexpr uint8_t TOVBIOS_NO_FUNCTION = 0xFF;      // no such function
constexpr uint8_t TOVBIOS_OPEN_FAILED_BIT = 0x80;  // in the open's answer
constexpr uint8_t TOVBIOS_CAN_SEND = 0x10;         // CH of the status: a byte can be taken
