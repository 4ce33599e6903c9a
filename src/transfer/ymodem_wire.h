// YMODEM on the wire: control bytes, block sizes and the waits both sides use.
#pragma once

#include <cstdint>

constexpr uint8_t YMODEM_SOH = 0x01;
constexpr uint8_t YMODEM_STX = 0x02;
constexpr uint8_t YMODEM_EOT = 0x04;
constexpr uint8_t YMODEM_ACK = 0x06;
constexpr uint8_t YMODEM_NAK_BYTE = 0x15;
constexpr uint8_t YMODEM_CAN = 0x18;
constexpr uint8_t YMODEM_SUB = 0x1A;

constexpr int YMODEM_DATA_OFFSET = 3;
constexpr int YMODEM_BLOCK_OVERHEAD = 5;  // first byte, number, complement, CRC high and low
constexpr int YMODEM_SHORT_DATA = 128;
constexpr int YMODEM_LONG_DATA = 1024;
constexpr int YMODEM_SHORT_BLOCK = YMODEM_SHORT_DATA + YMODEM_BLOCK_OVERHEAD;  // 133
constexpr int YMODEM_LONG_BLOCK = YMODEM_LONG_DATA + YMODEM_BLOCK_OVERHEAD;    // 1029

constexpr int64_t YMODEM_REPLY_WAIT = 60;
constexpr int64_t YMODEM_REQUEST_INTERVAL = 10;
// The wait for the request that follows a batch's last file, and for the answer to the
// end-of-batch block.
constexpr int64_t YMODEM_END_WAIT = 10;
constexpr int YMODEM_REQUESTS = 10;
constexpr int64_t YMODEM_SILENCE = 10;
constexpr int YMODEM_SILENCES = 10;
// Errors in a row on one block (refusals, or answers that are not the one awaited) after
// which either side gives the transfer up.
constexpr int YMODEM_ERRORS = 10;
// While the rest of a damaged block is read away: two ticks of the whole-second clock, at
// least one real second of quiet, and the sender is waiting for our answer.
constexpr int64_t YMODEM_RESYNC_SILENCE = 2;
