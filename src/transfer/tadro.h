// TADRO: a header line, then the raw data; batches ended by a bare CR.
//
// Send side: tadro_send_file once per file of a batch, the last with more_follow 0.
// Receive side: tadro_receive_header, then (file created) tadro_receive_data or, when the
// file cannot be made, tadro_refuse; repeated until the header step gives anything but 3.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint8_t TADRO_READY = 'M';
constexpr uint8_t TADRO_END = 'E';
constexpr uint8_t TADRO_REFUSED = 'A';
constexpr uint8_t TADRO_CR = 0x0D;

// The header text (CR excluded) fits the 128-byte buffer of either side.
constexpr int TADRO_LINE_SIZE = 128;
constexpr int TADRO_BLOCK = 128;
// Seconds a receiver waits for the next byte of a header or of the data.
constexpr int TADRO_BYTE_SILENCE = 10;
// Seconds a sender waits for a ready offer; a receiver's offer is over by then too.
constexpr int TADRO_OFFER_WAIT = 60;
// Seconds a receiver waits for a header after its offer, and keeps offering again after lines
// that were no header.
constexpr int TADRO_HEADER_WAIT = 60;
// Seconds a sender waits for the receiver's letter after the header and after the data.
constexpr int TADRO_LETTER_WAIT = 10;
// Data bytes between two looks at the keyboard for ESC, on either side.
constexpr int TADRO_ESC_INTERVAL = 1024;

int16_t tadro_send_file(const char* path, uint8_t more_follow);
int16_t tadro_receive_header();
int16_t tadro_receive_data(std::FILE* file);
// Tells the sender the announced file cannot be taken.
void tadro_refuse();
// A receive that stopped in the data tells the sender so ("A", which it reads after its data).
void tadro_cancel();
// Data bytes announced that had not come when the receive stopped (for the purge).
uint32_t tadro_rest_of_data();
// The purge's framing (purge.h): a sender sends nothing of its own after its data; a
// receiver's letters.
int tadro_sender_framing(uint8_t first);
int tadro_receiver_framing(uint8_t first);

// Parses a header line (without its CR) into transfer_state.file_info; false when the line is
// no header: no digits for the length (or a length that is no 32-bit size), or a date and
// time field missing or without digits.
bool tadro_parse_header(const char* line, int length);
