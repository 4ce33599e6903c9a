#include "received_name_check.h"

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_machine.h"
#include "machine/pc98/dos_names.h"
#include "transfer/transfer.h"

namespace {

// An announced name is kept whole up to the room of the file record (it is fitted to the file
// system only when the file is made).
constexpr size_t NAME_ROOM = TRANSFER_NAME_SIZE - 1;

bool converts(const char* to, const char* from, const std::string& bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) fuzz_finding("no iconv for the check");
  std::vector<char> out(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  char* dst = out.data();
  size_t left = bytes.size(), room = out.size();
  bool ok = iconv(cd, &in, &left, &dst, &room) != static_cast<size_t>(-1) && left == 0;
  iconv_close(cd);
  return ok;
}

bool lead(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool trail(uint8_t b) {
  return b >= 0x40 && b <= 0xFC && b != 0x7F;
}
bool control(uint8_t b) {
  return b < 0x20 || b == 0x7F;
}
bool separator(uint8_t b) {
  return b == '/' || b == '\\' || b == ':';
}

// The characters of a Shift-JIS text: pairs of a lead and a second byte, or single bytes.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if (lead(b) && i + 1 < text.size() && trail(static_cast<uint8_t>(text[i + 1]))) {
      out.push_back(text.substr(i++, 2));
    } else {
      out.push_back(text.substr(i, 1));
    }
  }
  return out;
}

std::string last_part(const std::vector<std::string>& t) {
  size_t start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].size() == 1 && separator(static_cast<uint8_t>(t[i][0]))) start = i + 1;
  }
  std::string out;
  for (size_t i = start; i < t.size(); ++i) {
    if (out.size() + t[i].size() > NAME_ROOM) break;
    out += t[i];
  }
  return out;
}

std::string safe(std::string s) {
  for (char& c : s) {
    if (control(static_cast<uint8_t>(c))) c = '_';
  }
  return s;
}

}  // namespace

void check_received_name(const std::string& field, const char* name) {
  if (std::strlen(name) > NAME_ROOM) fuzz_finding("the name is too long");
  std::vector<std::string> kept = tokens(name);
  for (const std::string& t : kept) {
    auto b = static_cast<uint8_t>(t[0]);
    if (t.size() == 1 && separator(b)) fuzz_finding("the name keeps a path");
    if (t.size() == 1 && control(b)) fuzz_finding("a control byte in the name");
    if (t.size() == 1 && b >= 0x80 && !(b >= 0xA1 && b <= 0xDF)) {
      fuzz_finding("a byte of no character in the name");
    }
  }
  bool beyond_ascii = false;
  for (char c : field) beyond_ascii |= static_cast<uint8_t>(c) >= 0x80;
  if (beyond_ascii && converts("UTF-32LE", "UTF-8", field)) {
    // The host name it stands for: the last part of the UTF-8 field.
    size_t cut = field.find_last_of("/\\:");
    std::string host = safe(cut == std::string::npos ? field : field.substr(cut + 1));
    std::string got = host_name_of(name);
    if (got != host.substr(0, got.size())) fuzz_finding("a UTF-8 name does not come back whole");
    if (got.size() < host.size() && std::strlen(name) + 8 <= NAME_ROOM) {
      fuzz_finding("a UTF-8 name cut with room to spare");
    }
    return;
  }
  std::vector<std::string> read;
  for (const std::string& t : tokens(field)) {
    auto b = static_cast<uint8_t>(t[0]);
    bool escape = b == 0xF0 && static_cast<uint8_t>(t[1]) <= 0xC0;
    if (t.size() == 2) {
      bool character = !escape && converts("UTF-8", "CP932", t);
      read.push_back(character ? t : "_");
      if (!character) read.push_back("_");
    } else {
      read.push_back(b < 0x80 || (b >= 0xA1 && b <= 0xDF) ? t : "_");
    }
  }
  if (safe(last_part(read)) != name) fuzz_finding("the name is not the last part of the field");
}

bool is_bare_name(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    bool lead = (*p >= 0x81 && *p <= 0x9F) || (*p >= 0xE0 && *p <= 0xFC);
    bool trail = p[1] >= 0x40 && p[1] <= 0xFC && p[1] != 0x7F;
    if (lead && trail) {
      ++p;
    } else if (*p == '/' || *p == '\\' || *p == ':') {
      return false;
    }
  }
  return true;
}
