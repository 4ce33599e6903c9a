// ZMODEM, sending and receiving, over the line primitives (the frames: zmodem_frame.h).
//
// A session is a batch: the receiver offers (ZRINIT), the sender names each file (ZFILE), the
// receiver asks for it from a position (ZRPOS) or skips it (ZSKIP), the data streams in
// subpackets and ends with ZEOF, and ZFIN and "OO" end the batch. A damaged subpacket is asked
// for again from the last good byte at once (ZRPOS); a quiet line is asked again after the short
// quiet; every wait ends within ZMODEM_SILENCE seconds of the last sign of the peer, at once on a
// line that is gone for good. ESC ends the session from this side with the cancel sequence.
//
// Nothing here prints; progress shows through transfer_count (the file position), set in one
// place (zmodem_link.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// Results beyond those of transfer.h.
constexpr int16_t ZMODEM_BATCH_END = 4;   // the sender ended its batch (ZFIN)
constexpr int16_t ZMODEM_SKIPPED = 5;     // the receiver did not want the file
constexpr int16_t ZMODEM_UNREADABLE = 6;  // a file to send cannot be read: nothing went out

// The waits, in whole seconds of the calendar clock (between N - 1 and N).
constexpr int64_t ZMODEM_SILENCE = 60;  // no sign of the peer: the session ends
constexpr int64_t ZMODEM_RETRY = 10;    // a header unanswered is sent again
constexpr int64_t ZMODEM_QUIET = 2;     // a quiet line in the data: asked again (ZRPOS)
// Errors in a row (damaged subpackets or headers, requests that bring nothing new) before a
// side gives up.
constexpr int ZMODEM_ERRORS = 30;

// What a ZFILE said beyond the name, length and time (which go to file_info).
struct ZmodemOffer {
  uint8_t conversion;  // ZF0: ZCBIN, ZCNL (text), ZCRESUM (resume a file cut short)
  uint8_t management;  // ZF1 & ZMMASK: ZMCLOB asks to replace
  int32_t files_left;  // this file and those after it, -1 when the sender did not say
  uint32_t number;     // the file's place in the batch, from 1
};
extern ZmodemOffer zmodem_offer;

// ---- Receiving ----

// A new session: the next header call offers (ZRINIT).
void zmodem_receive_begin();
// XFER_DONE: a file is offered (file_info, zmodem_offer); ZMODEM_BATCH_END: the sender ended
// the batch (answered, "OO" read); else a failure of transfer.h.
int16_t zmodem_receive_header();
// Asks the sender for the CRC-32 of the offered file's first `length` bytes: XFER_DONE with
// *crc, 0 when the sender did not give one (it offered the file again), or a failure of
// transfer.h (a cancel included).
int16_t zmodem_file_crc(uint32_t length, uint32_t* crc);
// The offered file from `offset` (what is already in `stream`) to the sender's ZEOF: XFER_DONE
// with the data written and flushed, or a failure (the session is then over: the peer has
// been sent the cancel unless it cancelled).
int16_t zmodem_receive_file(std::FILE* stream, uint32_t offset);
// The offered file is not wanted (ZSKIP).
void zmodem_skip_file();

// ---- Sending ----

// A new session: asks for the receiver's offer (ZRQINIT, with "rz" CR before it when
// `start_remote`, for a host's shell) until ZRINIT. XFER_DONE, or a failure.
int16_t zmodem_send_begin(bool start_remote);
// One file: 0 when it went whole, ZMODEM_SKIPPED, ZMODEM_UNREADABLE (the cause recorded; the
// session goes on), or a failure (the session is then over).
// `files_left` and `bytes_left` (this file included) go in its ZFILE when not negative.
int16_t zmodem_send_file(const char* path, int32_t files_left, int64_t bytes_left);
// Ends the batch: ZFIN, the receiver's ZFIN, "OO". XFER_DONE, or a failure.
int16_t zmodem_send_end();

// ---- Either side ----

// The one way this side ends a session early: the cancel sequence.
void zmodem_stop();
// Reads away what the session left on the line (headers sent again, the CR LF that ends a hex
// header, a cancel); any other byte belongs to the session and goes back to it.
void zmodem_settle();
