/*
 * Checks the ZMODEM frame reader and writer against zwire, an encoder separate from the program,
 * and against byte strings as lrzsz sends them. Wire bytes go through read(), which feeds the
 * reader in chosen pieces and turns each reported event into a Seen value, so that a whole
 * exchange can be compared as one list. The reader tests cover splits, noise, cancels, oversized
 * data and damage. The writer tests compare the output byte for byte, and subpackets are also
 * passed back through the reader.
 */
#include "transfer/zmodem_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zmodem_wire.h"

using namespace std::string_literals;

namespace {

// An event as the reader reported it, with what it carried.
struct Seen {
  // Fields that an event does not carry keep these defaults, and the comparison covers them too. A
  // header is therefore expected with empty data, and a data event with type 0.
  ZmodemEvent event = ZEV_NONE;
  uint8_t type = 0;
  uint32_t four = 0;  // the header's bytes, ZP0 lowest
  uint8_t format = 0;
  std::string data;
  uint8_t end = 0;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  // The data is shown by its size only, since payloads can be long and binary. std::dec undoes the
  // std::hex, which would otherwise stick to the stream.
  return os << "{event " << int(s.event) << " type " << int(s.type) << " four " << std::hex
            << s.four << std::dec << " data " << s.data.size() << " end " << s.end << "}";
}

Seen seen_of(ZmodemEvent e, const ZmodemReader& r) {
  Seen s;
  s.event = e;
  if (e == ZEV_HEADER) {
    s.type = r.header.type;
    s.four = zmodem_position(r.header);
    s.format = r.header_format;
  }
  if (e == ZEV_DATA) {
    // The bytes are copied, so that feeding the same reader further cannot change an event already
    // recorded.
    s.data.assign(reinterpret_cast<const char*>(r.data), r.data_length);
    s.end = r.frame_end;
  }
  return s;
}

// The events of `bytes` fed in the pieces that `cuts` (offsets, ascending) make.
std::vector<Seen> read(const std::string& bytes, const std::vector<size_t>& cuts = {}) {
  auto r = std::make_unique<ZmodemReader>();
  zmodem_reader_reset(r.get());
  std::vector<Seen> out;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  // The end of the input serves as the last cut, so the bytes after the last given offset are fed
  // too, and with no cuts the whole string is one piece.
  ends.push_back(bytes.size());
  for (size_t to : ends) {
    while (from < to) {
      ZmodemEvent e;
      // A feed may stop before the end of the piece to report an event. It returns how many bytes
      // it took, and the loop offers the rest again until the piece is used up.
      from += zmodem_reader_feed(r.get(), reinterpret_cast<const uint8_t*>(bytes.data()) + from,
                                 to - from, &e);
      if (e != ZEV_NONE) out.push_back(seen_of(e, *r));
    }
  }
  return out;
}

std::vector<Seen> read_byte_by_byte(const std::string& bytes) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < bytes.size(); ++i) cuts.push_back(i);
  return read(bytes, cuts);
}

Seen header(uint8_t type, uint32_t four, uint8_t format) {
  Seen s;
  s.event = ZEV_HEADER;
  s.type = type;
  s.four = four;
  s.format = format;
  return s;
}
Seen data(const std::string& d, char end) {
  Seen s;
  s.event = ZEV_DATA;
  s.data = d;
  s.end = static_cast<uint8_t>(end);
  return s;
}

// Every byte value, in an order that is not the identity, with the "@" CR pairs in it.
std::string every_byte() {
  std::string s;
  // 167 is odd, so multiplying by it modulo 256 reaches each value exactly once. The sequence
  // starts 13, 180, 91.
  for (int i = 0; i < 256; ++i) s += static_cast<char>((i * 167 + 13) & 0xFF);
  // 8D and C0 are CR and '@' with the high bit set, so the pairs come in each mix of plain and
  // high-bit bytes. The last line adds a CR after a byte that is not '@', and one after two of
  // them.
  return s +
         "@\r@\x8d\xc0\r\xc0\x8d"
         "A\r@@\r";
}

TEST(ZmodemCrc, ThePublishedChecks) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(check.data());
  EXPECT_EQ(zmodem_crc32(p, check.size()), 0xCBF43926u);
  // Taken in two pieces, the same.
  EXPECT_EQ(zmodem_crc32(p + 4, 5, zmodem_crc32(p, 4)), 0xCBF43926u);
  // The 16-bit CRC starts from 0 and is fed one byte at a time.
  uint16_t crc = 0;
  for (char c : check) crc = zmodem_crc16_update(crc, static_cast<uint8_t>(c));
  EXPECT_EQ(crc, 0x31C3);
}

