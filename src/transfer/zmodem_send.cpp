// ZMODEM, the sending side: asks for the receiver's offer, names each file, streams its data
// from the position asked (or in the receiver's windows), and ends the batch.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line/line.h"
#include "machine/dos_time.h"
#include "machine/machine.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_link.h"

namespace {

uint8_t g_data[ZMODEM_SEND_DATA];
uint8_t g_info[2 * TRANSFER_NAME_SIZE + 128];

// Subpackets between two looks at the keyboard and the line's state while streaming.
constexpr int SUBPACKETS_BETWEEN_LOOKS = 16;
constexpr int END_TRIES = 3;
// On a noisy line a shorter subpacket more often arrives whole: each request for the data
// again halves it, down to SUBPACKET_LEAST; a run of SUBPACKETS_TO_GROW sent without one
// doubles it again, up to ZMODEM_SEND_DATA.
constexpr uint32_t SUBPACKET_LEAST = 64;
constexpr int SUBPACKETS_TO_GROW = 32;
// The mode a ZFILE announces: a DOS file is a plain file anyone may read (a Unix receiver
// makes it so; with none, lrzsz's rz makes it its owner's only).
constexpr unsigned PLAIN_FILE_MODE = 0100644;

void take_offer(const ZmodemHeader& h) {
  ZmodemLink& z = zmodem_link;
  z.peer_flags = h.b[ZF0];
  z.peer_buffer = static_cast<uint16_t>(h.b[ZP0] | h.b[ZP1] << 8);
  z.crc32 = (z.peer_flags & CANFC32) != 0;
  z.writer.escape_controls = (z.peer_flags & ESCCTL) != 0;
}

bool fatal_from_receiver(uint8_t type) {
  return type == ZABORT || type == ZFERR || type == ZCAN || type == ZFIN;
}

int16_t peer_cancelled() {
  transfer_fail(REASON_PEER_CANCELLED);
  return XFER_FAILED;
}

// What the receiver can take. One that reads while it writes gets a stream, acknowledged on
// the way (ZCRCQ every quarter of the window) and held only when a whole window is
// unacknowledged: the window is its buffer when it gives one, else ZMODEM_STREAM_WINDOW, so
// that no more than that is ever on its way (a request for the data again, or the end of the
// file, then waits for no more). One that cannot gets windows of its buffer (or of one
// subpacket), each ended (ZCRCW) and acknowledged before the next.
struct Pace {
  bool overlap;
  uint32_t window;
};

Pace pace_of_peer() {
  const ZmodemLink& z = zmodem_link;
  Pace p;
  p.overlap = (z.peer_flags & CANOVIO) && (z.peer_flags & CANFDX);
  uint32_t own = p.overlap ? ZMODEM_STREAM_WINDOW : static_cast<uint32_t>(ZMODEM_SEND_DATA);
  p.window = z.peer_buffer != 0 ? z.peer_buffer : own;
  return p;
}

// CRC-32 of the file's first `n` bytes (all of it for 0, or more than it has).
uint32_t file_crc(std::FILE* f, uint32_t n, uint32_t length) {
  if (n == 0 || n > length) n = length;
  std::fseek(f, 0, SEEK_SET);
  uint32_t crc = 0;
  while (n > 0) {
    size_t got = std::fread(g_data, 1, std::min<size_t>(n, sizeof g_data), f);
    if (got == 0) break;
    crc = zmodem_crc32(g_data, got, crc);
    n -= static_cast<uint32_t>(got);
  }
  return crc;
}

struct FileSend {
  std::FILE* file;
  uint32_t length;
  uint32_t position;             // the next byte to send
  uint32_t acked;                // what the receiver said it has
  uint32_t asked_at;             // the position of the last ZRPOS
  int requests;                  // ZRPOS in a row that brought nothing new
  bool frame_open;               // the last subpacket sent said more follow
  int64_t heard;                 // the clock when the receiver last said something
  bool restart_pending = false;  // the data goes again from asked_at, its header not yet sent
  bool missed_header = false;    // a header from the receiver did not come through
  uint32_t subpacket = ZMODEM_SEND_DATA;  // the data in each subpacket now
  int sent_whole = 0;                     // subpackets sent since the last request
};

// ZRPOS: the data again from where the receiver asks. A position beyond the file is taken
// at the file's end, where the receiver will see the ZEOF it does not expect and ask on.
int16_t restart_at(FileSend& s, uint32_t at) {
  // The same request again before the data went again: one restart answers them all.
  if (s.restart_pending && at == s.asked_at) return 0;
  s.restart_pending = true;
  s.missed_header = false;
  if (at > s.asked_at || s.requests == 0) {
    s.requests = 0;
  }
  if (++s.requests >= ZMODEM_ERRORS) return zmodem_give_up(REASON_TOO_MANY_ERRORS, XFER_FAILED);
  s.subpacket = std::max(s.subpacket / 2, SUBPACKET_LEAST);
  s.sent_whole = 0;
  s.asked_at = at;
  s.position = std::min(at, s.length);
  // The receiver has everything before where it asks from: the window counts from there.
  s.acked = s.position;
  return 0;
}

constexpr int16_t RESTART = -2;  // not a result: the data goes again from s.position

// A header from the receiver while the data goes out: 0 to go on, RESTART, or a result.
int16_t take_reply(FileSend& s, int e) {
  ZmodemLink& z = zmodem_link;
  if (e == ZEV_CANCEL) return zmodem_end_on(e);
  if (e == ZEV_BAD_HEADER) s.missed_header = true;
  if (e != ZEV_HEADER) return 0;
  const ZmodemHeader& h = z.reader.header;
  uint32_t at = zmodem_position(h);
  s.heard = dos_clock();
  switch (h.type) {
    case ZRPOS: {
      int16_t r = restart_at(s, at);
      return r != 0 ? r : RESTART;
    }
    case ZACK:
      if (at <= s.position && at > s.acked) s.acked = at;
      return 0;
    case ZSKIP:
      return ZMODEM_SKIPPED;
    default:
      return fatal_from_receiver(h.type) ? peer_cancelled() : 0;
  }
}

// Waits until the receiver has acknowledged `need` bytes (or asks for something else). A
// quiet line is asked where it is (an empty ZCRCQ, while the frame goes on); after
// ZMODEM_RETRY seconds without an answer the data goes again from what it acknowledged.
int16_t wait_for_ack(FileSend& s, uint32_t need, const Pace& pace) {
  for (int64_t waited = 0; s.acked < need;) {
    int e = zmodem_next_event(ZMODEM_QUIET);
    if (e == ZW_TIMEOUT) {
      if (seconds_since(s.heard) >= ZMODEM_SILENCE) return zmodem_end_on(e);
      waited += ZMODEM_QUIET;
      if (waited >= ZMODEM_RETRY) {
        int16_t r = restart_at(s, s.acked);
        return r != 0 ? r : RESTART;
      }
      if (pace.overlap && s.frame_open) zmodem_send_subpacket(g_data, 0, ZCRCQ);
      continue;
    }
    if (e == ZW_ESC) return zmodem_end_on(e);
    int16_t r = take_reply(s, e);
    if (r != 0) return r;
  }
  return 0;
}

// One run of the data from s.position: RESTART, 0 at the file's end, or a result.
int16_t stream_from_position(FileSend& s, const Pace& pace) {
  // A receiver that throws away what was on its way asks again for each run of it: the
  // requests already here are taken first, and the data goes once from the last of them.
  // Going again for each would put before the receiver one header after another from a
  // place it has left, each an error that it counts.
  for (int e; (e = zmodem_poll_event()) != ZEV_NONE;) {
    int16_t r = take_reply(s, e);
    if (r != 0 && r != RESTART) return r;
  }
  s.restart_pending = false;
  if (std::fseek(s.file, static_cast<long>(s.position), SEEK_SET) != 0) {
    return zmodem_give_up(REASON_CANNOT_OPEN, XFER_FAILED);
  }
  // A receiver still in the frame would take the new header for data: the frame ends first.
  if (s.frame_open) zmodem_send_subpacket(g_data, 0, ZCRCE);
  zmodem_send_binary(zmodem_position_header(ZDATA, s.position));
  s.frame_open = true;
  const uint32_t ask_every = std::max<uint32_t>(pace.window / 4, 1);
  uint32_t next_ask = s.position + ask_every;
  for (int count = 0;; ++count) {
    for (int e; (e = zmodem_poll_event()) != ZEV_NONE;) {
      int16_t r = take_reply(s, e);
      if (r != 0) return r;
    }
    if (count % SUBPACKETS_BETWEEN_LOOKS == 0) {
      if (transfer_abort_requested()) return zmodem_end_on(ZW_ESC);
      if (line_gone()) return zmodem_end_on(ZW_TIMEOUT);
    }
    if (s.position >= s.length) return 0;
    if (pace.overlap && s.position - s.acked >= pace.window) {
      int16_t r = wait_for_ack(s, s.position - pace.window + 1, pace);
      if (r != 0) return r;
    }
    if (s.sent_whole >= SUBPACKETS_TO_GROW && s.subpacket < ZMODEM_SEND_DATA) {
      s.subpacket *= 2;
      s.sent_whole = 0;
    }
    size_t want = std::min<size_t>(s.subpacket, s.length - s.position);
    size_t n = std::fread(g_data, 1, want, s.file);
    transfer_outcome.bytes += static_cast<uint32_t>(n);
    // A file that shrank while it went out ends where it ends now.
    if (n < want) s.length = s.position + static_cast<uint32_t>(n);
    uint32_t after = s.position + static_cast<uint32_t>(n);
    uint8_t end = ZCRCG;
    if (after >= s.length) {
      end = ZCRCE;
    } else if (!pace.overlap && after - s.acked >= pace.window) {
      end = ZCRCW;
    } else if (pace.overlap && after >= next_ask) {
      end = ZCRCQ;
      next_ask = after + ask_every;
    }
    zmodem_send_subpacket(g_data, n, end);
    ++s.sent_whole;
    s.frame_open = end == ZCRCG || end == ZCRCQ;
    s.position = after;
    zmodem_progress(s.position);
    if (end == ZCRCW) {
      int16_t r = wait_for_ack(s, s.position, pace);
      if (r != 0) return r;
      // The frame has ended: the next one needs its header.
      return RESTART;
    }
  }
}

// ZEOF until the receiver offers again (it has the file): 0, RESTART, or a result.
int16_t end_of_file(FileSend& s) {
  ZmodemLink& z = zmodem_link;
  // A frame begun at the file's end (an empty file, a request from its end) ends before
  // the header, or the receiver takes the header for data.
  if (s.frame_open) zmodem_send_subpacket(g_data, 0, ZCRCE);
  s.frame_open = false;
  zmodem_send_binary(zmodem_position_header(ZEOF, s.length));
  int64_t start = dos_clock();
  for (;;) {
    // Most likely a request for the data again that did not come through: the receiver,
    // which takes no end of file before its place, would wait long before it asks again.
    // The data from what it has acknowledged makes it say where it is.
    if (s.missed_header) {
      int16_t r = restart_at(s, s.acked);
      return r != 0 ? r : RESTART;
    }
    int e = zmodem_next_event(ZMODEM_RETRY);
    if (seconds_since(start) >= ZMODEM_SILENCE) return zmodem_end_on(ZW_TIMEOUT);
    if (e == ZW_TIMEOUT) {
      zmodem_send_binary(zmodem_position_header(ZEOF, s.length));
      continue;
    }
    if (e == ZW_ESC) return zmodem_end_on(e);
    if (e == ZEV_HEADER && z.reader.header.type == ZRINIT) {
      take_offer(z.reader.header);
      return 0;
    }
    int16_t r = take_reply(s, e);
    if (r != 0) return r;
  }
}

// ZFILE until the receiver asks for data (XFER_DONE, with s.position), skips, or fails.
int16_t offer_file(const ZmodemHeader& zfile, size_t info_size, FileSend& s) {
  ZmodemLink& z = zmodem_link;
  int64_t start = dos_clock();
  int64_t sent_at = 0;
  bool send = true;
  for (;;) {
    if (send) {
      zmodem_send_binary(zfile);
      zmodem_send_subpacket(g_info, info_size, ZCRCW);
      sent_at = dos_clock();
      send = false;
    }
    int e = zmodem_next_event(ZMODEM_RETRY);
    if (seconds_since(start) >= ZMODEM_SILENCE) return zmodem_end_on(ZW_TIMEOUT);
    if (e == ZW_ESC || e == ZEV_CANCEL) return zmodem_end_on(e);
    // Unanswered, or an answer that did not come through: the offer again.
    if (e == ZW_TIMEOUT || e == ZEV_BAD_HEADER) send = true;
    if (e != ZEV_HEADER) continue;
    const ZmodemHeader& h = z.reader.header;
    uint32_t at = zmodem_position(h);
    switch (h.type) {
      case ZRPOS:
        s.position = std::min(at, s.length);
        s.acked = s.position;
        s.asked_at = at;
        return XFER_DONE;
      case ZSKIP:
        return ZMODEM_SKIPPED;
      case ZCRC:
        zmodem_send_binary(zmodem_position_header(ZCRC, file_crc(s.file, at, s.length)));
        break;
      case ZNAK:
        send = true;  // it did not get the offer
        break;
      case ZRINIT:
        // A receiver that offered before it heard our ZRQINIT offers again in answer to it:
        // only an offer made after its own quiet says it did not get ours.
        if (seconds_since(sent_at) >= ZMODEM_QUIET) send = true;
        break;
      default:
        if (fatal_from_receiver(h.type)) return peer_cancelled();
        break;
    }
  }
}

// The ZFILE subpacket: the name, then length, time (octal), mode (octal), serial, and
// the files and bytes left when known. Its size.
size_t file_info_subpacket(const char* path, uint32_t length, uint32_t mtime, int32_t files_left,
                           int64_t bytes_left) {
  char name[TRANSFER_NAME_SIZE];
  transfer_copy_name(name, sizeof name, last_path_component(path));
  char announced[TRANSFER_NAME_SIZE * 2];
  dos_name_for_peer(name, announced, sizeof announced);
  size_t n = std::strlen(announced) + 1;
  std::memcpy(g_info, announced, n);
  char* fields = reinterpret_cast<char*>(g_info + n);
  size_t room = sizeof g_info - n - 1;
  int written;
  if (files_left >= 0 && bytes_left >= 0) {
    written =
        std::snprintf(fields, room, "%lu %lo %o 0 %ld %lld", static_cast<unsigned long>(length),
                      static_cast<unsigned long>(mtime), PLAIN_FILE_MODE,
                      static_cast<long>(files_left), static_cast<long long>(bytes_left));
  } else {
    written = std::snprintf(fields, room, "%lu %lo %o", static_cast<unsigned long>(length),
                            static_cast<unsigned long>(mtime), PLAIN_FILE_MODE);
  }
  n += static_cast<size_t>(std::clamp(written, 0, static_cast<int>(room) - 1));
  g_info[n++] = 0;
  return n;
}

int16_t send_whole_file(FileSend& s) {
  const Pace pace = pace_of_peer();
  transfer_data_begins();
  for (;;) {
    int16_t r = stream_from_position(s, pace);
    if (r == 0) r = end_of_file(s);
    if (r == RESTART) continue;
    return r;
  }
}

}  // namespace

