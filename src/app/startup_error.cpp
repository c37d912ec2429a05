#include "app/startup_error.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace dh {

void ShowStartupError(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("domain-hunter"),
                  QString::fromStdString(message), QMessageBox::Ok);
  box.exec();
}

void ShowStartupErrorAlone(int argc, char** argv, const std::string& message) {
  QApplication application(argc, argv);
  ShowStartupError(message);
}

}  // namespace dh
