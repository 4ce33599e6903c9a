#include "machine/pc98/dos_names.h"

#include <cstring>
#include <deque>

#include "machine/pc98/sjis_table.h"

namespace {

constexpr uint8_t ESCAPE_LEAD = 0xF0;
// Trail bytes of the escapes: 40h-7Eh for host bytes 80h-BEh, 80h-C0h for BFh-FFh (7Fh is no
// trail byte).
constexpr int ESCAPES_BEFORE_7F = 0x3F;

void append_escape(uint8_t host_byte, std::string* out) {
  int k = host_byte - 0x80;
  out->push_back(static_cast<char>(ESCAPE_LEAD));
  out->push_back(static_cast<char>(k < ESCAPES_BEFORE_7F ? 0x40 + k : 0x41 + k));
}

// The host byte an escape stands for; false for any other double-byte code.
bool escaped_byte(uint8_t lead, uint8_t trail, uint8_t* host_byte) {
  if (lead != ESCAPE_LEAD) return false;
  if (trail >= 0x40 && trail <= 0x7E) {
    *host_byte = static_cast<uint8_t>(0x80 + trail - 0x40);
    return true;
  }
  if (trail >= 0x80 && trail <= 0xC0) {
    *host_byte = static_cast<uint8_t>(0x80 + trail - 0x41);
    return true;
  }
  return false;
}

bool is_escape(uint8_t lead, uint8_t trail) {
  uint8_t unused;
  return escaped_byte(lead, trail, &unused);
}

bool starts_double(const uint8_t* p, size_t i, size_t n) {
  return SjisTable::is_lead(p[i]) && i + 1 < n && SjisTable::is_trail(p[i + 1]);
}

// The UTF-8 character at p[i], its code point and length; false for bytes that are none.
bool utf8_character(const uint8_t* p, size_t i, size_t n, int32_t* cp, size_t* length) {
  int len = utf8_length(p[i]);
  if (len == 0 || i + static_cast<size_t>(len) > n) return false;
  *cp = utf8_decode(p + i, static_cast<size_t>(len));
  *length = static_cast<size_t>(len);
  return *cp >= 0;
}

// UTF-8 to Shift-JIS through `convert` (the exact or the typed mapping); what it gives no
// code for, or gives an escape's code for, goes as escapes.
template <typename Convert>
std::string program_form(const char* text, size_t n, Convert convert) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  std::string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i++]));
      continue;
    }
    int32_t cp;
    size_t length;
    if (!utf8_character(p, i, n, &cp, &length)) {
      append_escape(p[i++], &out);
      continue;
    }
    uint8_t sjis[2];
    int k = convert(static_cast<uint32_t>(cp), sjis);
    if (k == 0 || (k == 2 && is_escape(sjis[0], sjis[1]))) {
      for (size_t j = 0; j < length; ++j) append_escape(p[i + j], &out);
    } else {
      out.append(reinterpret_cast<const char*>(sjis), static_cast<size_t>(k));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string host_name_of(const char* dos_name) {
  const SjisTable& table = SjisTable::get();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dos_name);
  size_t n = std::strlen(dos_name);
  std::string out;
  out.reserve(n + n / 2);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(b == '\\' ? '/' : static_cast<char>(b));
    } else if (SjisTable::is_kana(b)) {
      table.append_kana(b, &out);
    } else if (starts_double(p, i, n)) {
      uint8_t trail = p[++i], host_byte;
      if (escaped_byte(b, trail, &host_byte)) {
        out.push_back(static_cast<char>(host_byte));
      } else if (!table.append_double_known(b, trail, &out)) {
        out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(trail));
      }
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::string dos_name_of(const char* host_name, size_t n) {
  const SjisTable& table = SjisTable::get();
  return program_form(host_name, n,
                      [&](uint32_t cp, uint8_t out[2]) { return table.sjis_exact(cp, out); });
}

std::string dos_text_of_utf8(const char* utf8, size_t n) {
  const SjisTable& table = SjisTable::get();
  return program_form(utf8, n, [&](uint32_t cp, uint8_t out[2]) { return table.sjis_of(cp, out); });
}

std::string dos_name_of_peer(const char* announced, size_t n) {
  if (is_utf8_beyond_ascii(announced, n)) return dos_name_of(announced, n);
  const SjisTable& table = SjisTable::get();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(announced);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b < 0x80 || SjisTable::is_kana(b)) {
      out.push_back(static_cast<char>(b));
    } else if (starts_double(p, i, n)) {
      // Both bytes go together: a second byte 5Ch of a code that is none stays no separator.
      uint8_t trail = p[++i];
      if (!is_escape(b, trail) && table.code_point_of_double(b, trail) >= 0) {
        out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(trail));
      } else {
        out += "__";
      }
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::string peer_name_of(const char* dos_name, bool utf8) {
  if (utf8) return host_name_of(dos_name);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dos_name);
  size_t n = std::strlen(dos_name);
  std::string out;
  size_t i = 0;
  while (i < n) {
    uint8_t host_byte;
    if (!starts_double(p, i, n) || !escaped_byte(p[i], p[i + 1], &host_byte)) {
      size_t width = starts_double(p, i, n) ? 2 : 1;
      out.append(dos_name + i, width);
      i += width;
      continue;
    }
    // A run of escapes: one "_" for each host character (or stray byte) it carries.
    std::string run;
    while (starts_double(p, i, n) && escaped_byte(p[i], p[i + 1], &host_byte)) {
      run.push_back(static_cast<char>(host_byte));
      i += 2;
    }
    const uint8_t* r = reinterpret_cast<const uint8_t*>(run.data());
    for (size_t j = 0; j < run.size();) {
      int32_t cp;
      size_t length;
      j += utf8_character(r, j, run.size(), &cp, &length) ? length : 1;
      out.push_back('_');
    }
  }
  return out;
}

bool is_utf8_beyond_ascii(const char* text, size_t n) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  bool beyond = false;
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t cp;
    size_t length;
    if (!utf8_character(p, i, n, &cp, &length)) return false;
    beyond = true;
    i += length;
  }
  return beyond;
}

size_t dos_directory_length(const char* dos_path) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dos_path);
  size_t n = std::strlen(dos_path);
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    if (starts_double(p, i, n)) {
      ++i;
    } else if (p[i] == '\\' || p[i] == '/') {
      length = i + 1;
    }
  }
  return length;
}

size_t dos_fitting_length(const char* text, size_t n, size_t room) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < n) {
    size_t width = starts_double(p, i, n) ? 2 : 1;
    if (i + width > room) break;
    i += width;
  }
  return i;
}

void dos_copy_fitting(const std::string& text, char* out, size_t size) {
  if (size == 0) return;
  size_t k = dos_fitting_length(text.data(), text.size(), size - 1);
  std::memcpy(out, text.data(), k);
  out[k] = 0;
}

std::vector<char*> dos_words_of_host(int argc, char** argv) {
  static std::deque<std::string> words;  // grows without moving what it holds
  std::vector<char*> out;
  for (int i = 0; i < argc; ++i) {
    words.push_back(dos_name_of(argv[i], std::strlen(argv[i])));
    out.push_back(words.back().data());
  }
  out.push_back(nullptr);
  return out;
}
