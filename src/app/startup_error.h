#pragma once
// A fault found before the window opens, shown where a user started from a menu can see it.

#include <string>

namespace dh {

// Shows `message` (UTF-8) in a modal message box and returns once the user has closed it. Needs
// a QApplication.
void ShowStartupError(const std::string& message);

// The same for a program that has no QApplication yet: makes one for the box alone, with Qt's
// texts in the user's language. Where no display answers, the process ends at once with the
// status of a start-up error, as it would after the box.
void ShowStartupErrorAlone(int argc, char** argv, const std::string& message);
inline constexpr int kStartupErrorStatus = 2;

}  // namespace dh
