#include "shell/pumped_delay.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace dh {
namespace {

double MillisecondsPer(DelayUnit unit) {
  switch (unit) {
    case DelayUnit::Millisecond:
      return 1.0;
    case DelayUnit::Second:
      return 1000.0;
    case DelayUnit::Minute:
      return 60000.0;
    case DelayUnit::Hour:
      return 3600000.0;
  }
  return 1.0;
}

}  // namespace

bool PumpedDelay(Toolkit& toolkit, std::int64_t duration, DelayUnit unit) {
  const double due = static_cast<double>(duration) * MillisecondsPer(unit);
  if (!(due > 0.0)) return true;
  // Capped at about three years so clock arithmetic in nanoseconds cannot overflow.
  constexpr double kLongest = 1.0e11;
  const auto milliseconds = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::ceil(due < kLongest ? due : kLongest)));
  if (toolkit.IsInterfaceThread()) {
    // A handler that runs inside may hold the wait longer, never shorter.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
      toolkit.ProcessEventsFor(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
  } else {
    std::this_thread::sleep_for(milliseconds);
  }
  return true;
}

void Toolkit::RunAsOneStepAndPause(const std::function<bool(Toolkit&)>& steps,
                                   std::chrono::milliseconds pause) {
  bool pauses = false;
  RunAsOneStep([&](Toolkit& window) { pauses = steps(window); });
  if (pauses) PumpedDelay(*this, pause.count(), DelayUnit::Millisecond);
}

}  // namespace dh
