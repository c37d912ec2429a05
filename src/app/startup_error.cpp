#include "app/startup_error.h"

#include <QMessageBox>
#include <QString>

namespace dh {

void ShowStartupError(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("domain-hunter"),
                  QString::fromStdString(message), QMessageBox::Ok);
  box.exec();
}

}  // namespace dh
