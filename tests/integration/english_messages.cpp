// The host wires' texts are checked here in English, which the catalogue gives them and the
// tests read alongside the code; the unit tests see the program's own Japanese.
#include <gtest/gtest.h>

#include "machine/messages/messages.h"

namespace {

class EnglishMessages : public ::testing::Environment {
 public:
  void SetUp() override {
    LocaleVariables english;
    english.lang = "en_US.UTF-8";
    message_set_language(message_language_for(english));
  }
};

const ::testing::Environment* const g_english =
    ::testing::AddGlobalTestEnvironment(new EnglishMessages);

}  // namespace
