// The TADRO header line parser on an arbitrary line of up to 127 bytes (what the receiver
// keeps), of the exact length given, so a read past the line is seen.
//
// Checked: the name is ended and follows the rule for announced names (received_name_check.h)
// applied to the first field, its control bytes "_"; a line taken as a header has for its length
// the second field read as a number, one that fits 32 bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_machine.h"
#include "received_name_check.h"
#include "transfer/tadro.h"
#include "transfer/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > TADRO_LINE_SIZE - 1) return 0;
  std::unique_ptr<char[]> line(new char[size ? size : 1]);
  std::memcpy(line.get(), data, size);
  transfer_state = TransferState{};
  std::memset(transfer_state.file_info.name, 'X', sizeof transfer_state.file_info.name);
  bool header = tadro_parse_header(line.get(), static_cast<int>(size));

  const TransferFileInfo& f = transfer_state.file_info;
  if (std::memchr(f.name, 0, sizeof f.name) == nullptr) fuzz_finding("the name is not ended");

  std::string text(reinterpret_cast<const char*>(data), size);
  size_t space = text.find(' ');
  std::string first = text.substr(0, space);
  for (char& c : first) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  check_received_name(first, f.name);
  std::string second = space == std::string::npos ? "" : text.substr(space + 1);
  second = second.substr(0, second.find(' '));
  if (!header) return 0;
  long long length = std::strtoll(second.c_str(), nullptr, 10);
  if (second.find('\0') == std::string::npos && second.size() <= 18 &&
      (length < 0 || length > 0xFFFFFFFFll || f.length != static_cast<uint32_t>(length))) {
    fuzz_finding("the length is misread");
  }
  return 0;
}
