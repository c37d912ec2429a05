#include "app/startup_error.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "app/qt_language.h"

namespace dh {

void ShowStartupError(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("domain-hunter"),
                  QString::fromStdString(message), QMessageBox::Ok);
  box.exec();
}

void ShowStartupErrorAlone(int argc, char** argv, const std::string& message) {
  if (!HaveDisplay()) return;  // standard error has said it; Qt would abort
  // A display that does not answer is no display: standard error has said it all.
  const QtStart qt(argc, argv, "", kStartupErrorStatus);
  ShowStartupError(message);
}

}  // namespace dh
