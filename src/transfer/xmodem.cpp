// XMODEM with 128-byte blocks and the 8-bit arithmetic checksum, both directions. Every byte
// sent goes through line_send_char, every byte awaited through line_wait_char.
#include "transfer/xmodem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "machine/ascii_controls.h"
#include "machine/machine.h"
#include "shell/console/console_layer.h"
#include "transfer/progress.h"
#include "transfer/received_file.h"
#include "transfer/transfer.h"

namespace {

constexpr int BLOCK_DATA = 128;
constexpr int16_t RECEIVE_WAIT = 10;
constexpr int16_t REPLY_WAIT = 60;
constexpr int ERRORS_TO_CANCEL = 3;
// Sends of one block or of the EOT before the sender gives up.
constexpr int SEND_TRIES = 10;
// Seconds on the whole-second clock: a difference of 2 is at least one real second.
constexpr int64_t DISCARD_SILENCE = 2;
constexpr int64_t DISCARD_LIMIT = 10;

// The run state: one run at a time.
struct XmodemRun {
  std::FILE* file;
  uint8_t received;
  uint8_t block[BLOCK_DATA];
  uint8_t checksum;
  uint8_t block_number;
  uint32_t block_count;
  uint32_t size_shown;
  int16_t errors;
  uint32_t rest;  // bytes of the block begun that have not come yet (for the purge)
};
XmodemRun run;
constexpr uint32_t BLOCK_AFTER_SOH = BLOCK_DATA + 3;  // number, complement, data, sum

// One byte of a block: the rest to come is one less.
int16_t take(uint8_t* byte) {
  if (line_wait_char(byte, RECEIVE_WAIT) != 0) return -1;
  if (run.rest > 0) --run.rest;
  return 0;
}

// ESC, or the host asking the program to end, between two blocks of a line that never runs
// dry (where the byte waits would notice neither).
bool stopped_between_blocks() {
  if (!transfer_stop_may_wait() || transfer_key_poll() == 0) return false;
  transfer_fail(REASON_ESC);
  return true;
}

void show_progress() {
  con_printf("\x1b[s%4lu  Size %lu\x1b[u", static_cast<unsigned long>(run.block_count),
             static_cast<unsigned long>(run.size_shown));
  // The byte waits look at the status line only when the line runs dry.
  progress_tick();
}

void start_run() {
  --transfer_state.show_transfer_count;
  run.size_shown = BLOCK_DATA;
  run.block_count = 1;
  run.block_number = 1;
  run.errors = 0;
}

// The rest of a rejected block is read away before the NAK, so none of its data bytes is
// taken for SOH or EOT: until the line has been silent a second, for at most ten seconds.
void discard_rest_of_block() {
  int64_t start = dos_clock();
  int64_t last_byte = start;
  for (;;) {
    uint8_t c;
    if (line_receive_char(&c)) {
      last_byte = dos_clock();
    } else if (seconds_since(last_byte) >= DISCARD_SILENCE) {
      return;
    }
    if (seconds_since(start) >= DISCARD_LIMIT) return;
  }
}

// After a CAN where a block would begin: a second one right after it is the sender giving up.
// Anything else is the rest of a damaged block, read away.
bool peer_cancels() {
  int64_t start = dos_clock();
  for (;;) {
    uint8_t c;
    if (line_receive_char(&c)) {
      if (c == ASCII_CAN) return true;
      break;
    }
    if (seconds_since(start) >= DISCARD_SILENCE) return false;
  }
  discard_rest_of_block();
  return false;
}

// Reads the 128 data bytes and the checksum; -1 when a wait failed, 1 on a checksum error.
int receive_block_body() {
  run.checksum = 0;
  for (int i = 0; i < BLOCK_DATA; ++i) {
    if (take(&run.block[i]) != 0) return -1;
    run.checksum = static_cast<uint8_t>(run.checksum + run.block[i]);
  }
  if (take(&run.received) != 0) return -1;
  return run.received == run.checksum ? 0 : 1;
}

enum class BlockOutcome { GOOD, REPEAT, BAD, FAILED };

// One block after its SOH: number, complement, data and checksum.
BlockOutcome receive_block() {
  run.rest = BLOCK_AFTER_SOH;
  if (take(&run.received) != 0) return BlockOutcome::FAILED;
  uint8_t number = run.received;
  // The sender missed our ACK and sent the last block again: take it, do not write it.
  bool repeat = run.block_count > 1 && number == static_cast<uint8_t>(run.block_number - 1);
  if (number == static_cast<uint8_t>(run.block_number + 1)) {
    transfer_fail(REASON_BLOCK_LOST);
    return BlockOutcome::FAILED;
  }
  if (number != run.block_number && !repeat) {
    discard_rest_of_block();
    run.rest = 0;
    return BlockOutcome::BAD;
  }
  if (take(&run.received) != 0) return BlockOutcome::FAILED;
  if (static_cast<uint8_t>(run.received + number) != 0xFF) {
    discard_rest_of_block();
    run.rest = 0;
    return BlockOutcome::BAD;
  }
  int body = receive_block_body();
  if (body < 0) return BlockOutcome::FAILED;
  if (body > 0) return BlockOutcome::BAD;
  return repeat ? BlockOutcome::REPEAT : BlockOutcome::GOOD;
}

}  // namespace

