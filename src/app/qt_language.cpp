#include "app/qt_language.h"

#include <QApplication>
#include <QLibraryInfo>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace dh {
namespace {

// What the message handler knows while Qt starts; a plain function pointer carries no state.
struct Starting {
  std::mutex mutex;
  std::string unanswered;
  int status = 1;
  std::vector<std::string> held;
};
Starting& StartingNow() {
  static Starting starting;
  return starting;
}

// Qt says why its platform failed in a few warnings and then aborts from a fatal message: the
// warnings wait, and the fatal one ends the program in its own words.
void HoldWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Starting& starting = StartingNow();
  std::lock_guard<std::mutex> lock(starting.mutex);
  if (type == QtFatalMsg) {
    if (!starting.unanswered.empty()) std::fprintf(stderr, "%s\n", starting.unanswered.c_str());
    std::fflush(stderr);
    std::_Exit(starting.status);
  }
  starting.held.push_back(qFormatLogMessage(type, context, message).toStdString());
}

}  // namespace

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

std::string NoDisplayMessage() {
  return "domain-hunter: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
         "unset); run a command instead, e.g. domain-hunter check names.txt "
         "(domain-hunter --help lists them)";
}

std::string UnansweredDisplayMessage() {
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  return "domain-hunter: no display answers to open the window on (" + named +
         "); run a command instead, e.g. domain-hunter check names.txt "
         "(domain-hunter --help lists them)";
}

bool LoadQtTranslations(const QLocale& locale, QTranslator& translator) {
  // Qt's texts are English already: an English or C locale needs no file, and a stray
  // qtbase.qm without a language must not be taken for one.
  if (locale.language() == QLocale::C || locale.language() == QLocale::English) return false;
  return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QtStart::QtStart(int& argc, char** argv, const std::string& unanswered, int status) {
  Starting& starting = StartingNow();
  {
    std::lock_guard<std::mutex> lock(starting.mutex);
    starting.unanswered = unanswered;
    starting.status = status;
    starting.held.clear();
  }
  const QtMessageHandler before = qInstallMessageHandler(HoldWhileStarting);
  application_ = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(before);
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> lock(starting.mutex);
    held.swap(starting.held);
  }
  for (const std::string& line : held) std::fprintf(stderr, "%s\n", line.c_str());
  if (LoadQtTranslations(QLocale::system(), translator_))
    QApplication::installTranslator(&translator_);
}

QtStart::~QtStart() {
  QApplication::removeTranslator(&translator_);
}

}  // namespace dh
