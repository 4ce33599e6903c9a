// The YMODEM header parser on arbitrary header block data, of the exact size given, so a read
// past the block is seen.
//
// Checked: the name is a bare file name (no "/", "\" or ":"), ended within its field; the
// length and time read as the C library reads a number of that base, modulo 2^32.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_machine.h"
#include "transfer/transfer.h"
#include "transfer/ymodem.h"

namespace {

// The field from `p` to the next space or NUL, read with strtoull when it cannot overflow.
bool expected_number(const uint8_t* p, const uint8_t* end, int base, uint32_t* value) {
  std::string field;
  while (p < end && *p != ' ' && *p != 0) field.push_back(static_cast<char>(*p++));
  if (field.size() > 18) return false;
  *value = static_cast<uint32_t>(std::strtoull(field.c_str(), nullptr, base));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1024) return 0;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
  std::memcpy(block.get(), data, size);
  transfer_state = TransferState{};
  std::memset(transfer_state.file_info.name, 'X', sizeof transfer_state.file_info.name);
  ymodem_parse_header(block.get(), static_cast<int>(size));

  const TransferFileInfo& f = transfer_state.file_info;
  const void* nul = std::memchr(f.name, 0, sizeof f.name);
  if (nul == nullptr) fuzz_finding("the name is not ended");
  if (std::strpbrk(f.name, "/\\:") != nullptr) fuzz_finding("the name keeps a path");
  const uint8_t* end = data + size;
  const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  std::string name(reinterpret_cast<const char*>(data), (name_end ? name_end : end) - data);
  size_t cut = name.find_last_of("/\\:");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (name.size() >= sizeof f.name) name.resize(sizeof f.name - 1);
  if (name != f.name) fuzz_finding("the name is not the last part of the name field");
  if (name_end == nullptr) {
    if (f.length != 0 || f.mtime != 0) fuzz_finding("a length without a length field");
    return 0;
  }
  uint32_t length;
  if (expected_number(name_end + 1, end, 10, &length) && length != f.length) {
    fuzz_finding("the length is misread");
  }
  const uint8_t* p = name_end + 1;
  while (p < end && *p != ' ' && *p != 0) ++p;
  uint32_t mtime = 0;
  bool sure = true;
  if (p < end && *p == ' ') sure = expected_number(p + 1, end, 8, &mtime);
  if (sure && mtime != f.mtime) fuzz_finding("the time is misread");
  return 0;
}
