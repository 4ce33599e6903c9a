#include "machine/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

// Converts with iconv, replacing what cannot be converted and going on after it.
std::string convert(const char* to, const char* from, const char* in, size_t n,
                    const char* replacement, size_t skip_on_error) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in, n);
  char* src = const_cast<char*>(in);
  size_t left = n;
  char buffer[256];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, dst - buffer);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += replacement;
      size_t step = left < skip_on_error ? left : skip_on_error;
      src += step;
      left -= step;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string sjis_from_utf8(const char* utf8) {
  std::string out;
  size_t n = std::strlen(utf8);
  // Step over a whole UTF-8 sequence on a character CP932 lacks.
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && static_cast<unsigned char>(utf8[j]) < 0x80) ++j;
    out.append(utf8 + i, j - i);
    if (j >= n) break;
    size_t k = j + 1;
    while (k < n && (static_cast<unsigned char>(utf8[k]) & 0xC0) == 0x80) ++k;
    std::string piece = convert("CP932", "UTF-8", utf8 + j, k - j, "?", k - j);
    out += piece;
    i = k;
  }
  return out;
}

std::string utf8_from_sjis(const char* sjis, size_t n) {
  return convert("UTF-8", "CP932", sjis, n, "\xEF\xBF\xBD", 1);
}
