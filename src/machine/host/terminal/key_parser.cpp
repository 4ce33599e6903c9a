#include "machine/host/terminal/key_parser.h"

#include <iterator>

#include "machine/ascii_controls.h"
#include "machine/pc98/sjis_table.h"

namespace {

// The host's Backspace key sends DEL; the PC-98's BS key gives 08h.
constexpr uint8_t HOST_BACKSPACE = 0x7F;
constexpr uint8_t PC98_BS = 0x08;

struct BuiltIn {
  const char* bytes;
  PcKey key;
};

#define K(s, k) \
  { s, PcKey::k }
constexpr BuiltIn BUILT_IN[] = {
    // F1-F4: xterm, tmux, screen (SS3); VT220, rxvt, PuTTY; the Linux console.
    K("\x1bOP", F1),
    K("\x1bOQ", F2),
    K("\x1bOR", F3),
    K("\x1bOS", F4),
    K("\x1b[11~", F1),
    K("\x1b[12~", F2),
    K("\x1b[13~", F3),
    K("\x1b[14~", F4),
    K("\x1b[[A", F1),
    K("\x1b[[B", F2),
    K("\x1b[[C", F3),
    K("\x1b[[D", F4),
    K("\x1b[[E", F5),
    K("\x1b[15~", F5),
    K("\x1b[17~", F6),
    K("\x1b[18~", F7),
    K("\x1b[19~", F8),
    K("\x1b[20~", F9),
    K("\x1b[21~", F10),
    // SHIFT+F1-F10: xterm and tmux with a modifier parameter, older xterm and konsole.
    K("\x1b[1;2P", SHIFT_F1),
    K("\x1b[1;2Q", SHIFT_F2),
    K("\x1b[1;2R", SHIFT_F3),
    K("\x1b[1;2S", SHIFT_F4),
    K("\x1bO2P", SHIFT_F1),
    K("\x1bO2Q", SHIFT_F2),
    K("\x1bO2R", SHIFT_F3),
    K("\x1bO2S", SHIFT_F4),
    K("\x1b[11;2~", SHIFT_F1),
    K("\x1b[12;2~", SHIFT_F2),
    K("\x1b[13;2~", SHIFT_F3),
    K("\x1b[14;2~", SHIFT_F4),
    K("\x1b[15;2~", SHIFT_F5),
    K("\x1b[17;2~", SHIFT_F6),
    K("\x1b[18;2~", SHIFT_F7),
    K("\x1b[19;2~", SHIFT_F8),
    K("\x1b[20;2~", SHIFT_F9),
    K("\x1b[21;2~", SHIFT_F10),
    // rxvt and the Linux console send SHIFT+Fn as F(n+10).
    K("\x1b[23~", SHIFT_F1),
    K("\x1b[24~", SHIFT_F2),
    K("\x1b[25~", SHIFT_F3),
    K("\x1b[26~", SHIFT_F4),
    K("\x1b[28~", SHIFT_F5),
    K("\x1b[29~", SHIFT_F6),
    K("\x1b[31~", SHIFT_F7),
    K("\x1b[32~", SHIFT_F8),
    K("\x1b[33~", SHIFT_F9),
    K("\x1b[34~", SHIFT_F10),
    // Cursor keys in both cursor modes.
    K("\x1b[A", UP),
    K("\x1b[B", DOWN),
    K("\x1b[C", RIGHT),
    K("\x1b[D", LEFT),
    K("\x1bOA", UP),
    K("\x1bOB", DOWN),
    K("\x1bOC", RIGHT),
    K("\x1bOD", LEFT),
    // Page Down rolls the screen up, Page Up down.
    K("\x1b[6~", ROLL_UP),
    K("\x1b[5~", ROLL_DOWN),
    K("\x1b[2~", INS),
    K("\x1b[3~", DEL),
    // Home is HOME/CLR and End is HELP: xterm, VT220/Linux/screen/tmux, rxvt.
    K("\x1b[H", HOME_CLR),
    K("\x1bOH", HOME_CLR),
    K("\x1b[1~", HOME_CLR),
    K("\x1b[7~", HOME_CLR),
    K("\x1b[F", HELP),
    K("\x1bOF", HELP),
    K("\x1b[4~", HELP),
    K("\x1b[8~", HELP),
    K("\x1b[1;2H", SHIFT_HOME_CLR),
    K("\x1bO2H", SHIFT_HOME_CLR),
    K("\x1b[7$", SHIFT_HOME_CLR),
};
#undef K

bool is_param(uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
bool is_intermediate(uint8_t b) {
  return b >= 0x20 && b <= 0x2F;
}
bool is_final(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

}  // namespace

KeyParser::KeyParser(bool utf8) : utf8_input_(utf8) {
  for (const BuiltIn& b : BUILT_IN) sequences_.emplace(b.bytes, b.key);
}

void KeyParser::add_sequence(const std::string& bytes, PcKey key) {
  if (bytes.size() < 2 || bytes.size() > SEQ_CAP || static_cast<uint8_t>(bytes[0]) != ASCII_ESC)
    return;
  // A key is recognised the moment its bytes are complete, so no sequence may begin another.
  auto after = sequences_.lower_bound(bytes);
  if (after != sequences_.end() && after->first.compare(0, bytes.size(), bytes) == 0) return;
  if (after != sequences_.begin()) {
    const std::string& before = std::prev(after)->first;
    if (bytes.compare(0, before.size(), before) == 0) return;
  }
  sequences_.emplace(bytes, key);
}

void KeyParser::emit_bytes(const char* bytes, size_t n, std::vector<KeyEvent>* out) {
  if (n == 0) return;
  if (out->empty() || out->back().kind != KeyEvent::Kind::BYTES) out->push_back(KeyEvent{});
  out->back().bytes.append(bytes, n);
}

void KeyParser::feed(const uint8_t* bytes, size_t n, std::vector<KeyEvent>* out) {
  for (size_t i = 0; i < n; ++i) byte(bytes[i], out);
}

void KeyParser::flush(std::vector<KeyEvent>* out) {
  std::string held = utf8_ + seq_;
  utf8_.clear();
  seq_.clear();
  emit_bytes(held.data(), held.size(), out);
}

// What the held sequence is so far.
KeyParser::Match KeyParser::classify(PcKey* key, int* row, int* col) const {
  auto it = sequences_.lower_bound(seq_);
  if (it != sequences_.end() && it->first == seq_) {
    *key = it->second;
    // An xterm SHIFT+F3 and a report of row 1, column 2 are the same bytes.
    if (!expect_report_ || seq_.back() != 'R') return Match::KEY;
  }
  if (expect_report_ && seq_.size() >= 2 && seq_[1] == '[') {
    // ESC [ digits ; digits R
    int part = 0, digits = 0, value[2] = {0, 0};
    bool ok = true;
    size_t i = 2;
    for (; i < seq_.size() && ok; ++i) {
      char c = seq_[i];
      if (c >= '0' && c <= '9' && digits < 4) {
        value[part] = value[part] * 10 + (c - '0');
        ++digits;
      } else if (c == ';' && part == 0 && digits > 0) {
        part = 1;
        digits = 0;
      } else if (c == 'R' && part == 1 && digits > 0 && i + 1 == seq_.size()) {
        *row = value[0];
        *col = value[1];
        return Match::REPORT;
      } else {
        ok = false;
      }
    }
    if (ok) return Match::WAIT;
  }
  if (it != sequences_.end() && it->first.compare(0, seq_.size(), seq_) == 0) return Match::WAIT;
  if (seq_.size() == 1) return Match::WAIT;
  uint8_t introducer = static_cast<uint8_t>(seq_[1]);
  if (introducer != '[' && introducer != 'O') return Match::NOT_A_SEQUENCE;
  if (seq_.size() == 2) return Match::WAIT;
  // Control sequence syntax: parameters, intermediates, one final byte.
  size_t i = 2;
  while (i < seq_.size() && is_param(static_cast<uint8_t>(seq_[i]))) ++i;
  while (i < seq_.size() && is_intermediate(static_cast<uint8_t>(seq_[i]))) ++i;
  if (i == seq_.size()) return seq_.size() < SEQ_CAP ? Match::WAIT : Match::UNKNOWN;
  if (is_final(static_cast<uint8_t>(seq_[i])) && i + 1 == seq_.size()) return Match::UNKNOWN;
  // The Linux console's ESC [ [ x.
  if (seq_.size() == 4 && seq_[2] == '[') return Match::UNKNOWN;
  return Match::NOT_A_SEQUENCE;
}

void KeyParser::byte(uint8_t b, std::vector<KeyEvent>* out) {
  if (seq_.empty()) {
    if (b == ASCII_ESC && utf8_.empty()) {
      seq_.push_back(static_cast<char>(b));
      return;
    }
    text_byte(b, out);
    return;
  }
  seq_.push_back(static_cast<char>(b));
  PcKey key;
  KeyEvent report;
  report.kind = KeyEvent::Kind::CURSOR_REPORT;
  switch (classify(&key, &report.row, &report.col)) {
    case Match::KEY: {
      KeyEvent e;
      e.kind = KeyEvent::Kind::KEY;
      e.key = key;
      out->push_back(e);
      seq_.clear();
      return;
    }
    case Match::REPORT:
      out->push_back(report);
      seq_.clear();
      return;
    case Match::WAIT:
      return;
    case Match::UNKNOWN:
      seq_.clear();
      return;
    case Match::NOT_A_SEQUENCE:
      if (seq_.size() == 2) {
        // ESC then an ordinary key: the ESC key was pressed, and the key follows.
        seq_.clear();
        emit_bytes("\x1b", 1, out);
      } else {
        // A broken sequence is dropped; the byte that broke it is taken anew.
        seq_.clear();
      }
      byte(b, out);
      return;
  }
}

void KeyParser::text_byte(uint8_t b, std::vector<KeyEvent>* out) {
  if (!utf8_.empty()) {
    if ((b & 0xC0) == 0x80) {
      utf8_.push_back(static_cast<char>(b));
      if (utf8_.size() < static_cast<size_t>(utf8_length(static_cast<uint8_t>(utf8_[0])))) return;
      int32_t cp = utf8_decode(reinterpret_cast<const uint8_t*>(utf8_.data()), utf8_.size());
      uint8_t sjis[2];
      int k = cp < 0 ? -1 : SjisTable::get().sjis_of(static_cast<uint32_t>(cp), sjis);
      if (k < 0) {
        emit_bytes(utf8_.data(), utf8_.size(), out);
      } else {
        // A character the PC-98 cannot type is dropped.
        emit_bytes(reinterpret_cast<const char*>(sjis), static_cast<size_t>(k), out);
      }
      utf8_.clear();
      return;
    }
    // A broken character goes out as the bytes that were typed.
    std::string broken;
    broken.swap(utf8_);
    emit_bytes(broken.data(), broken.size(), out);
    byte(b, out);
    return;
  }
  if (b == HOST_BACKSPACE) b = PC98_BS;
  if (utf8_input_ && b >= 0x80 && utf8_length(b) > 1) {
    utf8_.push_back(static_cast<char>(b));
    return;
  }
  char c = static_cast<char>(b);
  emit_bytes(&c, 1, out);
}
