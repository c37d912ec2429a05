#include <gtest/gtest.h>

#include "support/test_watchdog.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  dh::InstallTestWatchdog();
  return RUN_ALL_TESTS();
}
