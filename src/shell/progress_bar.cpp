#include "shell/progress_bar.h"

#include <cmath>
#include <limits>
#include <string>

namespace dh {
namespace {

// Truncates toward zero; a count far above the total cannot overflow the drawing coordinates.
int TruncateToInt(double value) {
  const double truncated = std::trunc(value);
  if (truncated >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (truncated <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(truncated);
}

}  // namespace

void DrawProgressBar(Toolkit& toolkit, Control panel, int total, int current, Colour colour) {
  toolkit.RunAsOneStep([&](Toolkit& window) {
    window.ClearCanvas(panel);
    window.SetAutoRedraw(panel, true);
    window.SetBrushColour(panel, colour);
    const int width = window.ReadWidth(panel);
    const int height = window.ReadHeight(panel);
    std::string text = std::to_string(current) + " / " + std::to_string(total);
    if (total > 0) {
      const double fraction = static_cast<double>(current) / static_cast<double>(total);
      window.FillRectangle(panel, window.ReadPenWidth(panel), height,
                           TruncateToInt(fraction * width), TruncateToInt(height / 100.0));
      // In double, as the bar's users know it: 29 of 100 shows 28.
      const double percent = std::trunc(fraction * 100.0);
      text += "  " + std::to_string(static_cast<long long>(percent)) + "%";
    }
    // No total (a count of 0 or less asked for): an empty bar with the bare counts.
    window.WriteTextAt(panel, TruncateToInt(width / 2.0 - 40.0), 4, std::move(text));
  });
}

}  // namespace dh
