// The F4 and F5 pop-up menus, the file-name dialog and the file particulars line.
#include "shell/menus/menus.h"

#include <cstdio>
#include <iterator>

#include "line/receive_step.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"
#include "shell/console/settings.h"
#include "shell/console/status_line.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "shell/menus/zmodem_starters.h"
#include "transfer/zmodem.h"

namespace {

constexpr int FILE_NAME_FIELD = 80;
constexpr int8_t LABEL_ATTRIBUTE = 6;  // yellow
// The most names one ZMODEM send takes.
constexpr int MAX_SEND_NAMES = 32;

// The items of each menu in order, ZMODEM last in both.
enum MenuItem : uint8_t { ITEM_TADRO, ITEM_XMODEM, ITEM_YMODEM, ITEM_TEXT, ITEM_ZMODEM };
constexpr MenuItem RECEIVE_ITEMS[] = {ITEM_TADRO, ITEM_XMODEM, ITEM_YMODEM, ITEM_ZMODEM};
constexpr MenuItem SEND_ITEMS[] = {ITEM_TADRO, ITEM_XMODEM, ITEM_YMODEM, ITEM_TEXT, ITEM_ZMODEM};

const char* menu_label(MenuItem item) {
  switch (item) {
    case ITEM_TADRO:
      return SJ("ＴＡＤＲＯ           ");
    case ITEM_XMODEM:
      return SJ("ＸＭＯＤＥＭ(128/SUM)");
    case ITEM_YMODEM:
      return SJ("ＹＭＯＤＥＭ         ");
    case ITEM_TEXT:
      return SJ("テキスト送信         ");
    default:
      return SJ("ＺＭＯＤＥＭ         ");
  }
}

// The item a menu's index stands for; -1 for none.
int item_of(int16_t kind, int16_t sel) {
  if (kind == MENU_RECEIVE) {
    return sel >= 0 && sel < static_cast<int16_t>(std::size(RECEIVE_ITEMS)) ? RECEIVE_ITEMS[sel]
                                                                            : -1;
  }
  return sel >= 0 && sel < static_cast<int16_t>(std::size(SEND_ITEMS)) ? SEND_ITEMS[sel] : -1;
}

void move_cursor(int row, int column) {
  con_printf("\x1b[%d;%dH", row, column);
}

// Back to where a menu or dialog began, everything below it erased.
void restore_screen(int16_t row, int16_t column) {
  move_cursor(row + 1, column + 1);
  con_printf("\x1b[J");
}

// After a transfer: the screen as it was (the place noted standing higher by the lines the
// status line scrolled up), then the line that tells how the transfer ended.
void restore_screen_and_report(int16_t row, int16_t column) {
  int scrolled = status_line_scrolled();
  restore_screen(static_cast<int16_t>(row - scrolled < 0 ? 0 : row - scrolled), column);
  show_transfer_reports(column != 0);
}

void print_file_info(const char* name, uint64_t length, const char* date, const char* time) {
  set_attribute(LABEL_ATTRIBUTE);
  con_printf("File ");
  set_attribute(-1);
  con_printf("%s  ", name);
  set_attribute(LABEL_ATTRIBUTE);
  con_printf("Size ");
  set_attribute(-1);
  con_printf("%llu  ", static_cast<unsigned long long>(length));
  set_attribute(LABEL_ATTRIBUTE);
  con_printf("Date ");
  set_attribute(-1);
  con_printf("%s  ", date);
  set_attribute(LABEL_ATTRIBUTE);
  con_printf("Time ");
  set_attribute(-1);
  con_printf("%s\n", time);
}

}  // namespace

int16_t choose_transfer(int16_t kind) {
  int16_t column, row;
  query_cursor(&column, &row);
  con_printf("\x1b[>5h");
  const int n =
      static_cast<int>(kind == MENU_RECEIVE ? std::size(RECEIVE_ITEMS) : std::size(SEND_ITEMS));
  for (int i = 0; i < n; ++i)
    con_printf("\n   %s",
               menu_label(static_cast<MenuItem>(item_of(kind, static_cast<int16_t>(i)))));
  // The items scrolled the screen up when they did not fit below the cursor's line.
  const int last_row = console_text_rows() - 1;
  if (row > last_row - n) row = static_cast<int16_t>(last_row - n);
  const char* marker = kind == MENU_RECEIVE ? SJ("受") : SJ("送");
  int16_t sel = 0;
  const int16_t last = static_cast<int16_t>(n - 1);
  for (;;) {
    move_cursor(row + sel + 2, 1);
    con_printf("\x1b[7m%c%c\x1b[0m", marker[0], marker[1]);
    int16_t first, second;
    read_key(&first, &second);
    if (first == KEY_ESC) {
      sel = -1;
      break;
    }
    if (first == KEY_RETURN) break;
    move_cursor(row + sel + 2, 1);
    con_printf("  ");
    if (second == KEY_CODE_UP) sel = sel == 0 ? last : static_cast<int16_t>(sel - 1);
    if (second == KEY_CODE_DOWN) sel = sel < last ? static_cast<int16_t>(sel + 1) : 0;
  }
  move_cursor(row + 1, column + 1);
  con_printf("\x1b[J");
  con_printf("\x1b[>5l");
  return sel;
}