TEST(ZmodemReader, HeadersOfEachKindSplitAnywhere) {
  // In the hex form the digits are the type, four header bytes and the CRC: 01, 00000023, be50.
  // The flag byte 23 comes last of the four, so it is the highest byte of `four`, while a position
  // has its lowest byte first.
  struct Case {
    const char* name;
    std::string bytes;
    Seen expected;
  } cases[] = {
      // As lrzsz's rz and sz put them on the wire.
      {"rz's ZRINIT",
       "**\x18"
       "B0100000023be50\r\x8a\x11",
       header(ZRINIT, zwire::flags(0x23), ZHEX)},
      {"sz's ZRQINIT after rz CR",
       "rz\r**\x18"
       "B00000000000000\r\x8a\x11",
       header(ZRQINIT, 0, ZHEX)},
      {"capital hex digits",
       "**\x18"
       "B0100000023BE50\r\n",
       header(ZRINIT, zwire::flags(0x23), ZHEX)},
      {"hex", zwire::hex_header(ZRPOS, 0x89ABCDEF), header(ZRPOS, 0x89ABCDEF, ZHEX)},
      {"binary, CRC-16", zwire::binary_header(ZRPOS, 0x12345678, false),
       header(ZRPOS, 0x12345678, ZBIN)},
      {"binary, CRC-32, every byte escaped", zwire::binary_header(ZEOF, 0x93119018, true),
       header(ZEOF, 0x93119018, ZBIN32)},
      {"binary, control bytes escaped", zwire::binary_header(ZACK, 0x01020304, true, true),
       header(ZACK, 0x01020304, ZBIN32)},
      {"after noise and a lone pad", "login: *\r\n*" + zwire::binary_header(ZFIN, 0, true),
       header(ZFIN, 0, ZBIN32)},
      {"several pads", "***" + zwire::binary_header(ZFIN, 0, false), header(ZFIN, 0, ZBIN)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.bytes), std::vector<Seen>{c.expected});
    EXPECT_EQ(read_byte_by_byte(c.bytes), std::vector<Seen>{c.expected});
    // Tries each way of cutting the bytes in two, so the reader has to keep its state at any
    // point, such as between ZDLE and the byte it escapes or in the middle of the CRC.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      ASSERT_EQ(read(c.bytes, {cut}), std::vector<Seen>{c.expected}) << "cut at " << cut;
    }
  }
}

TEST(ZmodemReader, SubpacketEndsSayWhatComesNext) {
  const std::string a = "first",
                    b = "second \x18*\x18"
                        "A",
                    c = "third", d = "fourth";
  for (bool crc32 : {false, true}) {
    SCOPED_TRACE(crc32);
    // After ZCRCG and ZCRCQ more data follows: even what looks like a header is data.
    std::string wire =
        zwire::binary_header(ZDATA, 0, crc32) + zwire::subpacket(a, zwire::ZCRCG, crc32) +
        zwire::subpacket(b, zwire::ZCRCQ, crc32) + zwire::subpacket(c, zwire::ZCRCW, crc32) +
        // After ZCRCW and ZCRCE a header: a subpacket there is noise.
        zwire::subpacket("stray", zwire::ZCRCG, crc32) + zwire::binary_header(ZDATA, 1000, crc32) +
        zwire::subpacket(d, zwire::ZCRCE, crc32) + zwire::hex_header(ZEOF, 1006);
    uint8_t format = crc32 ? ZBIN32 : ZBIN;
    // "stray" is missing here on purpose: ZCRCW has ended the frame, so the reader is looking for
    // a header and passes over it. The second ZDATA opens a new frame at 1000, and the six bytes
    // of "fourth" bring the ZEOF to 1006.
    std::vector<Seen> expected = {
        header(ZDATA, 0, format), data(a, zwire::ZCRCG),       data(b, zwire::ZCRCQ),
        data(c, zwire::ZCRCW),    header(ZDATA, 1000, format), data(d, zwire::ZCRCE),
        header(ZEOF, 1006, ZHEX),
    };
    EXPECT_EQ(read(wire), expected);
    EXPECT_EQ(read_byte_by_byte(wire), expected);
  }
}

