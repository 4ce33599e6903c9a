// The message catalogues against the source: every message the program and the host can show
// (each SJ, SJ_FORMAT, HOST_TEXT and HOST_FORMAT literal under src/) has an entry in every
// po/LL.po, and each entry keeps what the screen and printf need of it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/messages/messages.h"
#include "machine/sjis.h"
#include "po_reader.h"

namespace {

constexpr int CONSOLE_COLUMNS = 80;

struct SourceMessage {
  std::string text;  // the literal's bytes, adjacent literals joined
  bool format;       // SJ_FORMAT or HOST_FORMAT: its conversions are printf's
  std::string where;
};

// ---- the source's messages, read as the compiler reads them ----

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A string literal starting at text[i] (the quote): its bytes, escapes undone; i moves past it.
std::string take_literal(const std::string& text, size_t* i) {
  std::string out;
  size_t p = *i + 1;
  while (p < text.size() && text[p] != '"') {
    if (text[p] != '\\') {
      out.push_back(text[p++]);
      continue;
    }
    char e = text[++p];
    ++p;
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        int v = 0;
        while (p < text.size() && std::isxdigit(static_cast<unsigned char>(text[p]))) {
          v = v * 16 + (std::isdigit(static_cast<unsigned char>(text[p]))
                            ? text[p] - '0'
                            : (std::tolower(static_cast<unsigned char>(text[p])) - 'a' + 10));
          ++p;
        }
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int k = 0; k < 2 && p < text.size() && text[p] >= '0' && text[p] <= '7'; ++k) {
            v = v * 8 + (text[p++] - '0');
          }
          out.push_back(static_cast<char>(v));
        } else {
          out.push_back(e);  // \\ \" \' \?
        }
    }
  }
  *i = p + 1;
  return out;
}

// The messages of one source text: comments, character literals and other strings skipped.
std::vector<SourceMessage> messages_in(const std::string& text, const std::string& file) {
  std::vector<SourceMessage> found;
  std::string last_identifier;  // with nothing but blanks after it
  int line = 1;
  size_t i = 0;
  auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') ++line;
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) break;
      line += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
      i = end + 2;
      continue;
    }
    if (c == '\'') {
      size_t p = i + 1;
      while (p < text.size() && text[p] != '\'') p += text[p] == '\\' ? 2 : 1;
      i = p + 1;
      last_identifier.clear();
      continue;
    }
    if (is_identifier_char(c)) {
      size_t start = i;
      while (i < text.size() && is_identifier_char(text[i])) ++i;
      last_identifier = text.substr(start, i - start);
      continue;
    }
    bool message_call = last_identifier == "SJ" || last_identifier == "SJ_FORMAT" ||
                        last_identifier == "HOST_TEXT" || last_identifier == "HOST_FORMAT";
    if (c == '(' && message_call) {
      size_t p = i + 1;
      std::string joined;
      bool any = false;
      int at = line;
      for (;;) {
        while (p < text.size() && blank(text[p])) {
          if (text[p] == '\n') ++line;
          ++p;
        }
        if (p >= text.size() || text[p] != '"') break;
        joined += take_literal(text, &p);
        any = true;
      }
      // Without a literal it is the macro's own definition, or a call with a variable.
      if (any) {
        bool format = last_identifier == "SJ_FORMAT" || last_identifier == "HOST_FORMAT";
        found.push_back({joined, format, file + ":" + std::to_string(at)});
      }
      last_identifier.clear();
      i = p;
      continue;
    }
    if (c == '"') {
      take_literal(text, &i);
      last_identifier.clear();
      continue;
    }
    if (!blank(c)) last_identifier.clear();
    ++i;
  }
  return found;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The files below `dir` whose names end in one of `endings`.
void collect_files(const std::string& dir, const std::vector<std::string>& endings,
                   std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collect_files(path, endings, out);
      continue;
    }
    for (const std::string& ending : endings) {
      if (ends_with(name, ending)) out->push_back(path);
    }
  }
  closedir(d);
}

