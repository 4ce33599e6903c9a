// The ZMODEM starters (zmodem_starters.h).
#include "shell/menus/zmodem_starters.h"

#include <cstdio>
#include <cstring>

#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"
#include "shell/menus/menus.h"
#include "shell/menus/starter_support.h"
#include "shell/menus/starters.h"
#include "shell/menus/transfer_report.h"
#include "transfer/progress.h"
#include "transfer/received_file.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_frame.h"

namespace {

struct BatchTotal {
  int files = 0;
  uint64_t bytes = 0;
  int64_t start_ms = 0;
};

// The batch the macro's ZMODEM(U, ...) lines send, open until start_zmodem_end_batch.
bool g_send_open = false;
BatchTotal g_send_total;

// The file's place in its batch, "(2/3) ", when the sender says how many follow; "" when not.
const char* place_in_batch(uint32_t number, int32_t files_left) {
  static char place[32];
  place[0] = 0;
  if (files_left > 0) {
    std::snprintf(place, sizeof place, "(%lu/%lu) ", static_cast<unsigned long>(number),
                  static_cast<unsigned long>(number + files_left - 1));
  }
  return place;
}

// The status line's file: its place in the batch, then its name.
void progress_batch_file(const char* place, const char* name, uint64_t total, bool known) {
  static char shown[TRANSFER_PATH_SIZE + 32];
  std::snprintf(shown, sizeof shown, "%s%s", place, name);
  progress_file(shown, total, known);
}

// CRC-32 of a whole local file; false when it cannot be read.
bool local_file_crc(const char* path, uint32_t* crc) {
  std::FILE* f = dos_fopen(path, "rb");
  if (f == nullptr) return false;
  static uint8_t buffer[16 * 1024];
  uint32_t c = 0;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) c = zmodem_crc32(buffer, n, c);
  bool read_well = std::ferror(f) == 0;
  std::fclose(f);
  *crc = c;
  return read_well;
}

// Whether the offered file goes on from NAME.part, what an earlier receive of it kept: the part
// is shorter than the offered length, and the sender asks to resume (sz -r) or its CRC of the
// part's length is the part's. XFER_DONE (to resume, *offset its size), 0 (the file comes
// whole), or a failure of the session.
int16_t resume_check(const char* part, uint32_t* offset) {
  const TransferFileInfo& f = transfer_state.file_info;
  DosFindData found;
  if (!f.length_fits || dos_find_first(part, DOS_ATTR_ALL, &found) != 0) return 0;
  if ((found.attributes & DOS_ATTR_DIRECTORY) || found.size == 0 || found.size >= f.length) {
    return 0;
  }
  *offset = found.size;
  if (zmodem_offer.conversion == ZCRESUM) return XFER_DONE;
  uint32_t theirs, ours;
  int16_t r = zmodem_file_crc(found.size, &theirs);
  if (r == 0) return 0;  // the sender did not say
  if (r != XFER_DONE) return r;
  return local_file_crc(part, &ours) && ours == theirs ? XFER_DONE : 0;
}

// The notes of a received file's line: resumed, a request to replace or to convert refused.
void received_notes(char* out, size_t size, const char* part, uint32_t offset, bool replaced) {
  size_t used = 0;
  auto add = [&](int n) {
    if (n > 0)
      used = used + static_cast<size_t>(n) < size ? used + static_cast<size_t>(n) : size - 1;
  };
  out[0] = 0;
  if (offset > 0) {
    add(std::snprintf(
        out + used, size - used,
        SJ_FORMAT("  (%s の %lu バイトに続けて受信)", part, static_cast<unsigned long>(offset))));
  }
  if (replaced) {
    add(std::snprintf(out + used, size - used, "%s",
                      SJ("  (上書きの指定は受け付けず、既にあるファイルは残しました)")));
  }
  if (zmodem_offer.conversion == ZCNL) {
    std::snprintf(out + used, size - used, "%s",
                  SJ("  (テキスト変換の指定は受け付けず、バイナリのまま受信)"));
  }
}

// One file the sender offered: refused, skipped or received. XFER_DONE while the session goes
// on, else the failure that ended it (reported here).
int16_t receive_offered(const char* prefix, const char* heading, BatchTotal& total) {
  const TransferFileInfo& f = transfer_state.file_info;
  const char* place = place_in_batch(zmodem_offer.number, zmodem_offer.files_left);
  con_print(place);
  show_header_file_info(f.name, f.announced, f.mtime);
  progress_batch_file(place, f.name, f.announced, f.length_known);
  if (!make_received_path(prefix, f.name)) {
    zmodem_skip_file();
    report_failed(heading, XFER_FAILED, nullptr);
    return XFER_DONE;
  }
  static char part[TRANSFER_PATH_SIZE + 8];
  std::snprintf(part, sizeof part, "%s.part", received_path);
  uint32_t offset = 0;
  int16_t r = resume_check(part, &offset);
  if (r != 0 && r != XFER_DONE) {
    report_failed(heading, r, nullptr);
    return r;
  }
  if (r != XFER_DONE) offset = 0;
  std::FILE* file =
      offset > 0 ? received_file_resume(received_path, part) : received_file_create(received_path);
  if (file == nullptr) {
    zmodem_skip_file();
    report_failed(heading, XFER_FAILED, nullptr);
    return XFER_DONE;
  }
  r = zmodem_receive_file(file, offset);
  if (r == XFER_DONE && store_received_file(stamp_from_header_time)) {
    uint32_t moved = transfer_outcome.bytes;
    bool replaced = (zmodem_offer.management == ZMCLOB) &&
                    std::strcmp(received_path, received_file.stored_path) != 0;
    char note[2 * TRANSFER_PATH_SIZE];
    received_notes(note, sizeof note, part, offset, replaced);
    ReceivedNotes notes;
    notes.length_known = f.length_known;
    notes.announced = f.announced;
    notes.shortened = g_shortened;
    notes.extra = note;
    notes.moved = moved;
    report_received(heading, received_path, received_file.stored_path, offset + moved, notes);
    ++total.files;
    total.bytes += moved;
    return XFER_DONE;
  }
  report_failed(heading, r, keep_partial_file());
  // A file whole but not stored: the sender has been answered, the session goes on.
  return r == XFER_DONE ? XFER_DONE : r;
}

