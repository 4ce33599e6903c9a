// The message catalogues compiled into the program: reads po/LANG.po files and writes one C++
// source with a table for each language, its entries sorted by their source text, for
// catalogue.h. Entries marked fuzzy, and those without a translation, are left out: the
// program shows their source text.
//   po_compile OUTPUT.cpp [LANG.po ...]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "po_reader.h"

namespace {

// A C++ string literal of any bytes: printable ASCII as it is, everything else in octal (an
// octal escape takes at most three digits, so no following character can run into it).
std::string literal_of(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out + "\"";
}

std::string language_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: po_compile OUTPUT.cpp [LANG.po ...]\n");
    return 2;
  }
  struct Language {
    std::string code;
    std::map<std::string, std::string> entries;  // sorted as strcmp compares
  };
  std::vector<Language> languages;
  bool failed = false;
  for (int i = 2; i < argc; ++i) {
    PoFile po;
    if (!read_po_file(argv[i], &po)) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    for (const std::string& e : po.errors) {
      std::fprintf(stderr, "%s:%s\n", argv[i], e.c_str());
      failed = true;
    }
    Language language{language_of(argv[i]), {}};
    for (const PoEntry& e : po.entries) {
      if (e.is_header() || e.msgstr.empty() || e.has_flag("fuzzy")) continue;
      if (!language.entries.emplace(e.msgid, e.msgstr).second) {
        std::fprintf(stderr, "%s:%d: a second entry for the same msgid\n", argv[i], e.line);
        failed = true;
      }
    }
    languages.push_back(std::move(language));
  }
  if (failed) return 1;
  std::string out;
  out += "// Made by tools/po_compile from po/*.po at build time.\n";
  out += "#include \"machine/messages/catalogue.h\"\n\nnamespace {\n";
  for (const Language& language : languages) {
    out += "\nconst MessageEntry ENTRIES_" + language.code + "[] = {\n";
    for (const auto& [id, text] : language.entries) {
      out += "    {" + literal_of(id) + ",\n     " + literal_of(text) + "},\n";
    }
    if (language.entries.empty()) out += "    {\"\", \"\"},\n";
    out += "};\n";
  }
  out += "\n}  // namespace\n\nconst MessageCatalogue MESSAGE_CATALOGUES[] = {\n";
  for (const Language& language : languages) {
    out += "    {\"" + language.code + "\", ENTRIES_" + language.code + ", " +
           std::to_string(language.entries.size()) + "},\n";
  }
  if (languages.empty()) out += "    {\"\", nullptr, 0},\n";
  out += "};\nconst int MESSAGE_CATALOGUE_COUNT = " + std::to_string(languages.size()) + ";\n";
  // Written only when it changed, so that a .po touched without a change rebuilds nothing.
  std::ifstream old(argv[1], std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (before == out) return 0;
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  return file ? 0 : 1;
}
