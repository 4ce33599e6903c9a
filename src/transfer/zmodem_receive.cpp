// ZMODEM, the receiving side: offers with ZRINIT (streaming, CRC-32), takes each ZFILE, asks
// for its data from a position and follows it to ZEOF, answers ZFIN.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "line/receive_step.h"
#include "machine/machine.h"
#include "transfer/transfer.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_link.h"

namespace {

// Full duplex, data taken while the file is written, CRC-32: the sender streams.
constexpr uint8_t OFFER_FLAGS = CANFDX | CANOVIO | CANFC32;
// A ZDATA from before the position reached is taken from there when it repeats no more than
// this; otherwise asking from the position is quicker.
constexpr uint32_t MAX_OVERLAP = 64 * 1024;
// No byte for this long after a damaged header: the sender waits for us.
constexpr int64_t ANSWER_QUIET_MS = 250;

struct ReceiveSession {
  bool offer_next = true;  // the next header call begins with ZRINIT
  bool first_offer = true;
  uint32_t files = 0;
};
ReceiveSession g_session;

void send_offer() {
  zmodem_send_hex(zmodem_flags_header(ZRINIT, OFFER_FLAGS));
}

// Asks for the data from `position`. What comes before the sender hears it is of no use, and
// the reader looks for the new frame's header from here: after a subpacket that said more
// follow, it would take that header for data.
void send_position(uint32_t position) {
  zmodem_send_hex(zmodem_position_header(ZRPOS, position));
  zmodem_reader_reset(&zmodem_link.reader);
}

bool fatal_from_sender(uint8_t type) {
  return type == ZABORT || type == ZFERR || type == ZCAN;
}

// The field after `skip` blank-separated fields that follow the name.
const uint8_t* field_after(const uint8_t* p, const uint8_t* end, int skip) {
  for (int i = 0; i < skip && p < end; ++i) {
    while (p < end && *p != ' ' && *p != 0) ++p;
    if (p == end || *p == 0) return end;
    ++p;
  }
  return p;
}

// file_info from the ZFILE subpacket (the fields of a YMODEM header block), and the files
// left from its fifth field after the name.
void take_offer(const ZmodemHeader& h, const ZmodemReader& r) {
  ymodem_parse_header(r.data, static_cast<int>(r.data_length));
  ZmodemOffer& o = zmodem_offer;
  o.conversion = h.b[ZF0];
  o.management = h.b[ZF1] & ZMMASK;
  o.files_left = -1;
  o.number = ++g_session.files;
  const uint8_t* end = r.data + r.data_length;
  const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(r.data, 0, r.data_length));
  if (name_end == nullptr) return;
  const uint8_t* p = field_after(name_end + 1, end, 4);
  int32_t left = 0;
  bool digits = false;
  for (; p < end && *p >= '0' && *p <= '9' && left < 1000000; ++p) {
    left = left * 10 + (*p - '0');
    digits = true;
  }
  if (digits) o.files_left = left;
}

// After ZFIN from the sender: ours, then its "OO" (over and out). Its ZFIN again (ours was
// lost) is answered again; the first byte that is neither belongs to the session.
int16_t end_batch() {
  ZmodemReader& r = zmodem_link.reader;
  zmodem_send_hex(zmodem_position_header(ZFIN, 0));
  int64_t start = dos_clock();
  for (int oes = 0; oes < 2 && seconds_since(start) < ZMODEM_QUIET;) {
    uint8_t c = static_cast<uint8_t>(line_receive_byte());
    if (!line_rx_pending()) continue;
    uint32_t garbage = r.garbage;
    ZmodemEvent e = zmodem_reader_take(&r, c);
    if (e == ZEV_HEADER && r.header.type == ZFIN) {
      zmodem_send_hex(zmodem_position_header(ZFIN, 0));
      start = dos_clock();
    } else if (r.garbage > garbage && c == 'O') {
      ++oes;
    } else if (r.garbage > garbage && c != 0x11) {
      session_hand_back(c);
      break;
    }
  }
  g_session.offer_next = true;
  return ZMODEM_BATCH_END;
}

// The subpacket that follows a ZSINIT or ZFILE header: XFER_DONE, or the wait's result.
int take_subpacket() {
  int e = zmodem_next_event(ZMODEM_RETRY);
  return e == ZEV_DATA ? XFER_DONE : e;
}

}  // namespace

void zmodem_receive_begin() {
  zmodem_link_begin();
  g_session = ReceiveSession{};
  zmodem_offer = ZmodemOffer{};
}

