// The YMODEM receiver on arbitrary wire bytes (wire records, see fuzz_machine.h): up to three
// files of a batch, each a header call and a data call, as the program makes them.
//
// Checked: each call returns within its timeouts after the last byte; a header taken is the
// data of a packet with a good CRC, and its name has no path in it; a file received is made
// of the data of good packets (right complement and CRC) numbered 1, 2, 3 ... in order, cut
// at the header's length; done means an EOT came.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_machine.h"
#include "received_name_check.h"
#include "transfer/transfer.h"
#include "transfer/ymodem.h"

namespace {

constexpr int64_t BOUND_SECONDS = 1000;
constexpr long BOUND_TOUCHES = 5000000;
constexpr int FILES = 3;

uint16_t crc16(const char* p, size_t n) {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1;
      t[i] = c;
    }
    return t;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[(crc >> 8) ^ static_cast<uint8_t>(p[i])];
  return crc;
}

struct Packet {
  uint8_t number;
  bool complement_ok;
  std::string data;
};

// Every packet with a good CRC that stands anywhere on the wire, found as the wire grows.
class WirePackets {
 public:
  const std::vector<Packet>& on(const std::string& w) {
    scan(w, 0x01, 128, &next_short_);
    scan(w, 0x02, 1024, &next_long_);
    return found_;
  }

 private:
  void scan(const std::string& w, char first, size_t n, size_t* next) {
    for (; *next + n + 5 <= w.size(); ++*next) {
      size_t i = *next;
      if (w[i] != first) continue;
      uint16_t crc = crc16(w.data() + i + 3, n);
      if (static_cast<uint8_t>(w[i + 3 + n]) != (crc >> 8) ||
          static_cast<uint8_t>(w[i + 4 + n]) != (crc & 0xFF)) {
        continue;
      }
      uint8_t number = static_cast<uint8_t>(w[i + 1]);
      found_.push_back({number,
                        static_cast<uint8_t>(number + static_cast<uint8_t>(w[i + 2])) == 0xFF,
                        w.substr(i + 3, n)});
    }
  }
  size_t next_short_ = 0, next_long_ = 0;
  std::vector<Packet> found_;
};

bool same_info(const TransferFileInfo& a, const TransferFileInfo& b) {
  return std::strcmp(a.name, b.name) == 0 && a.length == b.length && a.mtime == b.mtime;
}

// The header came from a good packet on the wire.
bool header_on_wire(const std::vector<Packet>& packets) {
  TransferFileInfo taken = transfer_state.file_info;
  bool found = false;
  for (const Packet& p : packets) {
    ymodem_parse_header(reinterpret_cast<const uint8_t*>(p.data.data()),
                        static_cast<int>(p.data.size()));
    if (same_info(transfer_state.file_info, taken)) {
      found = true;
      break;
    }
  }
  transfer_state.file_info = taken;
  return found;
}

// file[at...] is made of good packets numbered `number`, `number` + 1 ..., the last one cut
// when the length ends it.
bool made_of_blocks(const std::string& file, size_t at, uint32_t number, uint32_t length,
                    const std::vector<Packet>& packets,
                    std::set<std::pair<size_t, uint32_t>>* dead) {
  if (at == file.size()) return true;
  if (!dead->insert({at, number}).second) return false;
  for (const Packet& p : packets) {
    if (!p.complement_ok || p.number != static_cast<uint8_t>(number)) continue;
    size_t rest = file.size() - at;
    if (rest >= p.data.size()) {
      if (file.compare(at, p.data.size(), p.data) == 0 &&
          made_of_blocks(file, at + p.data.size(), number + 1, length, packets, dead)) {
        return true;
      }
    } else if (length > 0 && file.size() == length &&
               p.data.compare(0, rest, file, at, rest) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine& machine = FuzzMachine::start_run(wire_records(data, size), BOUND_SECONDS,
                                                BOUND_TOUCHES, Overrun::FINDING);
  std::string path = fresh_scratch_dir() + "/RECEIVED";
  FuzzProgram program(machine);
  WirePackets packets;
  program.run([&] {
    for (int i = 0; i < FILES; ++i) {
      int16_t h = ymodem_receive_header();
      const TransferFileInfo& f = transfer_state.file_info;
      fuzz_trace("ymodem: header %d: \"%s\" %u bytes\n", h, f.name, f.length);
      if (h != XFER_DONE) return;
      // Empty ("dir/") is possible: the starter refuses to make a file of it.
      if (!is_bare_name(f.name)) fuzz_finding("the header's name keeps a path");
      if (!header_on_wire(packets.on(machine.delivered))) {
        fuzz_finding("a header taken that no good packet carried");
      }
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) fuzz_finding("cannot make the scratch file");
      int16_t r = ymodem_receive_file(out);
      std::fclose(out);
      fuzz_trace("ymodem: data %d\n", r);
      if (r != XFER_DONE) return;
      if (machine.delivered.find('\x04') == std::string::npos) fuzz_finding("done without an EOT");
      std::string file;
      read_whole_file(path, &file);
      fuzz_trace("ymodem: %zu bytes written\n", file.size());
      uint32_t length = f.length_known && f.length_fits ? f.length : 0;
      if (length > 0 && file.size() > length) fuzz_finding("more written than the length");
      std::set<std::pair<size_t, uint32_t>> dead;
      if (!made_of_blocks(file, 0, 1, length, packets.on(machine.delivered), &dead)) {
        fuzz_finding("the file is not the good blocks in order");
      }
    }
  });
  return 0;
}
