// The six transfer starters (starters.h).
#include "shell/menus/starters.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/receive_step.h"
#include "machine/machine.h"
#include "shell/console/console_layer.h"
#include "shell/menus/menus.h"
#include "shell/menus/starter_support.h"
#include "shell/menus/transfer_report.h"
#include "transfer/received_file.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"

char received_path[4096];

namespace {

// A YMODEM file went out and its receiver will ask for the next one: the batch is open
// until start_ymodem_end_batch.
bool g_ymodem_batch_open = false;

int stamp_from_header_fields(const char* path) {
  const TransferFileInfo& f = transfer_state.file_info;
  return stamp_file_from_fields(path, f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// A send: the file looked up and shown (or reported missing), the protocol run with the
// cursor hidden, and the line that tells how it ended. `whole` says whether the file went out
// whole, from the protocol's result.
int16_t run_send(const char* heading, const char* name, int16_t (*send)(const char* name),
                 bool (*whole)(int16_t result)) {
  if (!check_local_file(name)) return missing_file(heading, name);
  hide_cursor();
  int16_t r = send(name);
  show_cursor();
  if (whole(r)) {
    report_sent(heading, name, transfer_outcome.bytes);
  } else {
    report_failed(heading, r, nullptr);
  }
  return r;
}

bool result_is_zero(int16_t result) {
  return result == 0;
}

// The TADRO send of the moment: whether more of its batch follows.
uint8_t g_tadro_more_follow = 0;

}  // namespace

int16_t start_tadro_send(const char* name, uint8_t more_follow) {
  begin_start(true);
  g_tadro_more_follow = more_follow;
  // Every failure before the receiver's "E" keeps its cause; a timeout after it does not
  // undo the file.
  return run_send(
      report_heading_tadro_send(), name,
      [](const char* n) { return tadro_send_file(n, g_tadro_more_follow); },
      [](int16_t) { return transfer_outcome.reason == REASON_NONE; });
}

int16_t start_tadro_receive(const char* prefix) {
  begin_start(true);
  const char* heading = report_heading_tadro_receive();
  hide_cursor();
  const TransferFileInfo& f = transfer_state.file_info;
  bool stopped = false;  // ESC, or a disk that takes no more, in a file's data
  int16_t r = tadro_receive_header();
  while (r == XFER_DONE) {
    show_file_info(f.name, f.length, f.year, f.month, f.day, f.hour, f.minute, f.second);
    std::FILE* file = create_received_file(prefix, f.name);
    if (file == nullptr) {
      tadro_refuse();
      report_failed(heading, XFER_FAILED, nullptr);
    } else {
      r = tadro_receive_data(file);
      if (r == 0 && store_received_file(stamp_from_header_fields)) {
        report_received(heading, received_path, received_file.stored_path, transfer_outcome.bytes,
                        -1);
      } else {
        report_failed(heading, r, keep_partial_file());
        stopped = r == XFER_ABORTED || transfer_outcome.reason == REASON_WRITE_FAILED;
        if (stopped) break;
      }
    }
    transfer_outcome_begin();
    r = tadro_receive_header();
  }
  show_cursor();
  // The batch's own end: the sender's CR (0), or a header step that failed.
  if (!stopped && r != 0) report_failed(heading, r, nullptr);
  return r;
}

int16_t start_xmodem_send(const char* name) {
  begin_start(false);
  return run_send(report_heading_xmodem_send(), name, xmodem_send, result_is_zero);
}

int16_t start_xmodem_receive(const char* name) {
  if (name == nullptr) {
    session_write_held_log();
    return -1;
  }
  begin_start(false);
  const char* heading = report_heading_xmodem_receive();
  hide_cursor();
  int16_t r = xmodem_receive(name);
  show_cursor();
  if (r == 0 && transfer_outcome.reason == REASON_NONE) {
    report_received(heading, name, received_file.stored_path, transfer_outcome.bytes, -1);
  } else {
    // Only a file whole but not renamed is kept, under its temporary name.
    const char* kept =
        transfer_outcome.reason == REASON_CANNOT_STORE ? received_file.stored_path : nullptr;
    report_failed(heading, r, kept);
  }
  return r;
}

int16_t start_ymodem_send(const char* name) {
  begin_start(true);
  return run_send(
      report_heading_ymodem_send(), name,
      [](const char* n) {
        int16_t r = ymodem_send_file(n);
        if (r != 0) ymodem_cancel();
        g_ymodem_batch_open = r == 0;
        return r;
      },
      result_is_zero);
}

int16_t start_ymodem_end_batch() {
  if (!g_ymodem_batch_open) return 0;
  g_ymodem_batch_open = false;
  transfer_begin();
  return ymodem_end_batch();
}

int16_t start_ymodem_receive(const char* prefix) {
  begin_start(true);
  const char* heading = report_heading_ymodem_receive();
  int16_t r = ymodem_receive_header();
  if (r != XFER_DONE) {
    report_failed(heading, r, nullptr);
    return r;
  }
  hide_cursor();
  const TransferFileInfo& f = transfer_state.file_info;
  show_header_file_info(f.name, f.length, f.mtime);
  std::FILE* file = create_received_file(prefix, f.name);
  if (file == nullptr) {
    ymodem_cancel();
    show_cursor();
    report_failed(heading, XFER_FAILED, nullptr);
    return XFER_FAILED;
  }
  r = ymodem_receive_file(file);
  if (r != XFER_DONE) ymodem_cancel();
  if (r == XFER_DONE && store_received_file(stamp_from_header_time)) {
    report_received(heading, received_path, received_file.stored_path, transfer_outcome.bytes,
                    f.length_known ? static_cast<int64_t>(f.length) : -1);
  } else {
    // Kept as NAME.part, with the time of its writing: it must not look complete.
    report_failed(heading, r, keep_partial_file());
    if (r == XFER_DONE) r = XFER_FAILED;
  }
  show_cursor();
  return r;
}
