// Loaded into the program ahead of it (LD_PRELOAD) by the start-up tests: it stands in for the
// user. It reads each message box that comes up, with its buttons, and closes it; with
// DH_OPEN_SAVE_DIALOG set it presses the first 导出 once the window is up, reads the save dialog
// it opens, cancels it and closes the window. What it read goes to the file named by
// DH_BOX_TEXT_FILE, a line each.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

namespace {

void Say(const QString& line) {
  QFile file(QString::fromLocal8Bit(std::getenv("DH_BOX_TEXT_FILE")));
  if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write((line + "\n").toUtf8());
}

void ReadBox(QMessageBox& box) {
  Say(box.text() + (box.isModal() ? "" : " (not modal)"));
  QStringList buttons;
  for (QAbstractButton* button : box.buttons()) buttons << button->text();
  Say("buttons: " + buttons.join('|'));
  box.accept();
}

void ReadSaveDialog(QFileDialog& dialog) {
  Say("title: " + dialog.windowTitle());
  Say("save: " + dialog.labelText(QFileDialog::Accept));
  Say("cancel: " + dialog.labelText(QFileDialog::Reject));
  Say("file name: " + dialog.labelText(QFileDialog::FileName));
  dialog.reject();
  // After the dialog's own loop has ended: closing the window ends the program.
  QTimer::singleShot(0, [] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible()) window->close();
  });
}

bool PressExport() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("导出")) {
        // Queued: the click runs the dialog's own loop, which must not be inside this timer.
        QTimer::singleShot(0, button, &QPushButton::click);
        return true;
      }
    }
  }
  return false;
}

void ReadTheBoxes() {
  auto* look = new QTimer(QCoreApplication::instance());
  static bool pressed = std::getenv("DH_OPEN_SAVE_DIALOG") == nullptr;
  QObject::connect(look, &QTimer::timeout, [] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      ReadBox(*box);
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      ReadSaveDialog(*dialog);
    } else if (!modal && !pressed) {
      pressed = PressExport();
    }
  });
  look->start(10);
}

// Before main: the routine runs inside the application's constructor, whoever makes it.
[[gnu::constructor]] void Register() {
  qAddPreRoutine(ReadTheBoxes);
}

}  // namespace
