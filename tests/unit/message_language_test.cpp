// The language of the messages: from the locale variables, in gettext's order, and every
// message made again when it changes.
#include <gtest/gtest.h>

#include <string>

#include "machine/messages/messages.h"
#include "machine/sjis.h"
#include "shell/console/console_layer.h"

namespace {

TEST(MessageLanguage, TheLocaleVariablesChooseInGettextsOrder) {
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
    const char* chosen;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "ja"},
      {nullptr, nullptr, "en_US.UTF-8", nullptr, "en"},
      {nullptr, nullptr, "en_GB", nullptr, "en"},
      {nullptr, nullptr, "en", nullptr, "en"},
      {nullptr, nullptr, "en_US.ISO-8859-1@euro", nullptr, "en"},
      {nullptr, nullptr, "C.UTF-8", nullptr, "ja"},
      {nullptr, nullptr, "C", nullptr, "ja"},
      {nullptr, nullptr, "POSIX", nullptr, "ja"},
      {nullptr, nullptr, "ja_JP.UTF-8", nullptr, "ja"},
      {nullptr, nullptr, "ja_JP.SJIS", nullptr, "ja"},
      {nullptr, nullptr, "de_DE.UTF-8", nullptr, "ja"},  // no catalogue: the source
      {nullptr, nullptr, "eng", nullptr, "ja"},          // not "en"
      // LC_MESSAGES before LANG, LC_ALL before both.
      {nullptr, "en_US.UTF-8", "ja_JP.UTF-8", nullptr, "en"},
      {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", nullptr, "ja"},
      {nullptr, "C", "en_US.UTF-8", nullptr, "ja"},
      {"en_US.UTF-8", nullptr, "C.UTF-8", nullptr, "en"},
      {"C", "en_US.UTF-8", "en_US.UTF-8", nullptr, "ja"},
      {"ja_JP.UTF-8", "en_US.UTF-8", nullptr, nullptr, "ja"},
      // LANGUAGE's list comes first, unless the locale is C.
      {nullptr, nullptr, "ja_JP.UTF-8", "en", "en"},
      {nullptr, nullptr, "de_DE.UTF-8", "de:en_GB:ja", "en"},
      {nullptr, nullptr, "en_US.UTF-8", "ja", "ja"},
      {nullptr, nullptr, "en_US.UTF-8", "fr:de", "en"},
      {nullptr, nullptr, "C.UTF-8", "en", "ja"},
      {nullptr, nullptr, nullptr, "en", "ja"},
  };
  for (const auto& c : cases) {
    LocaleVariables v;
    v.lc_all = c.lc_all;
    v.lc_messages = c.lc_messages;
    v.lang = c.lang;
    v.language = c.language;
    EXPECT_STREQ(message_language_code(message_language_for(v)), c.chosen)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-") << " " << (c.language ? c.language : "-");
  }
}

int english() {
  LocaleVariables v;
  v.lang = "en_US.UTF-8";
  return message_language_for(v);
}

class MessageLanguageTest : public ::testing::Test {
 protected:
  ~MessageLanguageTest() override { message_set_language(MESSAGE_SOURCE_LANGUAGE); }
};

// A call site keeps the text it made: a new choice of language must make it again.
TEST_F(MessageLanguageTest, EachMessageFollowsTheLanguageInForce) {
  auto quit_label = [] { return std::string(SJ("終 了")); };
  auto line_notice = [] { return HOST_FORMAT("回線%d: 接続が切れました (%s)", 2, "EIO"); };
  EXPECT_EQ(quit_label(), sjis_from_utf8("終 了"));
  EXPECT_EQ(line_notice(), "回線2: 接続が切れました (EIO)");
  message_set_language(english());
  EXPECT_EQ(quit_label(), "Quit ");
  EXPECT_EQ(line_notice(), "line 2: the connection was lost (EIO)");
  // The function-key table, filled from the messages at start-up, in English.
  build_function_key_table();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FunctionKeyTable + 1), KEY_LABEL_SIZE),
            "Quit ");
  message_set_language(MESSAGE_SOURCE_LANGUAGE);
  EXPECT_EQ(quit_label(), sjis_from_utf8("終 了"));
}

}  // namespace
