// The XMODEM receiver on arbitrary wire bytes (wire records, see fuzz_machine.h).
//
// Checked: the receiver returns within its timeouts after the last byte; done means an EOT
// came and every 128-byte block of the file stood whole and correct on the wire under its
// number; failed means no file is left.
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "transfer/xmodem.h"

namespace {

constexpr int64_t BOUND_SECONDS = 1000;
constexpr long BOUND_TOUCHES = 5000000;

std::string wire_block(uint32_t number, const std::string& data) {
  uint8_t sum = 0;
  for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  uint8_t n = static_cast<uint8_t>(number);
  return std::string{0x01, static_cast<char>(n), static_cast<char>(0xFF - n)} + data +
         static_cast<char>(sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine& machine = FuzzMachine::start_run(wire_records(data, size), BOUND_SECONDS,
                                                BOUND_TOUCHES, Overrun::FINDING);
  std::string path = fresh_scratch_dir() + "/RECEIVED";
  int16_t result = 0;
  {
    FuzzProgram program(machine);
    program.run([&] { result = xmodem_receive(path.c_str()); });
  }
  std::string file;
  bool exists = read_whole_file(path, &file);
  fuzz_trace("xmodem: result %d, file %s of %zu bytes, %lld s\n", result, exists ? "kept" : "gone",
             file.size(), static_cast<long long>(machine.now_seconds() - machine.start_time));
  if (result == -1) {
    if (exists) fuzz_finding("a failed receive left its file");
    return 0;
  }
  if (result != 0) fuzz_finding("an unknown result");
  if (!exists) fuzz_finding("a finished receive has no file");
  if (machine.delivered.find('\x04') == std::string::npos) fuzz_finding("done without an EOT");
  if (file.size() % 128 != 0) fuzz_finding("a file of part of a block");
  for (size_t at = 0; at < file.size(); at += 128) {
    std::string block = wire_block(static_cast<uint32_t>(at / 128 + 1), file.substr(at, 128));
    if (machine.delivered.find(block) == std::string::npos) {
      fuzz_finding("a block of the file never stood on the wire");
    }
  }
  return 0;
}