int16_t zmodem_send_begin(bool start_remote) {
  ZmodemLink& z = zmodem_link;
  zmodem_link_begin();
  // A shell on the far end starts its receiver from this; a receiver already there ignores it.
  if (start_remote) zmodem_send_bytes(reinterpret_cast<const uint8_t*>("rz\r"), 3);
  zmodem_send_hex(zmodem_flags_header(ZRQINIT, 0));
  int64_t start = dos_clock();
  for (;;) {
    int e = zmodem_next_event(ZMODEM_RETRY);
    if (seconds_since(start) >= ZMODEM_SILENCE) return zmodem_end_on(ZW_TIMEOUT);
    if (e == ZW_TIMEOUT) {
      zmodem_send_hex(zmodem_flags_header(ZRQINIT, 0));
      continue;
    }
    if (e == ZW_ESC || e == ZEV_CANCEL) return zmodem_end_on(e);
    if (e != ZEV_HEADER) continue;
    const ZmodemHeader& h = z.reader.header;
    if (h.type == ZRINIT) {
      take_offer(h);
      return XFER_DONE;
    }
    if (h.type == ZCHALLENGE) {
      // The receiver makes sure someone answers: its number back.
      zmodem_send_hex(zmodem_position_header(ZACK, zmodem_position(h)));
    } else if (fatal_from_receiver(h.type)) {
      return peer_cancelled();
    }
  }
}

