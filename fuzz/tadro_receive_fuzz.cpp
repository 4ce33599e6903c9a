// The TADRO receiver on arbitrary wire bytes (wire records, see fuzz_machine.h): up to four
// files of a batch, each a header call and a data call, as the program makes them.
//
// Checked: each call returns within its timeouts after the last byte; the name taken is a
// bare file name; the data written is a run of bytes that came on the wire, no longer than
// the header's length, and all of it when the receiver says it is done.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_machine.h"
#include "received_name_check.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"

namespace {

constexpr int64_t BOUND_SECONDS = 1000;
constexpr long BOUND_TOUCHES = 5000000;
constexpr int FILES = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine& machine = FuzzMachine::start_run(wire_records(data, size), BOUND_SECONDS,
                                                BOUND_TOUCHES, Overrun::FINDING);
  std::string path = fresh_scratch_dir() + "/RECEIVED";
  FuzzProgram program(machine);
  program.run([&] {
    for (int i = 0; i < FILES; ++i) {
      int16_t h = tadro_receive_header();
      const TransferFileInfo& f = transfer_state.file_info;
      fuzz_trace("tadro: header %d: \"%s\" %u bytes\n", h, f.name, f.length);
      if (h != XFER_DONE) return;
      if (std::memchr(f.name, 0, sizeof f.name) == nullptr || !is_bare_name(f.name)) {
        fuzz_finding("the header's name is not a bare name");
      }
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) fuzz_finding("cannot make the scratch file");
      int16_t r = tadro_receive_data(out);
      std::fclose(out);
      std::string file;
      read_whole_file(path, &file);
      fuzz_trace("tadro: data %d, %zu bytes written\n", r, file.size());
      if (file.size() > f.length) fuzz_finding("more written than the length");
      if (r == 0 && file.size() != f.length) fuzz_finding("done before the length");
      if (!file.empty() && machine.delivered.find(file, 0) == std::string::npos) {
        fuzz_finding("data written that never came");
      }
      if (r != 0) return;
    }
  });
  return 0;
}
