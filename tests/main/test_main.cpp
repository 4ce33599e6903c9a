#include <gtest/gtest.h>

#include <cstdlib>

#include "machine/machine.h"
#include "machine/messages/messages.h"

int main(int argc, char** argv) {
  // The program's default zone (JST) unless a test sets one.
  unsetenv("TZ");
  dos_reload_time_zone();
  // The program's own language, Japanese, whatever the locale of the shell: a test that looks
  // at another sets it and puts this one back.
  message_set_language(MESSAGE_SOURCE_LANGUAGE);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