// Every message of src/, once each (a text used as a format anywhere counts as a format).
const std::map<std::string, SourceMessage>& source_messages() {
  static std::map<std::string, SourceMessage> all = [] {
    std::map<std::string, SourceMessage> messages;
    std::vector<std::string> files;
    collect_files(std::string(KORIMENA_SOURCE_DIR) + "/src", {".cpp", ".h"}, &files);
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::string shown = path.substr(std::string(KORIMENA_SOURCE_DIR).size() + 1);
      for (const SourceMessage& m : messages_in(text.str(), shown)) {
        auto [it, added] = messages.emplace(m.text, m);
        if (!added && m.format) it->second.format = true;
      }
    }
    return messages;
  }();
  return all;
}

struct Catalogue {
  std::string path;
  std::string code;
  PoFile po;
};

const std::vector<Catalogue>& catalogues() {
  static std::vector<Catalogue> all = [] {
    std::vector<Catalogue> found;
    std::string dir = std::string(KORIMENA_SOURCE_DIR) + "/po";
    std::vector<std::string> files;
    collect_files(dir, {".po"}, &files);
    for (const std::string& path : files) {
      Catalogue c;
      c.path = path;
      std::string name = path.substr(path.find_last_of('/') + 1);
      c.code = name.substr(0, name.size() - 3);
      read_po_file(path, &c.po);
      found.push_back(std::move(c));
    }
    std::sort(found.begin(), found.end(),
              [](const Catalogue& a, const Catalogue& b) { return a.code < b.code; });
    return found;
  }();
  return all;
}

// A text as a .po file writes it, for the messages a failure names.
std::string po_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
      out += octal;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// "msgid TEXT" as gettext writes it: a text of several lines one string a line.
std::string po_block(const std::string& keyword, const std::string& text) {
  size_t newline = text.find('\n');
  if (newline == std::string::npos || newline + 1 == text.size()) {
    return keyword + " " + po_quoted(text) + "\n";
  }
  std::string out = keyword + " \"\"\n";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out += po_quoted(text.substr(start, end - start)) + "\n";
    start = end;
  }
  return out;
}

// ---- printf's conversions, as msgfmt --check-format compares them ----

// The arguments a format takes, in order, by kind ("int", "long", "string", ...); false when
// it is no valid format.
bool conversions_of(const std::string& format, std::vector<std::string>* kinds) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i >= format.size()) return false;
    if (format[i] == '%') continue;
    while (i < format.size() && std::strchr("-+ #0'", format[i]) != nullptr) ++i;
    auto number_or_star = [&]() {
      if (i < format.size() && format[i] == '*') {
        kinds->push_back("int");
        ++i;
      }
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
    };
    number_or_star();
    if (i < format.size() && format[i] == '.') {
      ++i;
      number_or_star();
    }
    std::string length;
    while (i < format.size() && std::strchr("hlLqjzt", format[i]) != nullptr) length += format[i++];
    if (i >= format.size()) return false;
    char c = format[i];
    std::string kind;
    if (std::strchr("di", c) != nullptr) {
      kind = "signed";
    } else if (std::strchr("ouxX", c) != nullptr) {
      kind = "unsigned";
    } else if (std::strchr("eEfFgGaA", c) != nullptr) {
      kind = "double";
    } else if (c == 'c') {
      kind = "char";
    } else if (c == 's') {
      kind = "string";
    } else if (c == 'p') {
      kind = "pointer";
    } else {
      return false;
    }
    kinds->push_back(length + kind);
  }
  return true;
}

// "" when the translation takes the same arguments as the source, else what differs.
std::string conversion_mismatch(const std::string& source, const std::string& translation) {
  std::vector<std::string> wanted, given;
  if (!conversions_of(source, &wanted)) return "the source is no valid format";
  if (!conversions_of(translation, &given)) return "the translation is no valid format";
  if (wanted == given) return "";
  auto list = [](const std::vector<std::string>& kinds) {
    std::string out;
    for (const std::string& k : kinds) out += (out.empty() ? "" : ", ") + k;
    return "(" + out + ")";
  };
  return "the source takes " + list(wanted) + ", the translation " + list(given);
}

// Columns on the PC-98 console: one a Shift-JIS byte (a full-width character is two).
size_t columns_of(const std::string& utf8) {
  return sjis_from_utf8(utf8.c_str()).size();
}

// The text of a format with its conversions taken out (their width is the arguments').
std::string without_conversions(const std::string& format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    while (i + 1 < format.size() && std::strchr("diouxXeEfFgGaAcsp", format[i + 1]) == nullptr) ++i;
    ++i;
  }
  return out;
}

