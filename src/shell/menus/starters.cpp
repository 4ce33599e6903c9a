// The six transfer starters (starters.h).
#include "shell/menus/starters.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/receive_step.h"
#include "line/session_times.h"
#include "machine/machine.h"
#include "shell/console/console_layer.h"
#include "shell/menus/menus.h"
#include "shell/menus/starter_support.h"
#include "shell/menus/transfer_report.h"
#include "transfer/progress.h"
#include "transfer/purge.h"
#include "transfer/received_file.h"
#include "transfer/tadro.h"
#include "transfer/text_send.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"

char received_path[4096];

namespace {

// A YMODEM file went out and its receiver will ask for the next one: the batch is open
// until start_ymodem_end_batch.
bool g_ymodem_batch_open = false;
DosFindData g_found;

bool g_cursor_hidden = false;

int stamp_from_header_fields(const char* path) {
  const TransferFileInfo& f = transfer_state.file_info;
  return stamp_file_from_fields(path, f.year, f.month, f.day, f.hour, f.minute, f.second);
}

}  // namespace

void hide_cursor() {
  con_printf("\x1b[>5h");
  g_cursor_hidden = true;
}
void show_cursor() {
  if (g_cursor_hidden) con_printf("\x1b[>5l");
  g_cursor_hidden = false;
}

bool g_shortened = false;

bool make_received_path(const char* prefix, const char* name) {
  g_shortened = false;
  if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    transfer_fail(REASON_NAME_REFUSED, 0, name);
    return false;
  }
  int n = std::snprintf(received_path, sizeof received_path, "%s%s", prefix ? prefix : "", name);
  if (n < 0 || n >= static_cast<int>(sizeof received_path)) {
    received_path[0] = 0;
    transfer_fail(REASON_CANNOT_CREATE, ENAMETOOLONG, name);
    return false;
  }
  g_shortened = dos_fit_name(received_path, sizeof received_path, 0);
  return true;
}

std::FILE* create_received_file(const char* prefix, const char* name) {
  if (!make_received_path(prefix, name)) return nullptr;
  return received_file_create(received_path);
}

bool store_received_file(int (*stamp)(const char* path)) {
  if (!received_file_close()) return false;
  stamp(received_file.temp_path);
  return received_file_store_new(received_path);
}

const char* keep_partial_file() {
  received_file_keep_partial(received_path);
  return received_file.stored_path[0] != 0 ? received_file.stored_path : nullptr;
}

int stamp_from_header_time(const char* path) {
  return stamp_file_from_utc(path, transfer_state.file_info.mtime);
}

int16_t missing_file(const char* heading, const char* name) {
  if (name != nullptr) {
    transfer_fail(REASON_NO_SUCH_FILE, 0, name);
    report_failed(heading, XFER_FAILED, nullptr);
  }
  return -1;
}

void begin_start(bool fresh_state, const char* heading) {
  session_write_held_log();
  session_times_event(TimesEvent::TRANSFER_START, heading);
  if (fresh_state) transfer_begin();
  transfer_outcome_begin();
  console_hold_notices(true);
  program_hold_shutdown(true);
  progress_open();
}

void end_start() {
  progress_close();
  program_hold_shutdown(false);
}

namespace {

// Causes found before anything went over the line: the peer has nothing of ours to answer.
bool failed_before_start() {
  switch (transfer_outcome.reason) {
    case REASON_NO_SUCH_FILE:
    case REASON_CANNOT_OPEN:
    case REASON_EMPTY_FILE:
    case REASON_NAME_NOT_CARRIED:
      return transfer_outcome.data_start_ms < 0;
    default:
      return false;
  }
}

}  // namespace

void purge_after_failure(PurgeFraming framing, uint32_t rest) {
  if (!failed_before_start()) transfer_purge(framing, rest);
}

void show_progress_of_local(const char* name) {
  DosFindData found;
  bool known = name != nullptr && dos_find_first(name, DOS_ATTR_ALL, &found) == 0;
  progress_file(name != nullptr ? name : "", known ? found.size : 0, known);
}

