// YMODEM, and YMODEM-G on the sending side when the receiver asks with 'G'. One file per call:
// the sender sends header, data and EOT; the receiver is called once for the header and once
// for the data. Nothing here prints; progress shows through transfer_count.
#pragma once

#include <cstdint>
#include <cstdio>

int16_t ymodem_send_file(const char* path);
// XFER_DONE with a header; YMODEM_BATCH_END when the sender's batch is over (its end block
// acknowledged); otherwise as in transfer.h.
int16_t ymodem_receive_header();
int16_t ymodem_receive_file(std::FILE* stream);
void ymodem_cancel();
// Ends a batch of sent files: the receiver's next request gets the end-of-batch block.
int16_t ymodem_end_batch();
// Whether the last file sent went in G mode (the receiver asked for YMODEM-G).
bool ymodem_sent_streaming();
// Bytes of the block a stopped receive was reading that had not come yet (for the purge).
uint32_t ymodem_rest_of_block();
// The purge's framing of what a YMODEM peer sends (purge.h): a sender's blocks, EOT and
// cancel; a receiver's answers and requests.
int ymodem_sender_framing(uint8_t first);
int ymodem_receiver_framing(uint8_t first);

// The steps behind the entry points (results as in transfer.h; 4 is NAK or G mode).
constexpr int16_t YMODEM_MODE_CRC = 3;
constexpr int16_t YMODEM_MODE_G = 4;
constexpr int16_t YMODEM_NAK = 4;
constexpr int16_t YMODEM_BATCH_END = 0;

int16_t ymodem_prepare_file(const char* path);
int16_t ymodem_wait_request();
// 0, or XFER_FAILED when the header was refused YMODEM_ERRORS times in a row.
int16_t ymodem_send_header(int16_t mode);
int16_t ymodem_wait_reply(int16_t mode);
int16_t ymodem_send_data(const char* path, int16_t mode);
// XFER_DONE on the ACK; XFER_FAILED after YMODEM_ERRORS tries; XFER_TIMEOUT when the line is
// gone for good; XFER_ABORTED on ESC.
int16_t ymodem_send_eot();
int16_t ymodem_request();
int16_t ymodem_read_header(uint8_t first);
int16_t ymodem_read_data(std::FILE* stream, uint8_t first);
// Reads the text fields of a header block's data into file_info.
void ymodem_parse_header(const uint8_t* data, int size);
