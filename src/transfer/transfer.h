// What the file-transfer protocols share: the transfer state, the keyboard poll with its
// progress figure, timed byte waits, CRC-16/XMODEM, the line drain and file stamping.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transfer/progress.h"

constexpr int16_t XFER_FAILED = 1;
constexpr int16_t XFER_TIMEOUT = 2;
constexpr int16_t XFER_DONE = 3;
constexpr int16_t XFER_ABORTED = 255;

constexpr uint16_t TRANSFER_ABORT_BIT = 0x1000;
// The last path component as a peer announced it: a YMODEM header has room for names far
// longer than a file system takes, which are shortened only when the file is made.
constexpr int TRANSFER_NAME_SIZE = 1024;

struct TransferFileInfo {
  char name[TRANSFER_NAME_SIZE];
  int16_t year;
  uint8_t month, day, hour, minute, second;
  uint32_t length;
  uint32_t mtime;
  // The header gave a length (digits, no minus sign), `announced`, which may not fit 32 bits:
  // it makes a shorter file short all the same, but only one that fits (`length_fits`, then
  // equal to `length`) may cut the padding off the last block.
  bool length_known;
  bool length_fits;
  uint64_t announced;
};

struct TransferState {
  uint16_t transfer_status = 0;
  uint32_t transfer_count = 0;
  uint8_t first_reply_byte = 0;
  TransferFileInfo file_info{};
  uint16_t crc16_table[256] = {};
  int16_t show_transfer_count = 1;
  uint32_t last_shown_count = 0;
};

extern TransferState transfer_state;

// Why a transfer did not end well. The first cause recorded in a transfer holds.
enum TransferReason : uint8_t {
  REASON_NONE = 0,
  REASON_PEER_CANCELLED,
  REASON_TIMEOUT,
  REASON_ESC,
  REASON_WRITE_FAILED,  // with the system's error
  REASON_TOO_MANY_ERRORS,
  REASON_BLOCK_LOST,
  REASON_PEER_REFUSED,
  REASON_NO_FILES,  // the sender's batch ended before a file
  REASON_NO_SUCH_FILE,
  REASON_CANNOT_OPEN,    // with the system's error
  REASON_CANNOT_CREATE,  // with the system's error
  REASON_EMPTY_FILE,
  REASON_NAME_REFUSED,
  REASON_NAME_NOT_CARRIED,  // TADRO's header cannot hold the name
  REASON_CANNOT_STORE,      // with the system's error
  REASON_SIGNAL,            // the program was asked to end (a signal, the terminal gone)
  REASON_LINE_LOST,         // the line went away
};

constexpr int TRANSFER_PATH_SIZE = 4096;

// How the running transfer is going, for the line that reports how it ended.
struct TransferOutcome {
  uint8_t reason = REASON_NONE;
  int error = 0;                          // errno of the call that failed
  char subject[TRANSFER_PATH_SIZE] = {};  // the file or name the reason is about
  int64_t data_start_ms = -1;             // dos_clock_ms when the data began to move
  int64_t data_end_ms = -1;               // and when it was over, when noted before the report
  uint32_t bytes = 0;  // bytes of the file moved: written when receiving, read when sending
  uint32_t lines = 0;  // lines of a text send
};

extern TransferOutcome transfer_outcome;

void transfer_outcome_begin();
// Records why the transfer fails unless a cause is already recorded.
void transfer_fail(uint8_t reason, int error = 0, const char* subject = nullptr);
void transfer_data_begins();
// The data is over: what follows (a text send's echo) is not counted in its time.
void transfer_data_ends();
// Writes received data; false (and the failure recorded) when the file did not take it all.
bool transfer_write(std::FILE* stream, const void* data, size_t n);
// Everything written so far reaches the file before the peer is told the file is complete.
bool transfer_flush(std::FILE* stream);

// Broken-down time as the C library's, for set_file_dos_time.
struct BrokenTime {
  int second, minute, hour, day_of_month, month_from_0, years_since_1900;
};

void transfer_begin();
uint16_t crc16_block(uint16_t count, const uint8_t* bytes);
int16_t transfer_abort_requested();
int16_t transfer_key_poll();
void line_drain();
// `what` the wait is for, as the status line shows it: by default the next byte of a block.
int16_t line_wait_char(uint8_t* destination, int16_t seconds,
                       ProgressWait what = ProgressWait::BLOCK);
// Stamps the file with the time to the second: the DOS words, and the second beside them.
int set_file_dos_time(const char* path, const BrokenTime& t);
int stamp_file_from_fields(const char* path, int16_t year, int16_t month, int16_t day, int16_t hour,
                           int16_t minute, int16_t second);
int stamp_file_from_utc(const char* path, uint32_t utc_seconds);
// Seconds passed since `start` on the calendar clock; a wait of N ends when this reaches N.
// On a line that is gone for good (line_gone), LINE_GONE_SECONDS: beyond every limit.
// The line lost is then the cause of the failure that follows.
int64_t seconds_since(int64_t start);
constexpr int64_t LINE_GONE_SECONDS = int64_t(1) << 40;
// Whether the user or the host wants the transfer stopped: a key waits (ESC among them), or
// the program was asked to end. Cheaper than the keyboard poll, for loops that poll fast.
bool transfer_stop_may_wait();
// The size and DOS date and time words (with the whole second beside them) of a local file
// about to be sent; XFER_FAILED, with the cause kept, when it cannot be read, is empty (unless
// `empty_allowed`), or is longer than a header can say (4 GB).
int16_t transfer_probe_file(const char* path, uint32_t* length, uint16_t* date, uint16_t* time,
                            uint8_t* second, bool empty_allowed = false);
// The file's time as the program keeps it, DOS words and the whole second, as seconds UTC.
int64_t transfer_utc_of(uint16_t date, uint16_t time, uint8_t second);
// The last path component of a local path or of a name announced by a peer (after the last
// "/", "\" or ":" that is not the second byte of a double-byte character).
const char* last_path_component(const char* name);
// Copies a name into out (size bytes with the NUL), cut between characters when it is longer.
void transfer_copy_name(char* out, size_t size, const char* name);
// A name from a peer made safe to show and to make a file of: control bytes (00h to 1Fh and
// 7Fh) become "_".
void transfer_safe_name(char* name);
