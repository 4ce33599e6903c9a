// What a ZMODEM byte stream could have said, found from every place a header may begin, for
// the ZMODEM fuzz targets: the program's reader may start anywhere (it looks for a header
// afresh after each request it sends), so every '*' is tried with a fresh reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/zmodem_frame.h"

struct ZmodemRun {
  uint32_t position;  // of a good ZDATA header
  std::string data;   // the good subpackets that followed it, in order
};

// Every good header a fresh reader finds from some '*' of `wire`.
std::vector<ZmodemHeader> zmodem_headers_on(const std::string& wire);
// Every ZDATA header with the good subpackets after it, from some '*' of `wire`.
std::vector<ZmodemRun> zmodem_runs_on(const std::string& wire);
// Whether byte `at` of a file can be `b` by those runs.
bool zmodem_runs_carry(const std::vector<ZmodemRun>& runs, uint32_t at, char b);
