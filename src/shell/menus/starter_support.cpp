// The work every transfer starter shares (starter_support.h).
#include "shell/menus/starter_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/receive_step.h"
#include "machine/machine.h"
#include "shell/console/console_layer.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "transfer/received_file.h"
#include "transfer/transfer.h"

void hide_cursor() {
  con_printf("\x1b[>5h");
}
void show_cursor() {
  con_printf("\x1b[>5l");
}

bool make_received_path(const char* prefix, const char* name) {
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

void begin_start(bool fresh_state) {
  session_write_held_log();
  if (fresh_state) transfer_begin();
  transfer_outcome_begin();
}
