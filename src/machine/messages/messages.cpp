#include "machine/messages/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/messages/catalogue.h"

namespace {

int g_language = -1;
unsigned g_generation = 0;

const char* set_or_null(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? v : nullptr;
}

bool is_c_locale(const char* locale) {
  return std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0 ||
         std::strncmp(locale, "C.", 2) == 0;
}

// "en_US.UTF-8@euro": the language "en" and "en_US".
void parse_locale(const std::string& name, std::string* language, std::string* territory) {
  size_t end = name.find_first_of(".@");
  std::string base = name.substr(0, end);
  size_t underscore = base.find('_');
  *language = base.substr(0, underscore);
  *territory = base;
}

// Japanese (0), a catalogue's language (1 ...), or -1 when the name asks for neither.
int language_named(const std::string& name) {
  std::string language, territory;
  parse_locale(name, &language, &territory);
  if (language == "ja") return MESSAGE_SOURCE_LANGUAGE;
  for (const std::string& wanted : {territory, language}) {
    for (int i = 0; i < MESSAGE_CATALOGUE_COUNT; ++i) {
      if (wanted == MESSAGE_CATALOGUES[i].code) return i + 1;
    }
  }
  return -1;
}

const MessageCatalogue* catalogue_of(int language) {
  if (language <= MESSAGE_SOURCE_LANGUAGE || language > MESSAGE_CATALOGUE_COUNT) return nullptr;
  return &MESSAGE_CATALOGUES[language - 1];
}

}  // namespace

LocaleVariables LocaleVariables::from_environment() {
  LocaleVariables v;
  v.lc_all = set_or_null("LC_ALL");
  v.lc_messages = set_or_null("LC_MESSAGES");
  v.lang = set_or_null("LANG");
  v.language = set_or_null("LANGUAGE");
  return v;
}

int message_language_for(const LocaleVariables& v) {
  const char* locale = v.lc_all ? v.lc_all : v.lc_messages ? v.lc_messages : v.lang;
  if (locale == nullptr || is_c_locale(locale)) return MESSAGE_SOURCE_LANGUAGE;
  if (v.language != nullptr) {
    std::string list = v.language;
    size_t start = 0;
    while (start <= list.size()) {
      size_t colon = list.find(':', start);
      std::string entry = list.substr(start, colon - start);
      int found = entry.empty() ? -1 : language_named(entry);
      if (found >= 0) return found;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  int found = language_named(locale);
  return found >= 0 ? found : MESSAGE_SOURCE_LANGUAGE;
}

int message_language() {
  if (g_language < 0)
    message_set_language(message_language_for(LocaleVariables::from_environment()));
  return g_language;
}

void message_set_language(int language) {
  g_language = language >= 0 && language <= MESSAGE_CATALOGUE_COUNT ? language : 0;
  ++g_generation;
}

unsigned message_language_generation() {
  message_language();
  return g_generation;
}

int message_language_count() {
  return MESSAGE_CATALOGUE_COUNT + 1;
}

const char* message_language_code(int language) {
  const MessageCatalogue* c = catalogue_of(language);
  return c != nullptr ? c->code : "ja";
}

const char* message_text_in(int language, const char* source) {
  const MessageCatalogue* c = catalogue_of(language);
  if (c == nullptr) return source;
  size_t low = 0, high = c->count;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    int order = std::strcmp(c->entries[mid].source, source);
    if (order == 0) return c->entries[mid].text;
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return source;
}

const char* message_text(const char* source) {
  return message_text_in(message_language(), source);
}

std::string message_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    out.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}