int16_t zmodem_receive_header() {
  ZmodemLink& z = zmodem_link;
  if (g_session.offer_next) send_offer();
  // The first offer waits for a sender being started; later ones answer one that is there.
  int64_t retry = g_session.first_offer ? ZMODEM_RETRY : ZMODEM_QUIET;
  g_session.first_offer = false;
  // Nothing but a file or the batch's end counts: a sender that only says hello meets the limit.
  int64_t start = dos_clock();
  for (;;) {
    int e = zmodem_next_event(retry);
    if (seconds_since(start) >= ZMODEM_SILENCE) return zmodem_end_on(ZW_TIMEOUT);
    if (e == ZW_TIMEOUT) {
      send_offer();
      continue;
    }
    if (e == ZW_ESC || e == ZEV_CANCEL) return zmodem_end_on(e);
    if (e == ZEV_BAD_HEADER) {
      zmodem_send_hex(zmodem_position_header(ZNAK, 0));
      continue;
    }
    if (e != ZEV_HEADER) continue;  // a subpacket of nothing we asked for
    ZmodemHeader h = z.reader.header;
    switch (h.type) {
      case ZSINIT: {
        int d = take_subpacket();
        if (d != XFER_DONE) {
          zmodem_send_hex(zmodem_position_header(ZNAK, 0));
          continue;
        }
        // The sender's attention string is of no use here: this side never stops to write.
        if (h.b[ZF0] & TESCCTL) z.writer.escape_controls = true;
        zmodem_send_hex(zmodem_position_header(ZACK, 1));
        continue;
      }
      case ZFILE: {
        int d = take_subpacket();
        if (d != XFER_DONE) {
          zmodem_send_hex(zmodem_position_header(ZNAK, 0));
          continue;
        }
        take_offer(h, z.reader);
        return XFER_DONE;
      }
      case ZFIN:
        return end_batch();
      case ZCOMMAND:
        // Commands from the far end are never run.
        zmodem_send_hex(zmodem_position_header(ZCOMPL, 1));
        continue;
      default:
        if (fatal_from_sender(h.type)) {
          transfer_fail(REASON_PEER_CANCELLED);
          return XFER_FAILED;
        }
        // ZRQINIT, or the data or end of a file sent again: our offer was lost. What such a
        // frame carries is of no use here, and would hide the header after it.
        zmodem_reader_reset(&z.reader);
        send_offer();
        continue;
    }
  }
}

int16_t zmodem_file_crc(uint32_t length, uint32_t* crc) {
  ZmodemLink& z = zmodem_link;
  zmodem_send_hex(zmodem_position_header(ZCRC, length));
  int64_t start = dos_clock();
  for (int tries = 1;; ++tries) {
    int e = zmodem_next_event(ZMODEM_RETRY);
    // Headers of no use here do not keep the question open.
    if (seconds_since(start) >= ZMODEM_SILENCE) return zmodem_end_on(ZW_TIMEOUT);
    if (e == ZW_TIMEOUT) {
      if (tries >= 3 || line_gone()) return zmodem_end_on(ZW_TIMEOUT);
      zmodem_send_hex(zmodem_position_header(ZCRC, length));
      continue;
    }
    if (e == ZW_ESC || e == ZEV_CANCEL) return zmodem_end_on(e);
    if (e != ZEV_HEADER) continue;
    const ZmodemHeader& h = z.reader.header;
    if (h.type == ZCRC) {
      *crc = zmodem_position(h);
      return XFER_DONE;
    }
    if (fatal_from_sender(h.type)) {
      transfer_fail(REASON_PEER_CANCELLED);
      return XFER_FAILED;
    }
    // The file offered again: the sender did not take the question. Its subpacket follows.
    if (h.type == ZFILE) {
      take_subpacket();
      return 0;
    }
  }
}

void zmodem_skip_file() {
  zmodem_send_hex(zmodem_position_header(ZSKIP, 0));
  // The sender goes on with its next file at once.
  g_session.offer_next = false;
}

