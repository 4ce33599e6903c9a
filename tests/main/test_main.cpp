#include <gtest/gtest.h>

#include <cstdlib>

#include "machine/machine.h"

int main(int argc, char** argv) {
  // The program's default zone (JST) unless a test sets one.
  unsetenv("TZ");
  dos_reload_time_zone();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