int16_t xmodem_receive(const char* path) {
  int16_t result = 0;
  // A directory of that name could not take the file: refused before anything moves.
  DosFindData found;
  if (dos_find_first(path, DOS_ATTR_ALL, &found) == 0 && (found.attributes & 0x10)) {
    transfer_fail(REASON_CANNOT_CREATE, EISDIR, path);
    con_printf("\x1b[>5l");
    return result;
  }
  // Written beside its name and given it only when whole: a failed receive never touches a
  // file of that name.
  run.file = received_file_create(path);
  if (run.file == nullptr) {
    con_printf("\x1b[>5l");
    return result;
  }
  start_run();
  con_printf("Block ");
  transfer_data_begins();
  line_send_char(static_cast<char>(ASCII_NAK));
  run.rest = 0;
  for (bool first = true;; first = false) {
    if (line_wait_char(&run.received, RECEIVE_WAIT,
                       first ? ProgressWait::SENDER : ProgressWait::BLOCK) != 0) {
      break;
    }
    BlockOutcome outcome;
    if (run.received == ASCII_SOH) {
      outcome = receive_block();
    } else if (run.received == ASCII_EOT) {
      con_printf("\n");
      // Everything on the disk before the sender hears the file arrived.
      if (!transfer_flush(run.file)) break;
      line_send_char(static_cast<char>(ASCII_ACK));
      if (!received_file_close()) {
        received_file_discard();
        result = -1;
      } else if (!received_file_store_over(path)) {
        result = -1;  // the data stay under the temporary name, which the report gives
      }
      con_printf("\x1b[>5l");
      ++transfer_state.show_transfer_count;
      return result;
    } else if (run.received == ASCII_CAN && peer_cancels()) {
      transfer_fail(REASON_PEER_CANCELLED);
      break;
    } else {
      if (run.received != ASCII_CAN) discard_rest_of_block();
      outcome = BlockOutcome::BAD;
    }
    if (outcome == BlockOutcome::FAILED) break;
    if (outcome == BlockOutcome::GOOD) {
      if (!transfer_write(run.file, run.block, BLOCK_DATA)) break;
      show_progress();
      ++run.block_number;
      ++run.block_count;
      run.size_shown += BLOCK_DATA;
    }
    if (outcome == BlockOutcome::REPEAT) progress_retry();
    if (outcome != BlockOutcome::BAD) {
      run.errors = 0;
      line_send_char(static_cast<char>(ASCII_ACK));
      if (stopped_between_blocks()) break;
      continue;
    }
    progress_error();
    if (++run.errors == ERRORS_TO_CANCEL) {
      transfer_fail(REASON_TOO_MANY_ERRORS);
      break;
    }
    line_send_char(static_cast<char>(ASCII_NAK));
    progress_retry();
  }
  // A failed receive leaves no partial file.
  line_send_cancel();
  received_file_discard();
  con_printf("\x1b[>5l");
  ++transfer_state.show_transfer_count;
  return -1;
}

