// The telnet codec's reader on arbitrary bytes from a server.
//
// Input: [mode] [split] then the server's bytes. mode: bit 0 an rfc2217 wire, bit 1 the
// program set the line's speed and modem lines before, bit 2 a terminal type of its own.
// split seeds the read sizes.
//
// Checked: the data, the answers, the notices and the state reached do not depend on how
// the bytes were cut into reads; the data is never longer than what carried it; the answers
// are whole telnet commands and subnegotiations, bounded by the input; and what the writer
// makes of the same bytes reads back as them, cut anywhere.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "machine/host/wires/telnet_codec.h"

namespace {

constexpr size_t HEADER = 2;
// The most answer bytes one server byte can bring: an agreed COM-PORT-OPTION (three bytes)
// brings the whole line setting, a TERMINAL-TYPE request its name.
constexpr size_t ANSWER_PER_BYTE = 32;
constexpr size_t ANSWER_BASE = 128;

struct Run {
  std::string data, answers;
  std::vector<std::string> notices;
  bool settled = false, binary_in = false, binary_out = false, echo = false, com_port = false,
       cts = false;
  bool operator==(const Run&) const = default;
};

TelnetSettings settings_of(uint8_t mode) {
  TelnetSettings s;
  s.com_port = mode & 1;
  if (mode & 4)
    s.terminal_type =
        "PC98 \xff\x01"
        "x";
  return s;
}

template <class NextSize>
Run drive(uint8_t mode, const uint8_t* bytes, size_t n, NextSize next_size, TelnetCodec* keep) {
  TelnetCodec c(settings_of(mode));
  if (mode & 2) {
    c.set_speed(9600);
    c.set_modem_lines(true, true);
  }
  c.start();
  Run r;
  std::string buffer;
  size_t at = 0;
  while (at < n) {
    size_t want = next_size();
    if (want > n - at) want = n - at;
    buffer.assign(reinterpret_cast<const char*>(bytes + at), want);
    uint8_t* p = reinterpret_cast<uint8_t*>(buffer.data());
    size_t got = c.from_network(p, want, p);
    if (got > want) fuzz_finding("the data is longer than what carried it");
    r.data.append(buffer.data(), got);
    r.answers += c.to_network();
    c.to_network().clear();
    at += want;
  }
  r.answers += c.to_network();
  c.to_network().clear();
  r.notices = c.notices();
  r.settled = c.settled();
  r.binary_in = c.binary_in();
  r.binary_out = c.binary_out();
  r.echo = c.server_echoes();
  r.com_port = c.com_port_active();
  r.cts = c.cts();
  if (keep != nullptr) *keep = c;
  return r;
}

// Answers hold nothing but IAC verb option and IAC SB ... IAC SE.
void check_answers(const std::string& a) {
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint8_t>(a[k]); };
  while (i < a.size()) {
    if (at(i) != telnet::IAC || i + 2 >= a.size()) fuzz_finding("an answer that is not a command");
    uint8_t verb = at(i + 1);
    if (verb >= telnet::WILL && verb <= telnet::DONT) {
      i += 3;
      continue;
    }
    if (verb != telnet::SB) fuzz_finding("an answer with an unknown command");
    size_t j = i + 3;
    for (;;) {
      if (j + 1 >= a.size()) fuzz_finding("a subnegotiation without its end");
      if (at(j) == telnet::IAC) {
        if (at(j + 1) == telnet::SE) break;
        if (at(j + 1) != telnet::IAC) fuzz_finding("a lone IAC inside a subnegotiation");
        j += 2;
        continue;
      }
      ++j;
    }
    i = j + 2;
  }
}

// Encodes `program` with the state the run left, cut by a write of `sent` bytes, and reads
// what went back with a reader in the matching state.
void check_round_trip(TelnetCodec& c, const std::string& program, size_t sent_seed) {
  auto bytes = reinterpret_cast<const uint8_t*>(program.data());
  c.to_network().clear();
  c.from_program(bytes, program.size());
  std::string encoded = c.to_network();
  size_t sent = encoded.empty() ? 0 : sent_seed % (encoded.size() + 1);
  size_t taken = c.sent_of_program(bytes, program.size(), sent);
  if (taken > program.size() || c.to_network().size() > 1) {
    fuzz_finding("a cut write kept more than the second byte of a pair");
  }
  std::string wire = encoded.substr(0, sent) + c.to_network();
  TelnetCodec reader{TelnetSettings{}};
  reader.start();
  if (c.binary_out()) {
    std::string will = {static_cast<char>(telnet::IAC), static_cast<char>(telnet::WILL),
                        static_cast<char>(telnet::OPT_BINARY)};
    wire = will + wire;
  }
  uint8_t* p = reinterpret_cast<uint8_t*>(wire.data());
  size_t got = reader.from_network(p, wire.size(), p);
  if (std::string(wire.data(), got) != program.substr(0, taken)) {
    fuzz_finding("what the writer sent does not read back as the program's bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER) return 0;
  uint8_t mode = data[0];
  uint32_t state = data[1] * 2654435761u + 1;
  const uint8_t* bytes = data + HEADER;
  size_t n = size - HEADER;

  TelnetCodec last{TelnetSettings{}};
  Run whole = drive(
      mode, bytes, n, [&] { return n == 0 ? size_t{1} : n; }, &last);
  Run cut = drive(
      mode, bytes, n,
      [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<size_t>(1 + (state >> 16) % 61);
      },
      nullptr);
  Run by_byte = drive(
      mode, bytes, n, [] { return size_t{1}; }, nullptr);
  if (!(whole == cut) || !(whole == by_byte)) {
    fuzz_finding("the outcome depends on how the bytes were cut into reads");
  }
  check_answers(whole.answers);
  if (whole.answers.size() > ANSWER_BASE + ANSWER_PER_BYTE * n) {
    fuzz_finding("more answers than the input can ask for");
  }
  if (whole.notices.size() > n) fuzz_finding("more notices than input bytes");
  check_round_trip(last, std::string(reinterpret_cast<const char*>(bytes), n), state);
  return 0;
}
