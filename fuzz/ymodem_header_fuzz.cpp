// The YMODEM header parser on arbitrary header block data, of the exact size given, so a read
// past the block is seen.
//
// Checked: the name is ended and follows the rule for announced names (received_name_check.h)
// applied to its field; the length and time read as the C library reads a number of that base:
// a length is known when it is a number (no minus sign), kept whole up to 64 bits (beyond, the
// largest), and fits when it is within 32 bits; a time beyond 32 bits is 0.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_machine.h"
#include "received_name_check.h"
#include "transfer/transfer.h"
#include "transfer/ymodem.h"

namespace {

// The field from `p` to the next space or NUL as strtoull reads it; false when it is no
// number (no digits) or a negative one. Beyond 64 bits it is the largest.
bool expected_number(const uint8_t* p, const uint8_t* end, int base, uint64_t* value) {
  std::string field;
  while (p < end && *p != ' ' && *p != 0) field.push_back(static_cast<char>(*p++));
  *value = 0;
  const char* start = field.c_str();
  while (*start == '\t' || *start == '\n' || *start == '\v' || *start == '\f' || *start == '\r') {
    ++start;
  }
  bool negative = *start == '-';
  char* stop = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(start, &stop, base);
  const char* digits = start + ((*start == '-' || *start == '+') ? 1 : 0);
  if (stop == start || stop == digits) return false;
  if (negative) return v == 0 && errno != ERANGE;  // strtoull negates: only "-0" is a size
  *value = errno == ERANGE ? UINT64_MAX : v;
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
  if (std::memchr(f.name, 0, sizeof f.name) == nullptr) fuzz_finding("the name is not ended");
  const uint8_t* end = data + size;
  const uint8_t* name_end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  check_received_name(
      std::string(reinterpret_cast<const char*>(data), (name_end ? name_end : end) - data), f.name);
  if (name_end == nullptr) {
    if (f.length != 0 || f.mtime != 0) fuzz_finding("a length without a length field");
    return 0;
  }
  uint64_t length;
  bool known = expected_number(name_end + 1, end, 10, &length);
  bool fits = known && length <= 0xFFFFFFFFu;
  if (known != f.length_known || fits != f.length_fits) fuzz_finding("the length is misread");
  if (known && f.announced != length) fuzz_finding("the announced length is misread");
  if (f.length != (fits ? length : 0)) fuzz_finding("the length is misread");
  const uint8_t* p = name_end + 1;
  while (p < end && *p != ' ' && *p != 0) ++p;
  uint64_t mtime = 0;
  if (p < end && *p == ' ' && (!expected_number(p + 1, end, 8, &mtime) || mtime > 0xFFFFFFFFu)) {
    mtime = 0;
  }
  if (mtime != f.mtime) fuzz_finding("the time is misread");
  return 0;
}
