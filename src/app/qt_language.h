#pragma once
// What the window needs of the desktop before it opens: a display to open on, and Qt's own
// texts (the save dialog's, the message boxes') in the user's language.

#include <QLocale>
#include <string>

class QTranslator;

namespace dh {

// Whether a window can be opened at all: a display is named by DISPLAY or WAYLAND_DISPLAY, or a
// Qt platform by QT_QPA_PLATFORM. Reads the environment only, so it is safe before Qt starts.
bool HaveDisplay();

// The one line said instead of opening the window when there is no display.
std::string NoDisplayMessage();

// Loads Qt's translations of its own texts for `locale` from the folder Qt was installed with;
// false when there are none for it (as for "C" or English), `translator` then left empty.
bool LoadQtTranslations(const QLocale& locale, QTranslator& translator);

}  // namespace dh
