// The message catalogues compiled into the program from po/LANG.po (tools/po_compile): for
// each language its code and its entries, sorted by their source text as strcmp orders it.
#pragma once

#include <cstddef>

struct MessageEntry {
  const char* source;  // the Japanese text, UTF-8
  const char* text;    // the translation, UTF-8
};

struct MessageCatalogue {
  const char* code;  // "en", or "pt_BR"
  const MessageEntry* entries;
  size_t count;
};

extern const MessageCatalogue MESSAGE_CATALOGUES[];
extern const int MESSAGE_CATALOGUE_COUNT;