namespace {

void send_block() {
  uint8_t sum = 0;
  for (int i = 0; i < BLOCK_DATA; ++i) sum = static_cast<uint8_t>(sum + run.block[i]);
  line_send_char(static_cast<char>(ASCII_SOH));
  line_send_char(static_cast<char>(run.block_number));
  line_send_char(static_cast<char>(0xFF - run.block_number));
  for (int i = 0; i < BLOCK_DATA; ++i) line_send_char(static_cast<char>(run.block[i]));
  line_send_char(static_cast<char>(sum));
}

// Sends the block until it is acknowledged: 0, or -1 after a failed wait or SEND_TRIES sends
// without an ACK, 1 when the receiver cancelled.
int send_until_acknowledged() {
  for (int tries = 1;; ++tries) {
    if (tries > 1) progress_retry();
    send_block();
    show_progress();
    if (line_wait_char(&run.received, REPLY_WAIT, ProgressWait::ANSWER) != 0) return -1;
    if (run.received == ASCII_ACK) return stopped_between_blocks() ? -1 : 0;
    if (run.received == ASCII_CAN) {
      transfer_fail(REASON_PEER_CANCELLED);
      return 1;
    }
    progress_error();
    if (tries == SEND_TRIES) {
      transfer_fail(REASON_TOO_MANY_ERRORS);
      return -1;
    }
  }
}

// 0 when every block was acknowledged, -1 after a failure, 1 when the receiver cancelled.
int send_blocks() {
  for (;;) {
    size_t n = std::fread(run.block, 1, BLOCK_DATA, run.file);
    if (n == 0) return 0;
    transfer_outcome.bytes += static_cast<uint32_t>(n);
    std::memset(run.block + n, ASCII_SUB, BLOCK_DATA - n);
    int r = send_until_acknowledged();
    if (r != 0) return r;
    ++run.block_number;
    ++run.block_count;
    run.size_shown += BLOCK_DATA;
  }
}

}  // namespace

int16_t xmodem_send(const char* path) {
  int16_t result = -1;
  run.file = dos_fopen(path, "rb");
  if (run.file == nullptr) {
    transfer_fail(REASON_CANNOT_OPEN, errno, path);
    con_printf("\n");
    con_printf("\x1b[>5l");
    return result;
  }
  start_run();
  bool failed = false;
  // One window for the start, whatever else arrives in it: a line that keeps bringing other
  // bytes (noise, a receiver asking with 'C') cannot hold the sender for ever.
  int64_t start = dos_clock();
  for (;;) {
    int64_t left = REPLY_WAIT - seconds_since(start);
    if (line_wait_char(&run.received, static_cast<int16_t>(left > 0 ? left : 0),
                       ProgressWait::RECEIVER) != 0) {
      failed = true;
      break;
    }
    if (run.received == ASCII_NAK) break;
  }
  if (!failed) {
    con_printf("Block ");
    transfer_data_begins();
    int blocks = send_blocks();
    failed = blocks < 0;
    for (int tries = 1; blocks == 0; ++tries) {
      line_send_char(static_cast<char>(ASCII_EOT));
      if (line_wait_char(&run.received, REPLY_WAIT, ProgressWait::ANSWER) != 0) {
        failed = true;
        break;
      }
      if (run.received != ASCII_NAK) {
        result = 0;
        break;
      }
      if (tries == SEND_TRIES) {
        transfer_fail(REASON_TOO_MANY_ERRORS);
        failed = true;
        break;
      }
    }
  }
  if (failed) line_send_cancel();
  std::fclose(run.file);
  con_printf("\n");
  con_printf("\x1b[>5l");
  ++transfer_state.show_transfer_count;
  return result;
}

uint32_t xmodem_rest_of_block() {
  return run.rest;
}

int xmodem_sender_framing(uint8_t first) {
  switch (first) {
    case ASCII_SOH:
      return static_cast<int>(BLOCK_AFTER_SOH + 1);
    case ASCII_EOT:
    case ASCII_CAN:
    case ASCII_BS:  // a cancel sequence's backspaces
      return 1;
    default:
      return 0;
  }
}

int xmodem_receiver_framing(uint8_t first) {
  switch (first) {
    case ASCII_ACK:
    case ASCII_NAK:
    case ASCII_CAN:
    case ASCII_BS:
      return 1;
    default:
      return 0;
  }
}
