#pragma once

#include "shell/toolkit.h"

namespace dh {

// Repaints `panel` from scratch as a bar of current/total in `colour`, with the counts and the
// percentage written on it, as one step on the window. Callers pass current >= 1.
void DrawProgressBar(Toolkit& toolkit, Control panel, int total, int current, Colour colour);

}  // namespace dh
