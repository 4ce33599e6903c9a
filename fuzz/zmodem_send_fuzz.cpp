// The ZMODEM sender on arbitrary replies (wire records, see fuzz_machine.h): the session's
// start, one file, the session's end. The file's size is the first input byte times 40.
//
// Checked: each call returns within its timeouts after the last byte; what the sender put on
// the line reads as frames in which every ZDATA header stands inside the file (a request from
// beyond it included), every subpacket after one is the file's bytes at that place, every ZEOF
// is at the file's length, and the ZFILE header's subpacket gives that length (up to the
// cancel, when the sender ends the session).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_machine.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_frame.h"

namespace {

constexpr int64_t BOUND_SECONDS = 1000;
constexpr long BOUND_TOUCHES = 5000000;

void check_sent(const std::string& sent, const std::string& file) {
  static auto r = std::make_unique<ZmodemReader>();
  zmodem_reader_reset(r.get());
  const uint32_t length = static_cast<uint32_t>(file.size());
  int64_t at = -1;  // where the next subpacket's data stands; -1 outside a ZDATA frame
  bool in_file_info = false;
  for (char c : sent) {
    ZmodemEvent e = zmodem_reader_take(r.get(), static_cast<uint8_t>(c));
    if (e == ZEV_HEADER) {
      uint32_t p = zmodem_position(r->header);
      at = -1;
      in_file_info = r->header.type == ZFILE;
      if (r->header.type == ZDATA) {
        if (p > length) fuzz_finding("data sent from beyond the file");
        at = p;
      }
      if (r->header.type == ZEOF && p != length) fuzz_finding("an end of file elsewhere");
    } else if (e == ZEV_DATA) {
      std::string d(reinterpret_cast<const char*>(r->data), r->data_length);
      if (in_file_info) {
        std::string fields = d.substr(d.find('\0') + 1);
        if (fields.compare(0, std::to_string(length).size() + 1, std::to_string(length) + " ") !=
            0) {
          fuzz_finding("the offer does not give the file's length");
        }
        in_file_info = false;
      } else if (at >= 0) {
        if (file.compare(static_cast<size_t>(at), d.size(), d) != 0 ||
            static_cast<size_t>(at) + d.size() > file.size()) {
          fuzz_finding("a subpacket that is not the file at its place");
        }
        at += static_cast<int64_t>(d.size());
        if (r->frame_end == ZCRCE || r->frame_end == ZCRCW) at = -1;
      }
    } else if (e == ZEV_CANCEL) {
      return;  // the sender ended the session: nothing of it follows
    } else if (e != ZEV_NONE) {
      fuzz_finding("what the sender wrote does not read as frames");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string file(size_t{data[0]} * 40, 0);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 31 + (i >> 8));
  std::string path = fresh_scratch_dir() + "/SENT.BIN";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fuzz_finding("cannot make the scratch file");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  FuzzMachine& machine = FuzzMachine::start_run(wire_records(data + 1, size - 1), BOUND_SECONDS,
                                                BOUND_TOUCHES, Overrun::FINDING);
  FuzzProgram program(machine);
  program.run([&] {
    int16_t r = zmodem_send_begin(false);
    fuzz_trace("zmodem: begin %d\n", r);
    if (r != XFER_DONE) return;
    r = zmodem_send_file(path.c_str(), 1, static_cast<int64_t>(file.size()));
    fuzz_trace("zmodem: file %d\n", r);
    if (r != 0 && r != ZMODEM_SKIPPED) return;
    r = zmodem_send_end();
    fuzz_trace("zmodem: end %d\n", r);
  });
  // From the session's first header: a run before may have left its last bytes queued.
  const std::string& sent = machine.line(1).sent;
  size_t start = sent.find(
      "**\x18"
      "B00");
  if (start != std::string::npos) check_sent(sent.substr(start), file);
  return 0;
}
