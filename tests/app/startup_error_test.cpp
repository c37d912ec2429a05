// The message box that shows a fault found before the window opens.

#include "app/startup_error.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace dh {
namespace {

TEST(StartupError, TheMessageIsShownInABoxUntilTheUserClosesIt) {
  const std::string message =
      "domain-hunter: /home/me/.config/domain-hunter/domain-hunter.ini:3: retries: must be a "
      "whole number from 0 to 10";
  QString shown;
  bool modal = false;
  // Stands in for the user: reads the box that is up and closes it.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      modal = box->isModal();
      box->accept();
    }
  });
  ShowStartupError(message);
  EXPECT_EQ(shown.toStdString(), message);
  EXPECT_TRUE(modal);
}

}  // namespace
}  // namespace dh
