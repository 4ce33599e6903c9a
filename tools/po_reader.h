// A reader of GNU gettext's .po files, as far as KORIMENA's catalogues use the format: one
// msgid and one msgstr an entry (no plural forms, no contexts), each a run of C string
// literals; "#," flags, "#." notes for the translator, other comments skipped, "#~" entries
// (obsolete) left out. Shared by the build's catalogue compiler and the catalogue's test.
#pragma once

#include <string>
#include <vector>

struct PoEntry {
  std::string msgid;               // the source text (Japanese, UTF-8), escapes undone
  std::string msgstr;              // the translation; empty when there is none yet
  std::vector<std::string> flags;  // "#, c-format, fuzzy": c-format, fuzzy
  std::vector<std::string> notes;  // "#. field: 5": "field: 5"
  int line = 0;                    // where its msgid stands

  bool has_flag(const std::string& flag) const;
  // The header entry (msgid "") carries the file's charset and language, no message.
  bool is_header() const { return msgid.empty(); }
};

struct PoFile {
  std::vector<PoEntry> entries;
  std::vector<std::string> errors;  // "LINE: what", for lines the reader could not take
};

// False when the file cannot be read; errors in it are listed in out->errors.
bool read_po_file(const std::string& path, PoFile* out);
void read_po_text(const std::string& text, PoFile* out);
