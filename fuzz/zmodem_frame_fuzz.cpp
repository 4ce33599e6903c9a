// The ZMODEM frame reader on arbitrary line bytes.
//
// Input: [split] then the bytes. split seeds the sizes of the pieces the bytes are fed in.
//
// Checked: the events do not depend on how the bytes were cut (whole, in pieces, byte by
// byte); no subpacket is longer than the cap; a subpacket is reported only inside a frame of a
// type that carries data, and each one's data and CRC are what a plain decoding of its bytes
// gives, with a CRC of the header's kind that is right; a cancel only ends five CANs in a row;
// and the writer's form of every subpacket reported reads back as the same data.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "transfer/zmodem_frame.h"

namespace {

struct Event {
  ZmodemEvent event;
  size_t at;  // the input offset of the byte that completed it
  uint8_t type, format, end;
  uint8_t four[4];
  std::string data;
  bool operator==(const Event& o) const {
    return event == o.event && at == o.at && type == o.type && format == o.format && end == o.end &&
           std::memcmp(four, o.four, 4) == 0 && data == o.data;
  }
};

template <class NextSize>
std::vector<Event> read_all(const uint8_t* bytes, size_t n, NextSize next_size) {
  static ZmodemReader r;
  zmodem_reader_reset(&r);
  std::vector<Event> out;
  size_t at = 0;
  while (at < n) {
    size_t want = next_size();
    if (want == 0 || want > n - at) want = n - at;
    size_t end = at + want;
    while (at < end) {
      ZmodemEvent e;
      size_t took = zmodem_reader_feed(&r, bytes + at, end - at, &e);
      if (took == 0 || took > end - at) fuzz_finding("feed() took no bytes or too many");
      at += took;
      if (e == ZEV_NONE) {
        if (at != end) fuzz_finding("feed() stopped without an event");
        continue;
      }
      if (r.data_length > ZMODEM_MAX_DATA) fuzz_finding("a subpacket beyond the cap");
      Event ev{e, at - 1, 0, 0, 0, {}, {}};
      if (e == ZEV_HEADER) {
        ev.type = r.header.type;
        ev.format = r.header_format;
        std::memcpy(ev.four, r.header.b, 4);
      }
      if (e == ZEV_DATA) {
        ev.end = r.frame_end;
        ev.data.assign(reinterpret_cast<const char*>(r.data), r.data_length);
      }
      out.push_back(ev);
    }
  }
  return out;
}

bool flow_control(uint8_t b) {
  return (b & 0x7F) == 0x11 || (b & 0x7F) == 0x13;
}

uint16_t crc16(const std::string& s) {
  uint16_t c = 0;
  for (char ch : s) c = zmodem_crc16_update(c, static_cast<uint8_t>(ch));
  return c;
}

// A plain decoding of a subpacket's bytes: its data, end and CRC bytes. False when they are
// not one subpacket.
bool decode_subpacket(const uint8_t* p, size_t n, bool after_hex, size_t crc_size,
                      std::string* data, uint8_t* end, std::string* crc) {
  size_t i = 0;
  if (after_hex) {
    // The hex header's CR and LF, flow control around them; no LF without the CR.
    for (char want : {'\r', '\n'}) {
      while (i < n && flow_control(p[i])) ++i;
      if (i >= n || (p[i] & 0x7F) != want) break;
      ++i;
    }
  }
  bool escaped = false, ended = false;
  for (; i < n; ++i) {
    uint8_t b = p[i];
    if (flow_control(b)) continue;
    if (b == ZDLE) {
      escaped = true;
      continue;
    }
    std::string* into = ended ? crc : data;
    if (!escaped) {
      into->push_back(static_cast<char>(b));
      continue;
    }
    escaped = false;
    if (b >= ZCRCE && b <= ZCRCW) {
      if (ended) return false;
      ended = true;
      *end = b;
    } else if (b == ZRUB0 || b == ZRUB1) {
      into->push_back(b == ZRUB0 ? '\x7f' : '\xff');
    } else if ((b & 0x60) == 0x40) {
      into->push_back(static_cast<char>(b ^ 0x40));
    } else {
      return false;
    }
  }
  return ended && crc->size() == crc_size;
}

void check_subpackets(const uint8_t* bytes, const std::vector<Event>& events) {
  const Event* frame = nullptr;  // the header of the frame being read
  size_t from = 0;
  for (const Event& e : events) {
    if (e.event == ZEV_HEADER) {
      frame = zmodem_carries_data(e.type) ? &e : nullptr;
    } else if (e.event == ZEV_DATA) {
      if (frame == nullptr) fuzz_finding("a subpacket outside a frame that carries data");
      bool crc32 = frame->format == ZBIN32;
      bool after_hex = from == frame->at + 1 && frame->format == ZHEX;
      std::string data, crc;
      uint8_t end = 0;
      if (!decode_subpacket(bytes + from, e.at + 1 - from, after_hex, crc32 ? 4 : 2, &data, &end,
                            &crc)) {
        fuzz_finding("a subpacket that its bytes do not make");
      }
      if (data != e.data || end != e.end) fuzz_finding("a subpacket's data not what was sent");
      std::string covered = data + static_cast<char>(end);
      bool good;
      if (crc32) {
        uint32_t c = zmodem_crc32(reinterpret_cast<const uint8_t*>(covered.data()), covered.size());
        good = crc == std::string{static_cast<char>(c), static_cast<char>(c >> 8),
                                  static_cast<char>(c >> 16), static_cast<char>(c >> 24)};
      } else {
        uint16_t c = crc16(covered);
        good = crc == std::string{static_cast<char>(c >> 8), static_cast<char>(c)};
      }
      if (!good) fuzz_finding("a subpacket taken with a wrong CRC");
      if (end == ZCRCE || end == ZCRCW) frame = nullptr;
    } else {
      frame = nullptr;
      if (e.event == ZEV_CANCEL) {
        if (e.at < 4) fuzz_finding("a cancel without five CANs");
        for (size_t k = e.at - 4; k <= e.at; ++k) {
          if (bytes[k] != ZDLE) fuzz_finding("a cancel without five CANs");
        }
      }
    }
    from = e.at + 1;
  }
}

// The writer's form of each subpacket, read back.
void check_round_trip(const std::vector<Event>& events) {
  static uint8_t out[zmodem_subpacket_room(ZMODEM_MAX_DATA) + ZMODEM_HEADER_ROOM];
  static ZmodemReader r;
  for (const Event& e : events) {
    if (e.event != ZEV_DATA) continue;
    for (bool controls : {false, true}) {
      ZmodemWriter w;
      w.escape_controls = controls;
      size_t n = zmodem_write_binary_header(&w, zmodem_position_header(ZDATA, 0), true, out);
      n += zmodem_write_subpacket(&w, reinterpret_cast<const uint8_t*>(e.data.data()),
                                  e.data.size(), e.end, true, out + n);
      zmodem_reader_reset(&r);
      ZmodemEvent got = ZEV_NONE;
      size_t at = 0;
      int events_seen = 0;
      while (at < n) {
        at += zmodem_reader_feed(&r, out + at, n - at, &got);
        if (got != ZEV_NONE) ++events_seen;
      }
      if (events_seen != 2 || got != ZEV_DATA || r.frame_end != e.end ||
          r.data_length != e.data.size() ||
          std::memcmp(r.data, e.data.data(), e.data.size()) != 0) {
        fuzz_finding("the writer's subpacket does not read back");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0];
  const uint8_t* bytes = data + 1;
  size_t n = size - 1;
  std::vector<Event> whole = read_all(bytes, n, [] { return size_t{0}; });
  auto pieces = read_all(bytes, n, [&seed] {
    seed = seed * 1103515245u + 12345u;
    return size_t{1} + (seed >> 16) % 23;
  });
  auto single = read_all(bytes, n, [] { return size_t{1}; });
  if (!(pieces == whole) || !(single == whole)) fuzz_finding("the events depend on the cuts");
  check_subpackets(bytes, whole);
  check_round_trip(whole);
  return 0;
}
