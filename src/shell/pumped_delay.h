#pragma once

#include <cstdint>

#include "shell/toolkit.h"

namespace dh {

enum class DelayUnit { Millisecond = 0, Second = 1, Minute = 2, Hour = 3 };

// Waits `duration` units. On the interface thread the window keeps handling events meanwhile
// (handlers run inside the wait); elsewhere it is a plain sleep. Returns true once the time passed.
bool PumpedDelay(Toolkit& toolkit, std::int64_t duration, DelayUnit unit = DelayUnit::Millisecond);

}  // namespace dh
