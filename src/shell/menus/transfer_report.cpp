// The result lines of the transfers, in the program's Shift-JIS, kept until they are shown.
#include "shell/menus/transfer_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "line/line.h"
#include "line/session_times.h"
#include "machine/machine.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"
#include "transfer/transfer.h"

namespace {

// A long batch cannot fill the memory with its lines: beyond this, they are only counted.
constexpr size_t MAX_PENDING = 32 * 1024;

// Finished lines, each ending in '\n'. add_line appends here, and show_transfer_reports prints the
// whole text and clears it along with g_dropped.
std::string g_pending;
int g_dropped = 0;

void add_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every report_ function that records a result ends here. A line longer than the buffer is cut by
// vsnprintf, and a formatting error records nothing.
void add_line(const char* format, ...) {
  char line[2 * TRANSFER_PATH_SIZE + 512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // The size is tested before the append, so the text may pass MAX_PENDING by one line. From then
  // on each further line is only counted, until the pending text is shown.
  if (g_pending.size() >= MAX_PENDING) {
    ++g_dropped;
    return;
  }
  g_pending += line;
  g_pending += '\n';
  // Only lines that were kept reach the session times, and they go without the trailing newline.
  session_times_event(TimesEvent::TRANSFER_RESULT, line);
}

// Milliseconds since the data began to move, as the sub-second clock measured them.
int64_t ms_of_data() {
  // A negative start means no data has moved, so the time counts as 0.
  if (transfer_outcome.data_start_ms < 0) return 0;
  // While no end is recorded, the clock's present reading stands in for it.
  int64_t end = transfer_outcome.data_end_ms >= 0 ? transfer_outcome.data_end_ms : dos_clock_ms();
  int64_t ms = end - transfer_outcome.data_start_ms;
  // A clock that stepped back would give a negative time, which is taken as 0.
  return ms < 0 ? 0 : ms;
}

// "3.3 秒  1234 バイト/秒": the seconds to a tenth, the rate over the time measured.
std::string time_and_rate(uint32_t bytes) {
  int64_t ms = ms_of_data();
  // Rounds to the nearest tenth: 3349 ms gives 33 tenths, printed as 3.3, and 3350 ms gives 34,
  // printed as 3.4.
  long long tenths = (ms + 50) / 100;
  // The product is taken in 64 bits, since a 32-bit byte count times 1000 would overflow. 4096
  // bytes in 3349 ms give 1223 bytes per second. A time of 0 is divided as 1 ms to avoid a
  // division by zero.
  unsigned long long rate = static_cast<unsigned long long>(bytes) * 1000 / (ms > 0 ? ms : 1);
  char out[128];
  std::snprintf(out, sizeof out,
                SJ_FORMAT("%lld.%lld 秒  %llu バイト/秒", tenths / 10, tenths % 10, rate));
  return out;
}

// `bytes` is the size shown, while `moved` serves only for the rate. The two differ for a resumed
// file, part of which was already on disk.
void add_done(const char* heading, const char* name, uint32_t bytes, const char* note,
              uint64_t moved) {
  add_line(SJ_FORMAT("%s 完了: %s  %lu バイト  %s%s", heading, name,
                     static_cast<unsigned long>(bytes),
                     time_and_rate(static_cast<uint32_t>(moved)).c_str(), note));
}

// Turns a reason code into a sentence in `out`, cut to `size` if need be. `error` matters only to
// the reasons that quote the system's message or test for a full disk, and `subject` only to those
// that name a file.
void describe(char* out, size_t size, uint8_t reason, int error, const char* subject) {
  const char* why = std::strerror(error);
  switch (reason) {
    case REASON_PEER_CANCELLED:
      std::snprintf(out, size, "%s", SJ("相手が転送を取り消しました。"));
      return;
    case REASON_TIMEOUT:
      std::snprintf(out, size, "%s", SJ("相手から応答がありません (時間切れ)。"));
      return;
    case REASON_ESC:
      std::snprintf(out, size, "%s", SJ("ESC キーで中断しました。"));
      return;
    case REASON_WRITE_FAILED:
      // An exhausted quota is told as a full disk; other write errors quote the system's text.
      if (error == ENOSPC || error == EDQUOT) {
        std::snprintf(out, size, "%s", SJ("ディスクがいっぱいです。"));
      } else {
        std::snprintf(out, size, SJ_FORMAT("ファイルに書き込めません (%s)。", why));
      }
      return;
    case REASON_TOO_MANY_ERRORS:
      std::snprintf(out, size, "%s", SJ("エラーが続いたので打ち切りました。"));
      return;
    case REASON_BLOCK_LOST:
      std::snprintf(out, size, "%s", SJ("ブロックが抜けたので打ち切りました。"));
      return;
    case REASON_PEER_REFUSED:
      std::snprintf(out, size, "%s", SJ("相手がファイルを受け取りませんでした。"));
      return;
    case REASON_NO_FILES:
      std::snprintf(out, size, "%s", SJ("相手に送るファイルがありませんでした。"));
      return;
    case REASON_NO_SUCH_FILE:
      std::snprintf(out, size, SJ_FORMAT("ファイル %s がありません。", subject));
      return;
    case REASON_CANNOT_OPEN:
      std::snprintf(out, size, SJ_FORMAT("ファイル %s を開けません (%s)。", subject, why));
      return;
    case REASON_CANNOT_CREATE:
      std::snprintf(out, size, SJ_FORMAT("ファイル %s を作れません (%s)。", subject, why));
      return;
    case REASON_EMPTY_FILE:
      std::snprintf(out, size, SJ_FORMAT("ファイル %s は空なので送りません。", subject));
      return;
    case REASON_NAME_REFUSED:
      std::snprintf(out, size, SJ_FORMAT("受信したファイル名 \"%s\" は使えません。", subject));
      return;
    case REASON_NAME_NOT_CARRIED:
      std::snprintf(out, size,
                    SJ_FORMAT("ファイル名 \"%s\" は ＴＡＤＲＯ で送れません "
                              "(空白、制御文字、または長すぎ)。",
                              subject));
      return;
    case REASON_CANNOT_STORE:
      std::snprintf(out, size, SJ_FORMAT("%s として保存できません (%s)。", subject, why));
      return;
    case REASON_SIGNAL:
      std::snprintf(out, size, "%s", SJ("プログラムの終了を求められたので中断しました。"));
      return;
    case REASON_LINE_LOST:
      std::snprintf(out, size, "%s", SJ("回線が切れました。"));
      return;
    // Codes without a sentence of their own get a general one, so `out` is filled whatever the
    // reason.
    default:
      std::snprintf(out, size, "%s", SJ("転送できませんでした。"));
      return;
  }
}

}  // namespace

const char* report_heading_tadro_send() {
  return SJ("Ｔ－ＡＤＲＯ送信");
}
const char* report_heading_tadro_receive() {
  return SJ("Ｔ－ＡＤＲＯ受信");
}
const char* report_heading_xmodem_send() {
  return SJ("Ｘ－ＭＯＤＥＭ送信");
}
const char* report_heading_xmodem_receive() {
  return SJ("Ｘ－ＭＯＤＥＭ受信");
}
const char* report_heading_ymodem_send() {
  return SJ("Ｙ－ＭＯＤＥＭ送信");
}
const char* report_heading_ymodem_g_send() {
  return SJ("Ｙ－ＭＯＤＥＭ－Ｇ送信");
}
const char* report_heading_ymodem_receive() {
  return SJ("Ｙ－ＭＯＤＥＭ受信");
}
const char* report_heading_zmodem_send() {
  return SJ("Ｚ－ＭＯＤＥＭ送信");
}
const char* report_heading_zmodem_receive() {
  return SJ("Ｚ－ＭＯＤＥＭ受信");
}
const char* report_heading_text_send() {
  return SJ("テキスト送信");
}

// The whole file was moved, so its size also serves for the rate.
void report_sent(const char* heading, const char* name, uint32_t bytes) {
  add_done(heading, name, bytes, "", bytes);
}

// Builds the note piece by piece, `used` marking where the next piece starts: name shortened, name
// already taken, file short of its header, then the protocol's own text.
void report_received(const char* heading, const char* wanted, const char* stored, uint32_t bytes,
                     const ReceivedNotes& notes) {
  char note[2 * TRANSFER_PATH_SIZE + 256] = "";
  size_t used = 0;
  if (notes.shortened) {
    used = static_cast<size_t>(
        std::snprintf(note, sizeof note, "%s", SJ("  (名前が長すぎるので短くしました)")));
  }
  // A stored name other than the wanted one is told as the wanted name being already in use.
  if (std::strcmp(wanted, stored) != 0) {
    used += static_cast<size_t>(
        std::snprintf(note + used, sizeof note - used, SJ_FORMAT("  (%s は既にあります)", wanted)));
    // snprintf returns the length it wanted, not what it wrote. Holding `used` at the last byte
    // keeps the next write inside the buffer with room for its terminator.
    if (used >= sizeof note) used = sizeof note - 1;
  }
  // Only a shortfall is noted: 4096 bytes against an announced 5000 adds the note, while an equal
  // or greater count adds nothing.
  if (notes.length_known && bytes < notes.announced) {
    int n = std::snprintf(note + used, sizeof note - used,
                          SJ_FORMAT("  (ヘッダでは %llu バイト: 短いファイルです)",
                                    static_cast<unsigned long long>(notes.announced)));
    if (n > 0) used = std::min(used + static_cast<size_t>(n), sizeof note - 1);
  }
  std::snprintf(note + used, sizeof note - used, "%s", notes.extra);
  // With 1000 bytes already on disk and 3000 moved now, the line shows 4000 bytes and a rate
  // worked out from 3000. A negative `moved` means the whole file was.
  add_done(heading, stored, bytes, note,
           notes.moved >= 0 ? static_cast<uint64_t>(notes.moved) : bytes);
}

// The time runs from the batch's own start, so waits between files count too. transfer_outcome
// cannot serve here, as the ZMODEM starters begin it afresh for each file.
void report_batch_total(const char* heading, int files, uint64_t bytes, int64_t start_ms) {
  int64_t ms = dos_clock_ms() - start_ms;
  if (ms < 0) ms = 0;
  long long tenths = (ms + 50) / 100;
  unsigned long long rate = bytes * 1000 / static_cast<uint64_t>(ms > 0 ? ms : 1);
  add_line(SJ_FORMAT("%s 合計: %d ファイル  %llu バイト  %lld.%lld 秒  %llu バイト/秒", heading,
                     files, static_cast<unsigned long long>(bytes), tenths / 10, tenths % 10,
                     rate));
}

void report_failed(const char* heading, int16_t result, const char* kept) {
  const TransferOutcome& o = transfer_outcome;
  uint8_t reason = o.reason;
  // A recorded reason wins over the result code. Without one, a timeout is told as a lost line if
  // the line is down, an abort as the ESC key, and any other result as a cancel by the peer.
  if (reason == REASON_NONE) {
    reason = result == XFER_TIMEOUT   ? (line_lost() ? REASON_LINE_LOST : REASON_TIMEOUT)
             : result == XFER_ABORTED ? REASON_ESC
                                      : REASON_PEER_CANCELLED;
  }
  char why[TRANSFER_PATH_SIZE + 256];
  describe(why, sizeof why, reason, o.error, o.subject);
  char note[TRANSFER_PATH_SIZE + 128] = "";
  DosFindData found;
  // The file is looked up at this moment, so the note appears only if it exists. Its size on disk
  // is shown, which for a resumed file includes what an earlier receive left.
  if (kept != nullptr && kept[0] != 0 && dos_find_first(kept, DOS_ATTR_ALL, &found) == 0) {
    std::snprintf(note, sizeof note,
                  SJ_FORMAT("  受信した %lu バイトは %s に残しました。",
                            static_cast<unsigned long>(found.size), kept));
  }
  add_line(SJ_FORMAT("%s 中断!! %s%s", heading, why, note));
}

void report_text_sent(const char* name, uint32_t bytes, uint32_t lines) {
  char note[64];
  std::snprintf(note, sizeof note, SJ_FORMAT("  %lu 行", static_cast<unsigned long>(lines)));
  add_line(SJ_FORMAT("%s 完了: %s  %lu バイト%s  %s", report_heading_text_send(), name,
                     static_cast<unsigned long>(bytes), note, time_and_rate(bytes).c_str()));
}

// Worded as ended, neither completed nor interrupted, and reads nothing from transfer_outcome.
void report_no_files(const char* heading) {
  add_line(SJ_FORMAT("%s 終了: %s", heading, SJ("相手が送るファイルはありませんでした。")));
}

void report_text_failed() {
  const TransferOutcome& o = transfer_outcome;
  char why[TRANSFER_PATH_SIZE + 256];
  // No result code is passed in, so a stop without a recorded reason is told as the ESC key.
  uint8_t reason = o.reason != REASON_NONE ? o.reason : static_cast<uint8_t>(REASON_ESC);
  describe(why, sizeof why, reason, o.error, o.subject);
  char note[128] = "";
  // If nothing had gone out, the line gives the reason alone.
  if (o.bytes > 0) {
    std::snprintf(
        note, sizeof note,
        SJ_FORMAT("  %lu バイト (%lu 行) まで送りました。", static_cast<unsigned long>(o.bytes),
                  static_cast<unsigned long>(o.lines)));
  }
  add_line(SJ_FORMAT("%s 中断!! %s%s", report_heading_text_send(), why, note));
}

void show_transfer_reports(bool new_line_first) {
  if (!g_pending.empty()) {
    // The newline is printed only when there are lines to show, so an empty report leaves the
    // screen as it was.
    if (new_line_first) con_printf("\n");
    con_write(g_pending.data(), static_cast<int>(g_pending.size()));
    // Lines are dropped only once the pending text is full, so a count above 0 implies text to
    // show and needs no test outside this block.
    if (g_dropped > 0) con_printf(SJ_FORMAT("(ほかに %d 件)\n", g_dropped));
    g_pending.clear();
    g_dropped = 0;
  }
  // What the host had to say while the transfer's screen was up comes after its lines.
  console_hold_notices(false);
}
