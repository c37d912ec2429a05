#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

#include "support/test_watchdog.h"

int main(int argc, char** argv) {
  // Widget tests need no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  dh::InstallTestWatchdog();
  return RUN_ALL_TESTS();
}
