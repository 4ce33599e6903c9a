// The keyboard side of the PC-98 console on a host terminal: host key sequences to PC-98
// keys, typed UTF-8 to Shift-JIS, and the terminal's cursor reports picked out from among
// the typed keys.
//
// The sequences of xterm (both cursor modes), VT220, the Linux console, rxvt, tmux and screen
// are built in; terminfo's for $TERM may be added. A lone ESC cannot be told from the start
// of a sequence by its bytes: the caller waits a short while (pending()) and then calls
// flush(). An unknown complete sequence is a key the PC-98 does not have and is dropped.
//
// Pure: bytes in, events out; no descriptors and no clock, so tests and fuzzers drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/key_layout.h"

struct KeyEvent {
  enum class Kind : uint8_t { BYTES, KEY, CURSOR_REPORT };
  Kind kind = Kind::BYTES;
  std::string bytes;  // BYTES: what the key delivers as typed (Shift-JIS)
  PcKey key = PcKey::F1;
  int row = 0, col = 0;  // CURSOR_REPORT: from 1, as the terminal counts

  bool operator==(const KeyEvent&) const = default;
};

class KeyParser {
 public:
  // `utf8`: the terminal types UTF-8, which is delivered as Shift-JIS; otherwise typed bytes
  // pass unchanged.
  explicit KeyParser(bool utf8);

  // Adds a host sequence; one already known keeps its key.
  void add_sequence(const std::string& bytes, PcKey key);
  // While on, ESC [ row ; col R is a cursor report, not a key.
  void expect_cursor_report(bool on) { expect_report_ = on; }
  bool expecting_cursor_report() const { return expect_report_; }

  void feed(const uint8_t* bytes, size_t n, std::vector<KeyEvent>* out);
  // Bytes are held: the start of a sequence, or of a UTF-8 character.
  bool pending() const { return !seq_.empty() || !utf8_.empty(); }
  // The wait ran out: what is held goes out as typed (a lone ESC is the ESC key).
  void flush(std::vector<KeyEvent>* out);

 private:
  static constexpr size_t SEQ_CAP = 32;
  enum class Match { KEY, REPORT, WAIT, UNKNOWN, NOT_A_SEQUENCE };

  void byte(uint8_t b, std::vector<KeyEvent>* out);
  void text_byte(uint8_t b, std::vector<KeyEvent>* out);
  Match classify(PcKey* key, int* row, int* col) const;
  static void emit_bytes(const char* bytes, size_t n, std::vector<KeyEvent>* out);

  bool utf8_input_;
  bool expect_report_ = false;
  std::map<std::string, PcKey> sequences_;
  std::string seq_;
  std::string utf8_;  // a UTF-8 character so far
};
