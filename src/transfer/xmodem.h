// XMODEM with 128-byte blocks and the 8-bit arithmetic checksum.
#pragma once

#include <cstdint>

int16_t xmodem_receive(const char* path);
int16_t xmodem_send(const char* path);
// Bytes of the block a stopped receive was reading that had not come yet (for the purge).
uint32_t xmodem_rest_of_block();
// The purge's framing (purge.h) of what a sender sends (blocks, EOT, cancel) and of what a
// receiver sends (answers, cancel).
int xmodem_sender_framing(uint8_t first);
int xmodem_receiver_framing(uint8_t first);
