#include "machine/sjis.h"

#include <cstdint>
#include <cstring>
#include <deque>

#include "machine/messages/messages.h"
#include "machine/pc98/sjis_table.h"

std::string sjis_from_utf8(const char* utf8) {
  const SjisTable& table = SjisTable::get();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
  const uint8_t* end = p + std::strlen(utf8);
  std::string out;
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    // One character: the lead byte and the continuation bytes after it.
    const uint8_t* next = p + 1;
    while (next < end && (*next & 0xC0) == 0x80) ++next;
    int32_t cp = utf8_decode(p, static_cast<size_t>(next - p));
    uint8_t sjis[2];
    int k = cp < 0 ? 0 : table.sjis_of(static_cast<uint32_t>(cp), sjis);
    if (k == 0) {
      out.push_back('?');
    } else {
      out.append(reinterpret_cast<const char*>(sjis), static_cast<size_t>(k));
    }
    p = next;
  }
  return out;
}

const char* message_sjis(MessageSlot* slot, const char* utf8_source) {
  unsigned generation = message_language_generation();
  if (slot->text == nullptr || slot->generation != generation) {
    // Kept for the whole run, past the end of main: a message may be printed on the way out.
    static auto* texts = new std::deque<std::string>;
    texts->push_back(sjis_from_utf8(message_text(utf8_source)));
    slot->text = texts->back().c_str();
    slot->generation = generation;
  }
  return slot->text;
}
