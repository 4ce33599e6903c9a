#include "po_reader.h"

#include <fstream>
#include <sstream>

namespace {

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One C string literal at the start of `text` ("..." and nothing after it but blanks), with
// its escapes undone; false when it is none.
bool take_literal(const std::string& text, std::string* out) {
  if (text.size() < 2 || text[0] != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return false;  // two literals on one line, or a stray quote
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i + 1 > text.size() - 1) return false;
    char e = text[i];
    switch (e) {
      case 'n':
        out->push_back('\n');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 'a':
        out->push_back('\a');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case '\\':
      case '"':
      case '\'':
      case '?':
        out->push_back(e);
        break;
      case 'x': {
        int value = 0, digits = 0;
        while (i + 1 < text.size() - 1 && hex_digit(text[i + 1]) >= 0) {
          value = value * 16 + hex_digit(text[++i]);
          ++digits;
        }
        if (digits == 0 || value > 0xFF) return false;
        out->push_back(static_cast<char>(value));
        break;
      }
      default:
        if (e < '0' || e > '7') return false;
        int value = e - '0';
        for (int k = 0;
             k < 2 && i + 1 < text.size() - 1 && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k) {
          value = value * 8 + (text[++i] - '0');
        }
        if (value > 0xFF) return false;
        out->push_back(static_cast<char>(value));
    }
  }
  return true;
}

std::vector<std::string> split_flags(const std::string& text) {
  std::vector<std::string> flags;
  std::stringstream in(text);
  std::string flag;
  while (std::getline(in, flag, ',')) {
    flag = trimmed(flag);
    if (!flag.empty()) flags.push_back(flag);
  }
  return flags;
}

}  // namespace

bool PoEntry::has_flag(const std::string& flag) const {
  for (const std::string& f : flags) {
    if (f == flag) return true;
  }
  return false;
}

void read_po_text(const std::string& text, PoFile* out) {
  enum class Part { NONE, MSGID, MSGSTR };
  Part part = Part::NONE;
  PoEntry entry;
  bool have_msgid = false, have_msgstr = false;
  auto error = [&](int line, const std::string& what) {
    out->errors.push_back(std::to_string(line) + ": " + what);
  };
  auto finish = [&]() {
    if (have_msgid && have_msgstr) out->entries.push_back(entry);
    entry = PoEntry{};
    have_msgid = have_msgstr = false;
    part = Part::NONE;
  };
  std::stringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    std::string line = trimmed(raw);
    if (line.empty()) {
      if (have_msgid && !have_msgstr) error(number, "msgid without msgstr");
      finish();
      continue;
    }
    if (line[0] == '#') {
      // A comment after the msgstr belongs to the next entry.
      if (have_msgstr) finish();
      if (line.compare(0, 2, "#~") == 0) continue;
      if (line.compare(0, 2, "#,") == 0) {
        for (const std::string& f : split_flags(line.substr(2))) entry.flags.push_back(f);
      } else if (line.compare(0, 2, "#.") == 0) {
        entry.notes.push_back(trimmed(line.substr(2)));
      }
      continue;
    }
    std::string literal;
    if (line[0] == '"') {
      if (part == Part::NONE || !take_literal(line, &literal)) {
        error(number, "a string where none belongs");
        continue;
      }
      (part == Part::MSGID ? entry.msgid : entry.msgstr) += literal;
      continue;
    }
    size_t blank = line.find_first_of(" \t");
    std::string keyword = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : trimmed(line.substr(blank));
    if (keyword == "msgid") {
      if (have_msgstr) finish();
      if (have_msgid) error(number, "a second msgid");
      if (!take_literal(rest, &literal)) error(number, "msgid without its string");
      entry.msgid = literal;
      entry.line = number;
      have_msgid = true;
      part = Part::MSGID;
    } else if (keyword == "msgstr") {
      if (!have_msgid || have_msgstr) {
        error(number, "msgstr without its msgid");
        continue;
      }
      if (!take_literal(rest, &literal)) error(number, "msgstr without its string");
      entry.msgstr = literal;
      have_msgstr = true;
      part = Part::MSGSTR;
    } else {
      error(number, "not taken: " + keyword + " (plural forms and contexts are not used)");
      part = Part::NONE;
    }
  }
  if (have_msgid && !have_msgstr) error(number, "msgid without msgstr");
  finish();
}

bool read_po_file(const std::string& path, PoFile* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  read_po_text(text.str(), out);
  return true;
}
