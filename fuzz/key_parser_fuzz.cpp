// The key parser on arbitrary typed bytes.
//
// Input: [mode] [split] then, with mode bit 2, [length] and a host sequence added for F5;
// then the typed bytes. mode: bit 0 the terminal types UTF-8, bit 1 a cursor report is
// expected at the start. split seeds the read sizes, the waits that run out (flush) and
// the cursor report expectation switching on and off between reads.
//
// Checked: the events do not depend on how the bytes were cut into reads; nothing is held
// after flush(), and never more than one sequence and one character; events are well formed.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "machine/host/terminal/key_parser.h"

namespace {

constexpr size_t MOST_HELD = 32 + 4;  // a sequence at its cap and a UTF-8 character

struct Cut {
  size_t at;  // after this many bytes
  bool flush;
  bool toggle_report;
};

void flush_checked(KeyParser& p, std::vector<KeyEvent>* events) {
  size_t before = events->size();
  bool joins = before > 0 && events->back().kind == KeyEvent::Kind::BYTES;
  size_t last_before = joins ? events->back().bytes.size() : 0;
  p.flush(events);
  if (p.pending()) fuzz_finding("bytes still held after flush()");
  size_t held = 0;
  if (events->size() > before) {
    held = events->back().bytes.size();
  } else if (joins) {
    held = events->back().bytes.size() - last_before;
  }
  if (held > MOST_HELD) fuzz_finding("more bytes held than one sequence and one character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool utf8 = data[0] & 1;
  bool report = data[0] & 2;
  uint32_t state = data[1] * 2654435761u + 1;
  size_t at = 2;
  std::string extra;
  if ((data[0] & 4) && at < size) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    extra.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  const uint8_t* bytes = data + at;
  size_t n = size - at;

  KeyParser whole(utf8), by_byte(utf8);
  for (KeyParser* p : {&whole, &by_byte}) {
    if (!extra.empty()) p->add_sequence(extra, PcKey::F5);
    p->expect_cursor_report(report);
  }

  // The cut reads, and what happened between them.
  std::vector<Cut> cuts;
  std::vector<KeyEvent> whole_events;
  size_t done = 0;
  while (done < n) {
    state = state * 1103515245u + 12345u;
    size_t k = 1 + (state >> 16) % 40;
    if (k > n - done) k = n - done;
    whole.feed(bytes + done, k, &whole_events);
    done += k;
    Cut c{done, ((state >> 8) & 15) == 0, ((state >> 4) & 15) == 0};
    if (c.flush) flush_checked(whole, &whole_events);
    if (c.toggle_report) whole.expect_cursor_report(!whole.expecting_cursor_report());
    cuts.push_back(c);
  }
  flush_checked(whole, &whole_events);

  std::vector<KeyEvent> byte_events;
  size_t next_cut = 0;
  for (size_t i = 0; i < n; ++i) {
    by_byte.feed(bytes + i, 1, &byte_events);
    if (next_cut < cuts.size() && cuts[next_cut].at == i + 1) {
      const Cut& c = cuts[next_cut++];
      if (c.flush) flush_checked(by_byte, &byte_events);
      if (c.toggle_report) by_byte.expect_cursor_report(!by_byte.expecting_cursor_report());
    }
  }
  flush_checked(by_byte, &byte_events);

  if (whole_events != byte_events) fuzz_finding("the keys depend on how the bytes were cut");
  for (const KeyEvent& e : whole_events) {
    switch (e.kind) {
      case KeyEvent::Kind::BYTES:
        if (e.bytes.empty()) fuzz_finding("an empty typed-bytes event");
        break;
      case KeyEvent::Kind::KEY:
        if (static_cast<int>(e.key) >= PC_KEY_COUNT) fuzz_finding("a key outside the keyboard");
        break;
      case KeyEvent::Kind::CURSOR_REPORT:
        if (e.row < 0 || e.col < 0 || e.row > 9999 || e.col > 9999) {
          fuzz_finding("a cursor report out of range");
        }
        break;
    }
  }
  return 0;
}