int16_t zmodem_send_file(const char* path, int32_t files_left, int64_t bytes_left) {
  uint32_t length;
  uint16_t date, time;
  uint8_t second;
  if (transfer_probe_file(path, &length, &date, &time, &second, true) != 0) {
    return ZMODEM_UNREADABLE;
  }
  std::FILE* file = dos_fopen(path, "rb");
  if (file == nullptr) {
    transfer_fail(REASON_CANNOT_OPEN, errno, path);
    return ZMODEM_UNREADABLE;
  }
  uint32_t mtime = static_cast<uint32_t>(transfer_utc_of(date, time, second));
  size_t info = file_info_subpacket(path, length, mtime, files_left, bytes_left);
  FileSend s{file, length, 0, 0, 0, 0, false, dos_clock()};
  zmodem_progress(0);
  int16_t r = offer_file(zmodem_flags_header(ZFILE, ZCBIN), info, s);
  if (r == XFER_DONE) {
    uint32_t resumed_at = s.position;
    zmodem_progress(s.position);
    r = send_whole_file(s);
    // What went out again after a request counts once; what the receiver had kept, not at all.
    if (r == 0) transfer_outcome.bytes = s.length - resumed_at;
  }
  std::fclose(file);
  return r;
}

int16_t zmodem_send_end() {
  ZmodemLink& z = zmodem_link;
  for (int tries = 0; tries < END_TRIES; ++tries) {
    zmodem_send_hex(zmodem_position_header(ZFIN, 0));
    int64_t sent = dos_clock();
    for (;;) {
      int e = zmodem_next_event(ZMODEM_QUIET);
      if (e == ZW_ESC || e == ZEV_CANCEL) return zmodem_end_on(e);
      // Other headers coming on and on do not hold the end open either.
      if (e == ZW_TIMEOUT || seconds_since(sent) > ZMODEM_QUIET) break;
      if (e == ZEV_HEADER && z.reader.header.type == ZFIN) {
        zmodem_send_bytes(reinterpret_cast<const uint8_t*>("OO"), 2);
        zmodem_settle();
        return XFER_DONE;
      }
      // A ZRINIT sent again before our ZFIN reached it: ZFIN again.
      if (e == ZEV_HEADER && z.reader.header.type == ZRINIT) break;
    }
    if (line_gone()) break;
  }
  transfer_fail(REASON_TIMEOUT);
  return XFER_TIMEOUT;
}
