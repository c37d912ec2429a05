#pragma once
// What the window needs of the desktop before it opens: a display to open on, and Qt's own
// texts (the save dialog's, the message boxes') in the user's language.

#include <QLocale>
#include <QTranslator>
#include <memory>
#include <string>

class QApplication;

namespace dh {

// Whether a window can be opened at all: a display is named by DISPLAY or WAYLAND_DISPLAY, or a
// Qt platform by QT_QPA_PLATFORM. Reads the environment only, so it is safe before Qt starts.
bool HaveDisplay();

// The one line said instead of opening the window when there is no display.
std::string NoDisplayMessage();
// The one line said when a display is named but nothing answers there (a stale ssh forwarding).
std::string UnansweredDisplayMessage();

// Loads Qt's translations of its own texts for `locale` from the folder Qt was installed with;
// false when there are none for it (as for "C" or English), `translator` then left empty.
bool LoadQtTranslations(const QLocale& locale, QTranslator& translator);

// The QApplication of the window, or of a start-up box alone, with Qt's own texts in the user's
// language installed before anything is shown. When the display named does not answer, Qt's
// complaints are held back and the process ends at once with `status`, after `unanswered` (one
// line, unless empty) on standard error; Qt would abort instead.
class QtStart {
 public:
  // `argc` must outlive this, as for QApplication.
  QtStart(int& argc, char** argv, const std::string& unanswered, int status);
  ~QtStart();
  QtStart(const QtStart&) = delete;
  QtStart& operator=(const QtStart&) = delete;

  QApplication& application() { return *application_; }

 private:
  std::unique_ptr<QApplication> application_;
  QTranslator translator_;
};

}  // namespace dh
