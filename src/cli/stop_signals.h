#pragma once
// SIGINT, SIGTERM and SIGHUP end a command-line run in order: the handler only notes the signal
// and writes a byte to a pipe; a thread of its own reads it and stops the run. A second signal
// ends the process at once.

#include <functional>
#include <thread>

namespace dh {

class StopSignals {
 public:
  // Catches the three signals from here on; `onFirst` runs on a thread of this object's with the
  // first one caught.
  explicit StopSignals(std::function<void(int signal)> onFirst);
  // Stops the thread; the handlers stay, so a late signal still ends nothing half-way.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal caught, or 0.
  static int Caught();

 private:
  std::function<void(int)> onFirst_;
  std::thread watcher_;
};

// Ends the process by `signal` with its default action, as the shell expects of a program that a
// signal stopped (status 128 + signal), after standard output and error are flushed.
[[noreturn]] void EndBySignal(int signal);

}  // namespace dh