TEST(ZmodemReader, AHexHeadersLineEndIsNotItsSubpacket) {
  // lrzsz's sz -e sends ZSINIT as a hex header: its CR LF XON come before the subpacket.
  std::string wire = zwire::hex_header(ZSINIT, zwire::flags(0x40)) +
                     zwire::subpacket("\0"s, zwire::ZCRCW, false, true);
  // If the line end were read as data, it would stand before the payload and the subpacket's CRC
  // would no longer fit.
  EXPECT_EQ(read(wire), (std::vector<Seen>{header(ZSINIT, zwire::flags(0x40), ZHEX),
                                           data("\0"s, zwire::ZCRCW)}));
  // A subpacket may begin with a CR of its own once the line end is past.
  wire = zwire::hex_header(ZFILE, 0) + zwire::subpacket("\rname", zwire::ZCRCW, false);
  EXPECT_EQ(read(wire), (std::vector<Seen>{header(ZFILE, 0, ZHEX), data("\rname", zwire::ZCRCW)}));
}

TEST(ZmodemReader, FlowControlBytesAnywhereAreNotData) {
  const std::string payload = every_byte();
  std::string clean =
      zwire::binary_header(ZDATA, 7, true) + zwire::subpacket(payload, zwire::ZCRCE, true);
  std::string noisy;
  const char flow[] = {'\x11', '\x13', '\x91', '\x93'};
  // A flow control byte follows each byte, even between ZDLE and the byte it escapes and inside
  // the CRC. The payload holds the same four values as data; those travel escaped and must
  // survive, while the bare ones are dropped.
  for (size_t i = 0; i < clean.size(); ++i) noisy += std::string(1, clean[i]) + flow[i % 4];
  std::vector<Seen> expected = {header(ZDATA, 7, ZBIN32), data(payload, zwire::ZCRCE)};
  EXPECT_EQ(read(clean), expected);
  EXPECT_EQ(read(noisy), expected);
}

TEST(ZmodemReader, FiveCansCancelWhereverTheyFall) {
  const std::string cans(5, '\x18');
  std::string subpacket_wire =
      zwire::binary_header(ZDATA, 0, true) + zwire::subpacket("data", zwire::ZCRCE, true);
  struct Case {
    const char* name;
    std::string before;
  } cases[] = {
      {"hunting", "text"},
      {"after a pad", "*"},
      {"in a hex header",
       "**\x18"
       "B01000"},
      {"in a binary header", subpacket_wire.substr(0, 5)},
      {"in data", subpacket_wire.substr(0, subpacket_wire.size() - 8)},
      {"in a CRC", subpacket_wire.substr(0, subpacket_wire.size() - 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seen> events = read(c.before + cans + zwire::hex_header(ZFIN, 0));
    ASSERT_FALSE(events.empty());
    ASSERT_GE(events.size(), 2u);
    // Only the last two events are looked at, because the cases that break off inside the
    // subpacket report its ZDATA header first.
    EXPECT_EQ(events[events.size() - 2].event, ZEV_CANCEL);
    // And the reader looks for a header afterwards.
    EXPECT_EQ(events.back(), header(ZFIN, 0, ZHEX));
    // Four CANs followed by another byte must not cancel, wherever they fall.
    for (const Seen& s : read(c.before + cans.substr(1) + "x")) EXPECT_NE(s.event, ZEV_CANCEL);
  }
}

TEST(ZmodemReader, SubpacketsBeyondTheCapAreRefused) {
  std::string full(ZMODEM_MAX_DATA, 'x');
  std::string start = zwire::binary_header(ZDATA, 0, true);
  EXPECT_EQ(read(start + zwire::subpacket(full, zwire::ZCRCE, true)),
            (std::vector<Seen>{header(ZDATA, 0, ZBIN32), data(full, zwire::ZCRCE)}));
  // One byte more, or a subpacket that never ends: refused once the cap is passed, and the
  // next header is found.
  for (size_t n : {ZMODEM_MAX_DATA + 1, size_t{100000}}) {
    std::string wire = start + std::string(n, 'x') + zwire::hex_header(ZRPOS, 5);
    std::vector<Seen> events = read(wire);
    // The three are the ZDATA header, one refusal and the ZRPOS header. The rest of the 100000
    // bytes counts as noise after the refusal and must not bring further events.
    ASSERT_EQ(events.size(), 3u) << n;
    EXPECT_EQ(events[1].event, ZEV_BAD_DATA);
    EXPECT_EQ(events[2], header(ZRPOS, 5, ZHEX));
  }
}

// Each byte of a header and a subpacket damaged in turn: never an event that says something
// the sender did not send, and the header after them is always found (a subpacket that lost
// its end runs into the next one, which ends it).
TEST(ZmodemReader, DamageIsNeverTakenForData) {
  // The payload includes an '@' CR pair, ZDLE and XON, so the damage also falls on escape
  // sequences.
  const std::string payload = "0123456789@\r\x18\x11 the data";
  for (bool crc32 : {false, true}) {
    std::string good =
        zwire::binary_header(ZDATA, 0x40, crc32) + zwire::subpacket(payload, zwire::ZCRCW, crc32);
    std::string after = zwire::subpacket("next", zwire::ZCRCE, crc32) + zwire::hex_header(ZEOF, 99);
    for (size_t i = 0; i < good.size(); ++i) {
      // 0x40 is the bit by which an escaped byte differs from its plain form, and 0x80 is the high
      // bit, so these flips can turn one special byte into another. 0x01 makes a neighbouring
      // value.
      for (uint8_t flip : {0x01, 0x40, 0x80}) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ flip);
        std::vector<Seen> events = read(bad + after);
        SCOPED_TRACE(testing::Message()
                     << "crc32 " << crc32 << " byte " << i << " ^ " << int(flip));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), header(ZEOF, 99, ZHEX));
        // The last event, checked above, is left out. Before it the damage may cost events or
        // bring errors, but a header or data event has to be exactly what was sent. "next" is
        // never accepted either: it arrives as noise or as the tail of a broken subpacket.
        for (size_t k = 0; k + 1 < events.size(); ++k) {
          const Seen& s = events[k];
          if (s.event == ZEV_HEADER) {
            EXPECT_EQ(s, header(ZDATA, 0x40, crc32 ? ZBIN32 : ZBIN));
          }
          if (s.event == ZEV_DATA) {
            EXPECT_EQ(s, data(payload, zwire::ZCRCW));
          }
        }
      }
    }
  }
}