namespace {

// The data of one file as a small state machine over the reader's events.
struct DataRead {
  std::FILE* stream;
  uint32_t position;    // bytes of the file on the disk
  bool taking;          // in a ZDATA frame whose data is wanted
  uint32_t skip;        // bytes of that frame before the position
  bool asked;           // a ZRPOS went out since the last good data
  bool answer_damaged;  // a header that did not come through since that ZRPOS
  int errors;           // since the last good data
  int64_t progress;     // the clock when the last good data came
};

// Asks for the data from the position again: a damaged subpacket costs one round trip. While
// a request is on its way, frames sent before the sender heard it are expected and asked
// nothing (each such request would have it start over once more), unless `again`: the
// sender showed it did not hear (it offers the file again). A request lost on the way is
// asked again after the quiet.
int16_t ask_again(DataRead& d, bool again) {
  d.taking = false;
  if (++d.errors >= ZMODEM_ERRORS) return zmodem_give_up(REASON_TOO_MANY_ERRORS, XFER_FAILED);
  if (!d.asked || again) {
    send_position(d.position);
    d.answer_damaged = false;
  }
  d.asked = true;
  return 0;
}

int16_t take_data(DataRead& d, const ZmodemReader& r) {
  if (!d.taking) return 0;  // a frame from before the last request
  const uint8_t* data = r.data;
  size_t n = r.data_length;
  size_t dropped = std::min<size_t>(d.skip, n);
  d.skip -= static_cast<uint32_t>(dropped);
  data += dropped;
  n -= dropped;
  if (n > 0xFFFFFFFFu - d.position) return zmodem_give_up(REASON_TOO_MANY_ERRORS, XFER_FAILED);
  if (n > 0) {
    if (!transfer_write(d.stream, data, n)) return zmodem_give_up(REASON_WRITE_FAILED, XFER_FAILED);
    d.position += static_cast<uint32_t>(n);
    zmodem_progress(d.position);
    d.errors = 0;
    d.progress = dos_clock();
    d.asked = false;
  }
  if (r.frame_end == ZCRCQ || r.frame_end == ZCRCW) {
    zmodem_send_hex(zmodem_position_header(ZACK, d.position));
  }
  if (r.frame_end == ZCRCE || r.frame_end == ZCRCW) d.taking = false;
  return transfer_abort_requested() ? zmodem_end_on(ZW_ESC) : 0;
}

// XFER_DONE at the end of the file, a failure, or 0 to go on.
int16_t take_header(DataRead& d, const ZmodemHeader& h) {
  uint32_t at = zmodem_position(h);
  switch (h.type) {
    case ZDATA:
      if (at <= d.position && d.position - at <= MAX_OVERLAP) {
        d.taking = true;
        d.skip = d.position - at;
        return 0;
      }
      return ask_again(d, false);
    case ZEOF:
      // After a damaged header since our request, this end says the sender's answer was that
      // header: it has sent all it will, so it is asked again now, not after the quiet.
      if (at != d.position) return ask_again(d, d.answer_damaged);
      if (!transfer_flush(d.stream)) return zmodem_give_up(REASON_WRITE_FAILED, XFER_FAILED);
      g_session.offer_next = true;
      return XFER_DONE;
    case ZFILE:
      // Our first request was lost and the file is offered again (its subpacket follows).
      return ask_again(d, true);
    case ZNAK:
      // The sender did not make out our last header: the request again, now.
      return ask_again(d, true);
    case ZFIN:
      transfer_fail(REASON_PEER_CANCELLED);
      return XFER_FAILED;
    default:
      if (fatal_from_sender(h.type)) {
        transfer_fail(REASON_PEER_CANCELLED);
        return XFER_FAILED;
      }
      return 0;
  }
}

}  // namespace

int16_t zmodem_receive_file(std::FILE* stream, uint32_t offset) {
  ZmodemLink& z = zmodem_link;
  DataRead d{stream, offset, false, 0, true, false, 0, dos_clock()};
  transfer_abort_requested();
  zmodem_progress(offset);
  transfer_data_begins();
  send_position(offset);
  for (;;) {
    // After a damaged header the sender may be waiting for us already (an answer that ends
    // in ZCRCW): a line that falls quiet says so sooner than the long quiet.
    int e = d.answer_damaged ? zmodem_next_event_or_quiet(ZMODEM_QUIET, ANSWER_QUIET_MS)
                             : zmodem_next_event(ZMODEM_QUIET);
    int16_t r = 0;
    switch (e) {
      case ZEV_DATA:
        r = take_data(d, z.reader);
        break;
      case ZEV_HEADER:
        r = take_header(d, z.reader.header);
        break;
      case ZEV_BAD_DATA:
        // Damage in a frame at our position is in the sender's answer to our last request,
        // or in its stream: it heard us, and this is news.
        if (d.taking) r = ask_again(d, true);
        break;
      case ZEV_BAD_HEADER:
        if (d.asked) d.answer_damaged = true;
        r = ask_again(d, false);
        break;
      case ZW_TIMEOUT:
        // Whatever was on its way has come: the sender waits, or never heard us.
        d.taking = false;
        send_position(d.position);
        d.answer_damaged = false;
        d.asked = true;
        break;
      default:
        return zmodem_end_on(e);
    }
    if (r != 0) return r;
    // Only data moves the limit on: a sender that talks without sending any meets it too.
    if (seconds_since(d.progress) >= ZMODEM_SILENCE) {
      return zmodem_end_on(ZW_TIMEOUT);
    }
  }
}