// Sends one file of an open session and reports it: false when the session is over.
bool send_one(const char* heading, const char* name, uint32_t number, int32_t files_left,
              int64_t bytes_left, BatchTotal& total) {
  transfer_outcome_begin();
  const char* place = place_in_batch(number, files_left);
  con_print(place);
  if (!check_local_file(name)) {
    missing_file(heading, name);
    return true;
  }
  DosFindData found;
  bool known = dos_find_first(name, DOS_ATTR_ALL, &found) == 0;
  progress_batch_file(place, name, known ? found.size : 0, known);
  int16_t r = zmodem_send_file(name, files_left, bytes_left);
  if (r == 0) {
    report_sent(heading, name, transfer_outcome.bytes);
    ++total.files;
    total.bytes += transfer_outcome.bytes;
    return true;
  }
  if (r == ZMODEM_SKIPPED) transfer_fail(REASON_PEER_REFUSED, 0, name);
  report_failed(heading, r, nullptr);
  return r == ZMODEM_SKIPPED || r == ZMODEM_UNREADABLE;
}

// Opens a send session; false (reported) when the receiver never offered.
bool open_send(const char* heading, bool receiver_waiting) {
  int16_t r = zmodem_send_begin(!receiver_waiting);
  if (r == XFER_DONE) return true;
  report_failed(heading, r, nullptr);
  return false;
}

void close_send(const char* heading, const BatchTotal& total) {
  transfer_outcome_begin();
  int16_t r = zmodem_send_end();
  if (r != XFER_DONE) report_failed(heading, r, nullptr);
  report_batch_total(heading, total.files, total.bytes, total.start_ms);
}

}  // namespace

int16_t start_zmodem_receive(const char* prefix) {
  const char* heading = report_heading_zmodem_receive();
  begin_start(true, heading);
  hide_cursor();
  zmodem_receive_begin();
  BatchTotal total;
  total.start_ms = dos_clock_ms();
  int16_t r;
  bool in_file = false;  // the failure came in a file, whose line tells it
  for (;;) {
    transfer_outcome_begin();
    progress_file("", 0, false);
    r = zmodem_receive_header();
    if (r != XFER_DONE) break;
    r = receive_offered(prefix, heading, total);
    if (r != XFER_DONE) {
      in_file = true;
      break;
    }
  }
  show_cursor();
  if (r == ZMODEM_BATCH_END) {
    zmodem_settle();
    report_batch_total(heading, total.files, total.bytes, total.start_ms);
  } else if (!in_file) {
    report_failed(heading, r, nullptr);
  }
  end_start();
  return r;
}

int16_t start_zmodem_send(char* const* names, int count, bool receiver_waiting) {
  start_zmodem_end_batch();
  const char* heading = report_heading_zmodem_send();
  begin_start(true, heading);
  int64_t bytes_left = 0;
  for (int i = 0; i < count; ++i) {
    DosFindData found;
    if (dos_find_first(names[i], DOS_ATTR_ALL, &found) == 0) bytes_left += found.size;
  }
  hide_cursor();
  BatchTotal total;
  total.start_ms = dos_clock_ms();
  bool open = open_send(heading, receiver_waiting);
  for (int i = 0; open && i < count; ++i) {
    DosFindData found;
    int64_t size = dos_find_first(names[i], DOS_ATTR_ALL, &found) == 0 ? found.size : 0;
    open = send_one(heading, names[i], static_cast<uint32_t>(i + 1), count - i, bytes_left, total);
    bytes_left -= size;
  }
  if (open) close_send(heading, total);
  show_cursor();
  end_start();
  return open ? 0 : -1;
}

int16_t start_zmodem_send_one(const char* name) {
  const char* heading = report_heading_zmodem_send();
  begin_start(!g_send_open, heading);
  hide_cursor();
  if (!g_send_open) {
    g_send_total = BatchTotal{};
    g_send_total.start_ms = dos_clock_ms();
    if (!open_send(heading, false)) {
      show_cursor();
      end_start();
      return -1;
    }
    g_send_open = true;
  }
  g_send_open =
      send_one(heading, name, static_cast<uint32_t>(g_send_total.files + 1), -1, -1, g_send_total);
  show_cursor();
  end_start();
  return g_send_open ? 0 : -1;
}

int16_t start_zmodem_end_batch() {
  if (!g_send_open) return 0;
  g_send_open = false;
  const char* heading = report_heading_zmodem_send();
  begin_start(false, heading);
  close_send(heading, g_send_total);
  end_start();
  return 0;
}

int split_file_names(char* typed, char** names, int room) {
  int count = 0;
  char* p = typed;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || count == room) return count;
    char* start = p;
    char* out = p;
    bool quoted = false;
    // Quotes may stand anywhere in a name and are taken out; blanks inside them belong to it.
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      *out++ = *p++;
    }
    bool more = *p != 0;
    *out = 0;
    if (more) ++p;
    if (out != start) names[count++] = start;
    if (!more) return count;
  }
}
