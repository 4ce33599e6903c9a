#include "machine/host/terminal/terminfo_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int MAGIC_16BIT = 0432;
constexpr int MAGIC_32BIT = 01036;
constexpr long ENTRY_CAP = 1 << 16;

// Indices of the string capabilities, in terminfo's fixed order.
constexpr struct {
  int index;
  PcKey key;
} KEY_STRINGS[] = {
    {66, PcKey::F1},       {68, PcKey::F2},      {69, PcKey::F3},
    {70, PcKey::F4},       {71, PcKey::F5},      {72, PcKey::F6},
    {73, PcKey::F7},       {74, PcKey::F8},      {75, PcKey::F9},
    {67, PcKey::F10},      {87, PcKey::UP},      {61, PcKey::DOWN},
    {79, PcKey::LEFT},     {83, PcKey::RIGHT},   {77, PcKey::INS},
    {59, PcKey::DEL},      {81, PcKey::ROLL_UP}, {82, PcKey::ROLL_DOWN},
    {76, PcKey::HOME_CLR}, {164, PcKey::HELP},   {199, PcKey::SHIFT_HOME_CLR},
};

bool read_file(const std::string& path, std::vector<unsigned char>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  data->resize(ENTRY_CAP);
  size_t n = std::fread(data->data(), 1, data->size(), f);
  std::fclose(f);
  data->resize(n);
  return n > 12;
}

bool find_entry(const char* term, std::vector<unsigned char>* data) {
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO")) dirs.push_back(t);
  if (const char* h = std::getenv("HOME")) dirs.push_back(std::string(h) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::string all = list;
    size_t start = 0;
    for (;;) {
      size_t colon = all.find(':', start);
      std::string d =
          all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!d.empty()) dirs.push_back(d);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs.push_back(d);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& d : dirs) {
    if (read_file(d + "/" + term[0] + "/" + term, data)) return true;
    if (read_file(d + "/" + hex + "/" + term, data)) return true;
  }
  return false;
}

int word(const std::vector<unsigned char>& d, size_t at) {
  int v = d[at] | d[at + 1] << 8;
  return v >= 0x8000 ? v - 0x10000 : v;
}

}  // namespace

int add_terminfo_keys(const char* term, KeyParser* parser) {
  if (term == nullptr || *term == 0 || std::strchr(term, '/') != nullptr ||
      std::strlen(term) > 128) {
    return 0;
  }
  std::vector<unsigned char> d;
  if (!find_entry(term, &d)) return 0;
  int magic = word(d, 0);
  size_t number_size = magic == MAGIC_16BIT ? 2 : magic == MAGIC_32BIT ? 4 : 0;
  int names = word(d, 2), bools = word(d, 4), numbers = word(d, 6), strings = word(d, 8),
      table = word(d, 10);
  if (number_size == 0 || names < 0 || bools < 0 || numbers < 0 || strings < 0 || table < 0) {
    return 0;
  }
  size_t offsets = 12 + static_cast<size_t>(names) + static_cast<size_t>(bools);
  if (offsets % 2 != 0) ++offsets;
  offsets += static_cast<size_t>(numbers) * number_size;
  size_t table_at = offsets + 2 * static_cast<size_t>(strings);
  if (table_at + static_cast<size_t>(table) > d.size()) return 0;
  int added = 0;
  for (const auto& k : KEY_STRINGS) {
    if (k.index >= strings) continue;
    int at = word(d, offsets + 2 * static_cast<size_t>(k.index));
    if (at < 0 || at >= table) continue;
    const char* s = reinterpret_cast<const char*>(d.data() + table_at + static_cast<size_t>(at));
    size_t len = strnlen(s, static_cast<size_t>(table - at));
    if (len == static_cast<size_t>(table - at)) continue;  // not terminated inside the table
    parser->add_sequence(std::string(s, len), k.key);
    ++added;
  }
  return added;
}
