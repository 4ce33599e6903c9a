// The six transfer starters: the work around one protocol run (the file looked up and shown,
// the cursor hidden, the received file named, created, closed and stamped).
#include <cstdio>
#include <cstring>

#include "machine/machine.h"
#include "shell/console.h"
#include "shell/menus.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"
#include "transfer/xmodem.h"
#include "transfer/ymodem.h"

char received_path[4096];

namespace {

void hide_cursor() {
  con_printf("\x1b[>5h");
}
void show_cursor() {
  con_printf("\x1b[>5l");
}

// received_path = prefix and name, or false when that cannot name a new file: a name that
// is empty, "." or "..", or a path too long to hold whole.
bool make_received_path(const char* prefix, const char* name) {
  if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  int n = std::snprintf(received_path, sizeof received_path, "%s%s", prefix ? prefix : "", name);
  if (n < 0 || n >= static_cast<int>(sizeof received_path)) {
    received_path[0] = 0;
    return false;
  }
  return true;
}

std::FILE* create_received_file(const char* prefix, const char* name) {
  if (!make_received_path(prefix, name)) return nullptr;
  return dos_fopen(received_path, "wb");
}

}  // namespace

int16_t start_tadro_send(const char* name, uint8_t more_follow) {
  transfer_begin();
  if (!check_local_file(name)) return -1;
  hide_cursor();
  int16_t r = tadro_send_file(name, more_follow);
  show_cursor();
  return r;
}

int16_t start_tadro_receive(const char* prefix) {
  transfer_begin();
  hide_cursor();
  const TransferFileInfo& f = transfer_state.file_info;
  int16_t r = tadro_receive_header();
  while (r == XFER_DONE) {
    show_file_info(f.name, f.length, f.year, f.month, f.day, f.hour, f.minute, f.second);
    std::FILE* file = create_received_file(prefix, f.name);
    if (file == nullptr) {
      tadro_refuse();
    } else {
      tadro_receive_data(file);
      std::fclose(file);
      stamp_file_from_fields(received_path, f.year, f.month, f.day, f.hour, f.minute, f.second);
    }
    r = tadro_receive_header();
  }
  show_cursor();
  return r;
}

int16_t start_xmodem_send(const char* name) {
  if (!check_local_file(name)) return -1;
  hide_cursor();
  int16_t r = xmodem_send(name);
  show_cursor();
  return r;
}

int16_t start_xmodem_receive(const char* name) {
  if (name == nullptr) return -1;
  hide_cursor();
  int16_t r = xmodem_receive(name);
  show_cursor();
  return r;
}

int16_t start_ymodem_send(const char* name) {
  transfer_begin();
  if (!check_local_file(name)) return -1;
  hide_cursor();
  int16_t r = ymodem_send_file(name);
  if (r != 0) ymodem_cancel();
  show_cursor();
  return r;
}

int16_t start_ymodem_receive(const char* prefix) {
  transfer_begin();
  int16_t r = ymodem_receive_header();
  if (r != XFER_DONE) return r;
  hide_cursor();
  const TransferFileInfo& f = transfer_state.file_info;
  show_header_file_info(f.name, f.length, f.mtime);
  std::FILE* file = create_received_file(prefix, f.name);
  if (file == nullptr) {
    ymodem_cancel();
    show_cursor();
    return XFER_FAILED;
  }
  r = ymodem_receive_file(file);
  if (r != XFER_DONE) ymodem_cancel();
  std::fclose(file);
  stamp_file_from_utc(received_path, f.mtime);
  show_cursor();
  return r;
}