size_t leading_newlines(const std::string& s) {
  size_t n = 0;
  while (n < s.size() && s[n] == '\n') ++n;
  return n;
}

size_t trailing_newlines(const std::string& s) {
  size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\n') ++n;
  return n;
}

// "#. field: 5": the columns the text must fill exactly, or -1.
int field_of(const PoEntry& e) {
  for (const std::string& note : e.notes) {
    if (note.compare(0, 6, "field:") == 0) return std::atoi(note.c_str() + 6);
  }
  return -1;
}

// What looks like a fixed field in the source: a short label, or a text padded with blanks.
bool looks_like_field(const std::string& source) {
  if (source.find('\n') != std::string::npos || source.find('%') != std::string::npos) return false;
  std::string sjis = sjis_from_utf8(source.c_str());
  return sjis.size() <= 5 || (sjis.size() >= 3 && sjis.compare(sjis.size() - 3, 3, "   ") == 0);
}

const PoEntry* entry_for(const Catalogue& c, const std::string& source) {
  for (const PoEntry& e : c.po.entries) {
    if (!e.is_header() && e.msgid == source) return &e;
  }
  return nullptr;
}

bool translated(const PoEntry* e) {
  return e != nullptr && !e->msgstr.empty() && !e->has_flag("fuzzy");
}

TEST(MessageCatalogue, TheSourceHasMessagesAndThereIsACatalogue) {
  // Guards the tests below against passing on nothing: a scanner that finds no message, a
  // catalogue that is not there.
  EXPECT_GT(source_messages().size(), 50u);
  ASSERT_FALSE(catalogues().empty());
  for (const Catalogue& c : catalogues()) {
    EXPECT_TRUE(c.po.errors.empty()) << c.path << ": " << c.po.errors.front();
  }
}

TEST(MessageCatalogue, EveryMessageHasATranslationInEveryCatalogue) {
  for (const Catalogue& c : catalogues()) {
    std::string missing;
    int count = 0;
    for (const auto& [text, m] : source_messages()) {
      if (translated(entry_for(c, text))) continue;
      ++count;
      missing += "\n#: " + m.where + "\n" + (m.format ? "#, c-format\n" : "") +
                 po_block("msgid", text) + "msgstr \"\"\n";
    }
    EXPECT_EQ(count, 0) << c.path << ": " << count << " messages to translate:\n" << missing;
  }
}

TEST(MessageCatalogue, EveryEntryIsAMessageOfTheSource) {
  for (const Catalogue& c : catalogues()) {
    for (const PoEntry& e : c.po.entries) {
      if (e.is_header()) continue;
      EXPECT_TRUE(source_messages().count(e.msgid))
          << c.path << ":" << e.line << ": no message of the source is " << po_quoted(e.msgid)
          << " (changed or gone: its entry goes)";
    }
  }
}

TEST(MessageCatalogue, TranslationsTakeTheArgumentsOfTheirSource) {
  for (const Catalogue& c : catalogues()) {
    for (const auto& [text, m] : source_messages()) {
      const PoEntry* e = entry_for(c, text);
      if (!translated(e) || !m.format) continue;
      // msgfmt checks only what is marked as a format.
      EXPECT_TRUE(e->has_flag("c-format")) << c.path << ":" << e->line << ": used as a format at "
                                           << m.where << ", so marked \"#, c-format\"";
      EXPECT_EQ(conversion_mismatch(e->msgid, e->msgstr), "") << c.path << ":" << e->line;
    }
  }
}

TEST(MessageCatalogue, TranslationsKeepTheLayoutAndFitTheirFields) {
  for (const Catalogue& c : catalogues()) {
    for (const PoEntry& e : c.po.entries) {
      if (e.is_header() || !translated(&e)) continue;
      std::string at = c.path + ":" + std::to_string(e.line) + ": ";
      EXPECT_EQ(leading_newlines(e.msgstr), leading_newlines(e.msgid)) << at << "leading newlines";
      EXPECT_EQ(trailing_newlines(e.msgstr), trailing_newlines(e.msgid))
          << at << "trailing newlines";
      int field = field_of(e);
      if (field >= 0) {
        EXPECT_EQ(columns_of(e.msgid), static_cast<size_t>(field)) << at << "the source's width";
        EXPECT_EQ(columns_of(e.msgstr), static_cast<size_t>(field))
            << at << po_quoted(e.msgstr) << " must fill its field of " << field << " columns";
      } else {
        EXPECT_FALSE(looks_like_field(e.msgid))
            << at << po_quoted(e.msgid) << " looks like a fixed field: say its width in a "
            << "\"#. field: N\" note";
      }
      // The source is shown as it is, to Japanese users.
      for (const std::string* text : {&e.msgid, &e.msgstr}) {
        std::stringstream lines(without_conversions(*text));
        std::string line;
        while (std::getline(lines, line)) {
          EXPECT_LE(columns_of(line), static_cast<size_t>(CONSOLE_COLUMNS))
              << at << po_quoted(line) << " is wider than the console";
        }
      }
    }
  }
}

