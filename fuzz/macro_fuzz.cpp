// The macro reader and interpreter on an arbitrary macro file, with arbitrary bytes from the
// far end (wire records, see fuzz_machine.h) and no keys unless the records type some.
//
// Input: [length low] [length high] the macro file, then the wire records. A macro may loop
// for ever by design: once the run outlasts its bound after the last byte, the keyboard is
// kept full of ESC; the macro must then end within the same bound again. "/" and "\\" in the
// file (and the YEN SIGN, which a UTF-8 macro turns into "\\") become "_", so whatever files
// the macro names stay in the scratch directory; SEND's CR escape is the unit tests' to cover.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_machine.h"
#include "macro/macro.h"

namespace {

constexpr int64_t BOUND_SECONDS = 120;
constexpr long BOUND_TOUCHES = 10000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t n = data[0] | static_cast<size_t>(data[1]) << 8;
  if (n > size - 2) n = size - 2;
  std::string text(reinterpret_cast<const char*>(data + 2), n);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' || text[i] == '\\') text[i] = '_';
    if (text.compare(i, 2, "\xC2\xA5") == 0) text.replace(i, 2, "__");
  }
  const std::string& dir = fresh_scratch_dir();
  std::string path = dir + "/FUZZ.MAC";
  std::ofstream(path, std::ios::binary) << text;

  static const std::string home = [] {
    char buffer[4096];
    return std::string(getcwd(buffer, sizeof buffer) ? buffer : ".");
  }();
  if (chdir(dir.c_str()) != 0) fuzz_finding("cannot enter the scratch directory");
  {
    FuzzMachine& machine = FuzzMachine::start_run(wire_records(data + 2 + n, size - 2 - n),
                                                  BOUND_SECONDS, BOUND_TOUCHES, Overrun::PRESS_ESC);
    FuzzProgram program(machine);
    int16_t r = 0;
    program.run([&] { r = macro_run(path.c_str()); });
    fuzz_trace("macro: result %d, %s, %lld s\n", r, machine.esc_pressed ? "ESC pressed" : "no ESC",
               static_cast<long long>(machine.now_seconds() - machine.start_time));
  }
  if (chdir(home.c_str()) != 0) fuzz_finding("cannot leave the scratch directory");
  return 0;
}
