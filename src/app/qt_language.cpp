#include "app/qt_language.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>

namespace dh {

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

bool LoadQtTranslations(const QLocale& locale, QTranslator& translator) {
  // Qt's texts are English already: an English or C locale needs no file, and a stray
  // qtbase.qm without a language must not be taken for one.
  if (locale.language() == QLocale::C || locale.language() == QLocale::English) return false;
  return translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace dh
