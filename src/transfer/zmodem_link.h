// What the ZMODEM sender and receiver share within a session: the frame reader and writer, what
// the peer offered, and the line calls around them. Inside transfer/ only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/zmodem_frame.h"

// A wait that ended without an event of the reader.
constexpr int ZW_TIMEOUT = 100;
constexpr int ZW_ESC = 101;

// The subpacket size this side sends.
constexpr size_t ZMODEM_SEND_DATA = 1024;
// The most this side has on its way, unacknowledged, to a receiver that takes a stream.
constexpr uint32_t ZMODEM_STREAM_WINDOW = 64 * 1024;

struct ZmodemLink {
  ZmodemReader reader;
  ZmodemWriter writer;
  bool crc32 = false;        // binary headers and subpackets with CRC-32
  uint8_t peer_flags = 0;    // the receiver's ZRINIT ZF0
  uint16_t peer_buffer = 0;  // the receiver's buffer, 0 when it takes a stream
  uint8_t out[zmodem_subpacket_room(ZMODEM_MAX_DATA)];
};

extern ZmodemLink zmodem_link;

// A fresh reader and writer.
void zmodem_link_begin();
void zmodem_send_bytes(const uint8_t* bytes, size_t n);
void zmodem_send_hex(const ZmodemHeader& h);
void zmodem_send_binary(const ZmodemHeader& h);
void zmodem_send_subpacket(const uint8_t* data, size_t n, uint8_t frame_end);
// Takes bytes until the reader has an event (its ZmodemEvent), ESC (ZW_ESC), or `seconds`
// since the line first had nothing in this wait (ZW_TIMEOUT): bytes that make no frame do not
// stretch the wait. The keyboard is looked at while the line is quiet and after every 64 KB.
int zmodem_next_event(int64_t seconds);
// The same, and ZW_TIMEOUT too once no byte at all has come for `quiet_ms`: a peer that has
// stopped to wait for us.
int zmodem_next_event_or_quiet(int64_t seconds, int64_t quiet_ms);
// Only what is already waiting on the line: an event, or ZEV_NONE.
int zmodem_poll_event();
// The file position reached, as the progress figure.
void zmodem_progress(uint32_t position);
// Records why the session failed (transfer_fail) and ends it with the cancel sequence; the
// result for the caller.
int16_t zmodem_give_up(uint8_t reason, int16_t result);
// The session ended by ESC, a cancel from the peer or a line that is gone: the failure and its
// result (the cancel sent where this side ends it).
int16_t zmodem_end_on(int wait_result);