TEST(MessageCatalogue, TranslationsAreTextTheConsoleCanShow) {
  for (const Catalogue& c : catalogues()) {
    for (const PoEntry& e : c.po.entries) {
      if (e.is_header() || !translated(&e)) continue;
      // A character without a Shift-JIS form would come out as "?".
      std::string sjis = sjis_from_utf8(e.msgstr.c_str());
      EXPECT_EQ(std::count(sjis.begin(), sjis.end(), '?'),
                std::count(e.msgstr.begin(), e.msgstr.end(), '?'))
          << c.path << ":" << e.line << ": " << po_quoted(e.msgstr);
    }
  }
}

TEST(MessageCatalogue, TheProgramCarriesEachCatalogueAsWritten) {
  for (const Catalogue& c : catalogues()) {
    int language = -1;
    for (int i = 1; i < message_language_count(); ++i) {
      if (c.code == message_language_code(i)) language = i;
    }
    ASSERT_GE(language, 1) << c.code << " is not compiled in";
    for (const PoEntry& e : c.po.entries) {
      if (e.is_header()) continue;
      std::string expected = translated(&e) ? e.msgstr : e.msgid;
      EXPECT_EQ(message_text_in(language, e.msgid.c_str()), expected) << c.path << ":" << e.line;
    }
  }
  // The source language is the source.
  EXPECT_STREQ(message_text_in(MESSAGE_SOURCE_LANGUAGE, "終 了"), "終 了");
}

TEST(MessageCatalogue, MsgfmtAcceptsEveryCatalogue) {
  if (std::system("command -v msgfmt >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "msgfmt (Debian: gettext) is not installed";
  }
  for (const Catalogue& c : catalogues()) {
    std::string command = "msgfmt --check-format --check-header -o /dev/null '" + c.path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// The checks above are only as good as their readers: each must see what the compiler and
// printf see.
TEST(MessageCatalogue, TheReadersSeeWhatTheCompilerAndPrintfSee) {
  const std::string source = R"src(
    // SJ("in a comment") is no message
    /* nor HOST_TEXT("this") */
    con_print(SJ("一行目\n"
                 "二行目 \"引用\" \\ \x41"));
    char c = '"'; con_print(SJ  ( "after a quote char" ));
    printf("%s", "SJ(not a call)");
    #define SJ(utf8_literal) whatever
    con_printf(SJ_FORMAT("%d 件", n));
    notice(HOST_FORMAT("回線%d: %s", line, why).c_str());
    MY_SJ("not ours");
  )src";
  std::vector<SourceMessage> found = messages_in(source, "x.cpp");
  std::vector<std::string> texts;
  for (const SourceMessage& m : found) texts.push_back((m.format ? "F " : "T ") + m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"T 一行目\n二行目 \"引用\" \\ A",
                                             "T after a quote char", "F %d 件", "F 回線%d: %s"}));
  EXPECT_EQ(found[0].where, "x.cpp:4");

  const struct {
    const char* source;
    const char* translation;
    bool same;
  } formats[] = {
      {"%s 完了 %lu", "%s done %lu", true},
      {"%s 完了 %lu", "%lu done %s", false},  // swapped
      {"%d 件", "%ld more", false},           // another length
      {"%d 件", "more", false},               // one gone
      {"100%% %s", "100%% %s", true},         // a literal percent
      {"%5.2f %-10s %x", "%f %s %u", true},   // flags and widths are free
      {"%*d", "%d", false},                   // a width taken from the arguments
      {"%s", "%s %", false},                  // no valid format
  };
  for (const auto& f : formats) {
    EXPECT_EQ(conversion_mismatch(f.source, f.translation).empty(), f.same) << f.translation;
  }
}

}  // namespace
