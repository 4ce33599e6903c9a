// The ZMODEM receiver on arbitrary wire bytes (wire records, see fuzz_machine.h): up to three
// files of a batch, each a header call and a data call from the start, as the starter makes
// them.
//
// Checked: each call returns within its timeouts after the last byte; a file's name is a bare
// name; every byte written stands at its place in the data of a good ZDATA frame somewhere on
// the wire (a frame the receiver could have read: see zmodem_wire_scan.h); a file taken as
// done had a good ZEOF header at its length on the wire.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_machine.h"
#include "received_name_check.h"
#include "transfer/transfer.h"
#include "transfer/zmodem.h"
#include "zmodem_wire_scan.h"

namespace {

constexpr int64_t BOUND_SECONDS = 1000;
constexpr long BOUND_TOUCHES = 5000000;
constexpr int FILES = 3;

bool eof_at(const std::string& wire, uint32_t length) {
  for (const ZmodemHeader& h : zmodem_headers_on(wire)) {
    if (h.type == ZEOF && zmodem_position(h) == length) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine& machine = FuzzMachine::start_run(wire_records(data, size), BOUND_SECONDS,
                                                BOUND_TOUCHES, Overrun::FINDING);
  std::string path = fresh_scratch_dir() + "/RECEIVED";
  FuzzProgram program(machine);
  program.run([&] {
    zmodem_receive_begin();
    for (int i = 0; i < FILES; ++i) {
      int16_t h = zmodem_receive_header();
      const TransferFileInfo& f = transfer_state.file_info;
      fuzz_trace("zmodem: header %d: \"%s\" %u bytes\n", h, f.name, f.length);
      if (h != XFER_DONE) return;
      if (!is_bare_name(f.name)) fuzz_finding("the offered name keeps a path");
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) fuzz_finding("cannot make the scratch file");
      int16_t r = zmodem_receive_file(out, 0);
      std::fclose(out);
      std::string file;
      read_whole_file(path, &file);
      fuzz_trace("zmodem: data %d, %zu bytes written\n", r, file.size());
      std::vector<ZmodemRun> runs = zmodem_runs_on(machine.delivered);
      for (size_t at = 0; at < file.size(); ++at) {
        if (!zmodem_runs_carry(runs, static_cast<uint32_t>(at), file[at])) {
          fuzz_finding("a byte written that no good frame carried there");
        }
      }
      if (r != XFER_DONE) return;
      if (!eof_at(machine.delivered, static_cast<uint32_t>(file.size()))) {
        fuzz_finding("done without an end of file at the file's length");
      }
    }
  });
  return 0;
}
