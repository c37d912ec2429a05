// Loaded into the program ahead of it (LD_PRELOAD) by the start-up error test: it stands in for
// the user, reading the message box that comes up and closing it. What the box said goes to the
// file named by DH_BOX_TEXT_FILE.

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>

namespace {

void ReadTheBoxes() {
  auto* look = new QTimer(QCoreApplication::instance());
  QObject::connect(look, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    QFile file(QString::fromLocal8Bit(std::getenv("DH_BOX_TEXT_FILE")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
      file.write((box->text() + (box->isModal() ? "\n" : " (not modal)\n")).toUtf8());
    box->accept();
  });
  look->start(10);
}

// Before main: the routine runs inside the application's constructor, whoever makes it.
[[gnu::constructor]] void Register() {
  qAddPreRoutine(ReadTheBoxes);
}

}  // namespace