namespace {

// The ZMODEM send dialog: the names typed, sent as one batch. Nothing typed, or ESC, and a
// receiver that announced itself is sent the cancel, so that it ends at once.
void zmodem_send_dialog(bool receiver_waiting) {
  con_print(SJ("Ｚ－ＭＯＤＥＭ送信\n"));
  char* typed = ask_file_name();
  char* names[MAX_SEND_NAMES];
  int count = typed != nullptr ? split_file_names(typed, names, MAX_SEND_NAMES) : 0;
  if (count > 0) {
    start_zmodem_send(names, count, receiver_waiting);
  } else if (receiver_waiting) {
    zmodem_stop();
    zmodem_settle();
  }
}

}  // namespace

void run_send_choice(int16_t sel) {
  int16_t column, row;
  query_cursor(&column, &row);
  switch (item_of(MENU_SEND, sel)) {
    case ITEM_TADRO:
      con_print(SJ("Ｔ－ＡＤＲＯ送信\n"));
      start_tadro_send(ask_file_name(), 0);
      break;
    case ITEM_XMODEM:
      con_print(SJ("Ｘ－ＭＯＤＥＭ送信\n"));
      start_xmodem_send(ask_file_name());
      break;
    case ITEM_YMODEM:
      con_print(SJ("Ｙ－ＭＯＤＥＭ送信\n"));
      // A batch of one: the receiver's request for a next file gets the end of the batch.
      start_ymodem_send(ask_file_name());
      start_ymodem_end_batch();
      break;
    case ITEM_TEXT: {
      // What the remote echoed belongs to the session: the screen stays, and the line that
      // tells how the send went follows the echo.
      const char* name = ask_file_name();
      if (name == nullptr) return;
      start_text_send(name);
      int16_t now_column, now_row;
      query_cursor(&now_column, &now_row);
      show_transfer_reports(now_column != 0);
      return;
    }
    case ITEM_ZMODEM:
      zmodem_send_dialog(false);
      break;
    default:
      break;
  }
  restore_screen_and_report(row, column);
}

void run_receive_choice(int16_t sel) {
  int16_t column, row;
  query_cursor(&column, &row);
  switch (item_of(MENU_RECEIVE, sel)) {
    case ITEM_TADRO:
      con_print(SJ("Ｔ－ＡＤＲＯ受信\n"));
      start_tadro_receive("");
      break;
    case ITEM_XMODEM:
      con_print(SJ("Ｘ－ＭＯＤＥＭ受信\n"));
      start_xmodem_receive(ask_file_name());
      break;
    case ITEM_YMODEM:
      con_print(SJ("Ｙ－ＭＯＤＥＭ受信\n"));
      // The sender's whole batch: each file its line, then the batch's end.
      start_ymodem_receive_batch("");
      break;
    case ITEM_ZMODEM:
      con_print(SJ("Ｚ－ＭＯＤＥＭ受信\n"));
      start_zmodem_receive("");
      break;
    default:
      break;
  }
  restore_screen_and_report(row, column);
}

void run_zmodem_started_by_host(bool receiver_waiting) {
  session_write_held_log();
  int16_t column, row;
  query_cursor(&column, &row);
  // The host's text may end mid-line ("rz waiting to receive."): the transfer below it.
  if (column != 0) con_printf("\n");
  if (receiver_waiting) {
    zmodem_send_dialog(true);
  } else {
    con_print(SJ("Ｚ－ＭＯＤＥＭ受信\n"));
    start_zmodem_receive("");
  }
  restore_screen_and_report(row, column);
}

char* ask_file_name() {
  int16_t column, row;
  query_cursor(&column, &row);
  con_printf("File name\n");
  char* typed = read_line(text_buffer, FILE_NAME_FIELD);
  char* result = (typed != nullptr && typed[0] != 0) ? typed : nullptr;
  con_printf("\x1b[>5l");
  restore_screen(row, column);
  return result;
}

void show_file_info(const char* name, uint64_t length, int16_t year, int16_t month, int16_t day,
                    int16_t hour, int16_t minute, int16_t second) {
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%d/%2d/%2d", year, month, day);
  std::snprintf(time, sizeof time, "%02d:%02d.%02d", hour, minute, second);
  print_file_info(name, length, date, time);
}

int16_t check_local_file(const char* name) {
  if (name == nullptr) return 0;
  DosFindData found;
  if (dos_find_first(name, DOS_ATTR_ALL, &found) != 0) return 0;
  DosTime t = dos_time_fields(found.date, found.time);
  show_file_info(found.name, found.size, static_cast<int16_t>(t.year),
                 static_cast<int16_t>(t.month), static_cast<int16_t>(t.day),
                 static_cast<int16_t>(t.hour), static_cast<int16_t>(t.minute),
                 static_cast<int16_t>(t.second));
  return -1;
}

void show_header_file_info(const char* name, uint64_t length, uint32_t mtime) {
  DosTime local;
  dos_local_time(mtime, &local);
  // No DOS date before 1980 (a header without a time reads as 0): dashes, same widths.
  if (local.year < 1980) {
    print_file_info(name, length, "----/--/--", "--:--.--");
    return;
  }
  show_file_info(name, length, static_cast<int16_t>(local.year), static_cast<int16_t>(local.month),
                 static_cast<int16_t>(local.day), static_cast<int16_t>(local.hour),
                 static_cast<int16_t>(local.minute), static_cast<int16_t>(local.second));
}