namespace {

// A send: the file looked up and shown (or reported missing), the protocol run with the
// cursor hidden, and the line that tells how it ended. `whole` says whether the file went out
// whole, from the protocol's result; `heading` is asked once the protocol has run.
int16_t run_send(const char* (*heading)(), const char* name, int16_t (*send)(const char* name),
                 bool (*whole)(int16_t result), PurgeFraming framing) {
  if (!check_local_file(name)) return missing_file(heading(), name);
  show_progress_of_local(name);
  hide_cursor();
  int16_t r = send(name);
  if (whole(r)) {
    report_sent(heading(), name, transfer_outcome.bytes);
  } else {
    purge_after_failure(framing, 0);
    report_failed(heading(), r, nullptr);
  }
  show_cursor();
  return r;
}

bool result_is_zero(int16_t result) {
  return result == 0;
}

// The TADRO send of the moment: whether more of its batch follows.
uint8_t g_tadro_more_follow = 0;

// One YMODEM file received into the prefix: XFER_DONE when it was stored whole,
// YMODEM_BATCH_END when the sender's batch ended instead, otherwise the failure (reported).
int16_t receive_ymodem_file(const char* prefix) {
  const char* heading = report_heading_ymodem_receive();
  transfer_outcome_begin();
  progress_file("", 0, false);
  int16_t r = ymodem_receive_header();
  if (r == YMODEM_BATCH_END) return r;
  if (r != XFER_DONE) {
    purge_after_failure(ymodem_sender_framing, ymodem_rest_of_block());
    report_failed(heading, r, nullptr);
    return r;
  }
  hide_cursor();
  const TransferFileInfo& f = transfer_state.file_info;
  show_header_file_info(f.name, f.announced, f.mtime);
  progress_file(f.name, f.announced, f.length_known);
  std::FILE* file = create_received_file(prefix, f.name);
  if (file == nullptr) {
    ymodem_cancel();
    purge_after_failure(ymodem_sender_framing, 0);
    report_failed(heading, XFER_FAILED, nullptr);
    return XFER_FAILED;
  }
  r = ymodem_receive_file(file);
  if (r != XFER_DONE) ymodem_cancel();
  if (r == XFER_DONE && store_received_file(stamp_from_header_time)) {
    report_received(heading, received_path, received_file.stored_path, transfer_outcome.bytes,
                    {f.length_known, f.announced, g_shortened});
    return XFER_DONE;
  }
  // Kept as NAME.part, with the time of its writing: it must not look complete.
  const char* kept = keep_partial_file();
  purge_after_failure(ymodem_sender_framing, ymodem_rest_of_block());
  report_failed(heading, r, kept);
  return r == XFER_DONE ? XFER_FAILED : r;
}

}  // namespace

int16_t start_tadro_send(const char* name, uint8_t more_follow) {
  begin_start(true, report_heading_tadro_send());
  g_tadro_more_follow = more_follow;
  // Every failure before the receiver's "E" keeps its cause; a timeout after it does not
  // undo the file.
  int16_t r = run_send(
      report_heading_tadro_send, name,
      [](const char* n) { return tadro_send_file(n, g_tadro_more_follow); },
      [](int16_t) { return transfer_outcome.reason == REASON_NONE; }, tadro_receiver_framing);
  end_start();
  return r;
}

int16_t start_tadro_receive(const char* prefix) {
  begin_start(true, report_heading_tadro_receive());
  const char* heading = report_heading_tadro_receive();
  hide_cursor();
  const TransferFileInfo& f = transfer_state.file_info;
  bool stopped = false;  // ESC, or a disk that takes no more, in a file's data
  int16_t r = tadro_receive_header();
  while (r == XFER_DONE) {
    show_file_info(f.name, f.length, f.year, f.month, f.day, f.hour, f.minute, f.second);
    progress_file(f.name, f.length, true);
    std::FILE* file = create_received_file(prefix, f.name);
    if (file == nullptr) {
      tadro_refuse();
      report_failed(heading, XFER_FAILED, nullptr);
    } else {
      r = tadro_receive_data(file);
      if (r == 0 && store_received_file(stamp_from_header_fields)) {
        report_received(heading, received_path, received_file.stored_path, transfer_outcome.bytes,
                        {false, 0, g_shortened});
      } else {
        stopped = r == XFER_ABORTED || transfer_outcome.reason == REASON_WRITE_FAILED;
        // The sender hears the file was not taken (it reads the letter after its data).
        if (r == XFER_ABORTED) tadro_cancel();
        const char* kept = keep_partial_file();
        if (stopped) purge_after_failure(tadro_sender_framing, tadro_rest_of_data());
        report_failed(heading, r, kept);
        if (stopped) break;
      }
    }
    transfer_outcome_begin();
    progress_file("", 0, false);
    r = tadro_receive_header();
  }
  // The batch's own end: the sender's CR (0), or a header step that failed.
  if (!stopped && r != 0) {
    purge_after_failure(tadro_sender_framing, tadro_rest_of_data());
    report_failed(heading, r, nullptr);
  }
  show_cursor();
  end_start();
  return r;
}