TEST(ZmodemWriter, HeadersAsThePeersSendThem) {
  ZmodemWriter w;
  uint8_t out[ZMODEM_HEADER_ROOM];
  auto text = [&](size_t n) { return std::string(reinterpret_cast<char*>(out), n); };
  EXPECT_EQ(text(zmodem_write_hex_header(&w, zmodem_flags_header(ZRINIT, 0x23), out)),
            "**\x18"
            "B0100000023be50\r\x8a\x11");
  // ZACK and ZFIN go without XON.
  EXPECT_EQ(text(zmodem_write_hex_header(&w, zmodem_position_header(ZFIN, 0), out)),
            zwire::hex_header(ZFIN, 0, false));
  // 11131810 holds XON, XOFF, ZDLE and DLE, but they go out as hex digits, so nothing needs
  // escaping.
  EXPECT_EQ(text(zmodem_write_hex_header(&w, zmodem_position_header(ZACK, 0x11131810), out)),
            zwire::hex_header(ZACK, 0x11131810, false));
  for (bool controls : {false, true}) {
    w.escape_controls = controls;
    for (bool crc32 : {false, true}) {
      // With its lowest byte first this position is XON, ZDLE, '@', CR, so it has bytes to escape
      // and also a CR right after an '@'.
      ZmodemHeader h = zmodem_position_header(ZDATA, 0x0D401811);
      EXPECT_EQ(text(zmodem_write_binary_header(&w, h, crc32, out)),
                zwire::binary_header(ZDATA, 0x0D401811, crc32, controls));
    }
  }
}

// The escaping checked over every byte value against the independent encoder, and read back.
TEST(ZmodemWriter, SubpacketsEscapeWhatTheyMustAndReadBack) {
  const std::string payload = every_byte();
  // Escaping makes the output longer than the payload, so the buffer is sized by the program's own
  // upper bound, and the length check below tests that bound.
  std::vector<uint8_t> out(zmodem_subpacket_room(payload.size()));
  for (bool controls : {false, true}) {
    for (bool crc32 : {false, true}) {
      for (char end : {zwire::ZCRCE, zwire::ZCRCG, zwire::ZCRCQ, zwire::ZCRCW}) {
        SCOPED_TRACE(testing::Message() << controls << crc32 << end);
        // A new writer for each case, so that nothing it remembers from one subpacket affects the
        // next.
        ZmodemWriter w;
        w.escape_controls = controls;
        size_t n =
            zmodem_write_subpacket(&w, reinterpret_cast<const uint8_t*>(payload.data()),
                                   payload.size(), static_cast<uint8_t>(end), crc32, out.data());
        ASSERT_LE(n, out.size());
        std::string wire(reinterpret_cast<char*>(out.data()), n);
        EXPECT_EQ(wire, zwire::subpacket(payload, end, crc32, controls));
        // The ZDATA header has to come first, since the reader takes a subpacket only after a
        // header that announces data. It also tells the reader which CRC to expect, so both are
        // built with the same crc32.
        EXPECT_EQ(read(zwire::binary_header(ZDATA, 0, crc32) + wire),
                  (std::vector<Seen>{header(ZDATA, 0, crc32 ? ZBIN32 : ZBIN), data(payload, end)}));
      }
    }
  }
}

}  // namespace
