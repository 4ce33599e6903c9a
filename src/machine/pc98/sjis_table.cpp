#include "machine/pc98/sjis_table.h"

#include <iconv.h>

#include <cstring>

namespace {

constexpr int TRAIL_SPAN = 0xFD - 0x40;
// U+3013 GETA MARK: the customary stand-in for a character that cannot be shown.
constexpr char GETA[] = "\xE3\x80\x93";

int lead_index(uint8_t lead) {
  return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 0x1F;
}

// Characters a UTF-8 keyboard types in forms CP932 does not take, and the code meant.
constexpr struct {
  uint32_t code_point;
  uint16_t sjis;
} TYPED_ALIASES[] = {
    {0x301C, 0x8160},  // WAVE DASH: the full-width tilde
    {0x2016, 0x8161},  // DOUBLE VERTICAL LINE
    {0x2212, 0x817C},  // MINUS SIGN
    {0x00A2, 0x8191},  // CENT SIGN
    {0x00A3, 0x8192},  // POUND SIGN
    {0x00AC, 0x81CA},  // NOT SIGN
    {0x2014, 0x815C},  // EM DASH
    {0x00A5, 0x005C},  // YEN SIGN: the PC-98 shows 5Ch as the yen sign
    {0x203E, 0x007E},  // OVERLINE
};

}  // namespace

int utf8_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

int32_t utf8_decode(const uint8_t* b, size_t n) {
  if (n == 0 || static_cast<size_t>(utf8_length(b[0])) != n) return -1;
  if (n == 1) return b[0];
  int32_t cp = b[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b[i] & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  static const int32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

const SjisTable& SjisTable::get() {
  static const SjisTable table;
  return table;
}

SjisTable::SjisTable() : doubles_(static_cast<size_t>(60 * TRAIL_SPAN)) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  auto convert = [&](const char* in, size_t n, Utf8* out) {
    out->n = 0;
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    char buffer[8];
    char* src = const_cast<char*>(in);
    char* dst = buffer;
    size_t left = n, room = sizeof buffer;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0) return;
    size_t len = static_cast<size_t>(dst - buffer);
    if (len == 0 || len > sizeof out->bytes) return;
    std::memcpy(out->bytes, buffer, len);
    out->n = static_cast<uint8_t>(len);
  };
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!is_lead(static_cast<uint8_t>(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (!is_trail(static_cast<uint8_t>(trail))) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      Utf8& u = doubles_[static_cast<size_t>(lead_index(static_cast<uint8_t>(lead)) * TRAIL_SPAN +
                                             (trail - 0x40))];
      convert(in, 2, &u);
      if (u.n == 0) continue;
      int32_t cp = utf8_decode(reinterpret_cast<const uint8_t*>(u.bytes), u.n);
      if (cp < 0) continue;
      uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
      auto it = from_unicode_.find(static_cast<uint32_t>(cp));
      // CP932 codes some characters twice or three times; the IBM extension rows (FAh-FCh)
      // are the canonical form over the NEC-selected rows (EDh-EEh).
      if (it == from_unicode_.end()) {
        from_unicode_.emplace(static_cast<uint32_t>(cp), code);
      } else if (lead >= 0xFA && (it->second >> 8) >= 0xED && (it->second >> 8) <= 0xEE) {
        it->second = code;
      }
    }
  }
  for (int b = 0xA1; b <= 0xDF; ++b) {
    char in[1] = {static_cast<char>(b)};
    convert(in, 1, &kana_[b - 0xA1]);
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  for (const auto& a : TYPED_ALIASES) from_unicode_.emplace(a.code_point, a.sjis);
}

const SjisTable::Utf8& SjisTable::entry(uint8_t lead, uint8_t trail) const {
  return doubles_[static_cast<size_t>(lead_index(lead) * TRAIL_SPAN + (trail - 0x40))];
}

void SjisTable::append_double(uint8_t lead, uint8_t trail, std::string* out) const {
  if (!append_double_known(lead, trail, out)) out->append(GETA, 3);
}

bool SjisTable::append_double_known(uint8_t lead, uint8_t trail, std::string* out) const {
  const Utf8& u = entry(lead, trail);
  if (u.n == 0) return false;
  out->append(u.bytes, u.n);
  return true;
}

int32_t SjisTable::code_point_of_double(uint8_t lead, uint8_t trail) const {
  const Utf8& u = entry(lead, trail);
  return u.n == 0 ? -1 : utf8_decode(reinterpret_cast<const uint8_t*>(u.bytes), u.n);
}

void SjisTable::append_kana(uint8_t b, std::string* out) const {
  const Utf8& u = kana_[b - 0xA1];
  if (u.n == 0) {
    out->push_back('?');
  } else {
    out->append(u.bytes, u.n);
  }
}

int SjisTable::sjis_of(uint32_t cp, uint8_t out[2]) const {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    out[0] = static_cast<uint8_t>(cp - 0xFF61 + 0xA1);
    return 1;
  }
  auto it = from_unicode_.find(cp);
  if (it == from_unicode_.end()) return 0;
  if (it->second < 0x100) {
    out[0] = static_cast<uint8_t>(it->second);
    return 1;
  }
  out[0] = static_cast<uint8_t>(it->second >> 8);
  out[1] = static_cast<uint8_t>(it->second & 0xFF);
  return 2;
}

int SjisTable::sjis_exact(uint32_t cp, uint8_t out[2]) const {
  int n = sjis_of(cp, out);
  if (n == 1) return (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F)) ? 1 : 0;
  if (n == 2 && code_point_of_double(out[0], out[1]) == static_cast<int32_t>(cp)) return 2;
  return 0;
}