int16_t start_xmodem_send(const char* name) {
  begin_start(false, report_heading_xmodem_send());
  int16_t r = run_send(report_heading_xmodem_send, name, xmodem_send, result_is_zero,
                       xmodem_receiver_framing);
  end_start();
  return r;
}

int16_t start_xmodem_receive(const char* name) {
  if (name == nullptr) {
    session_write_held_log();
    return -1;
  }
  begin_start(false, report_heading_xmodem_receive());
  const char* heading = report_heading_xmodem_receive();
  progress_file(name, 0, false);
  hide_cursor();
  int16_t r = xmodem_receive(name);
  if (r == 0 && transfer_outcome.reason == REASON_NONE) {
    report_received(heading, name, received_file.stored_path, transfer_outcome.bytes);
  } else {
    // Only a file whole but not renamed is kept, under its temporary name.
    const char* kept =
        transfer_outcome.reason == REASON_CANNOT_STORE ? received_file.stored_path : nullptr;
    purge_after_failure(xmodem_sender_framing, xmodem_rest_of_block());
    report_failed(heading, r, kept);
  }
  show_cursor();
  end_start();
  return r;
}

namespace {

const char* ymodem_send_heading() {
  return ymodem_sent_streaming() ? report_heading_ymodem_g_send() : report_heading_ymodem_send();
}

}  // namespace

int16_t start_ymodem_send(const char* name) {
  begin_start(true, report_heading_ymodem_send());
  int16_t r = run_send(
      ymodem_send_heading, name,
      [](const char* n) {
        int16_t r = ymodem_send_file(n);
        if (r != 0) ymodem_cancel();
        g_ymodem_batch_open = r == 0;
        return r;
      },
      result_is_zero, ymodem_receiver_framing);
  end_start();
  return r;
}

int16_t start_ymodem_end_batch() {
  if (!g_ymodem_batch_open) return 0;
  g_ymodem_batch_open = false;
  transfer_begin();
  program_hold_shutdown(true);
  int16_t r = ymodem_end_batch();
  program_hold_shutdown(false);
  return r;
}

int16_t start_ymodem_receive(const char* prefix) {
  begin_start(true, report_heading_ymodem_receive());
  int16_t r = receive_ymodem_file(prefix);
  if (r == YMODEM_BATCH_END) report_no_files(report_heading_ymodem_receive());
  show_cursor();
  end_start();
  return r;
}

int16_t start_ymodem_receive_batch(const char* prefix, int* files) {
  begin_start(true, report_heading_ymodem_receive());
  int stored = 0;
  int16_t r;
  while ((r = receive_ymodem_file(prefix)) == XFER_DONE) ++stored;
  if (files != nullptr) *files = stored;
  if (r == YMODEM_BATCH_END && stored == 0) report_no_files(report_heading_ymodem_receive());
  show_cursor();
  end_start();
  return r == YMODEM_BATCH_END ? XFER_DONE : r;
}

int16_t start_text_send(const char* name) {
  if (name == nullptr) return -1;
  begin_start(false, report_heading_text_send());
  int16_t r = -1;
  if (dos_find_first(name, DOS_ATTR_ALL, &g_found) != 0 ||
      (g_found.attributes & DOS_ATTR_DIRECTORY) != 0) {
    missing_file(report_heading_text_send(), name);
  } else {
    progress_file(name, g_found.size, true);
    r = text_send(name);
    if (r == 0) {
      report_text_sent(name, transfer_outcome.bytes, transfer_outcome.lines);
    } else {
      report_text_failed();
    }
  }
  end_start();
  return r;
}
