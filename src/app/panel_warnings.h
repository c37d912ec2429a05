#pragma once
// Warnings the window has before any job runs (a proxy file others may read), where the user
// looks: over 画板1, wrapped to its width and growing upwards as far as they need, every one of
// them, until a job starts and draws there or the user clicks them away.

#include <string>
#include <vector>

class QLabel;

namespace dh {

class MainWindow;

// Shows `warnings` (UTF-8, one paragraph each) over 画板1; nullptr when there are none. The
// window owns what is returned.
QLabel* ShowPanelWarnings(MainWindow& window, const std::vector<std::string>& warnings);

}  // namespace dh
