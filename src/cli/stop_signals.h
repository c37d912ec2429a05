#pragma once
// SIGINT, SIGTERM and SIGHUP as supervisors send them. main blocks them before any thread exists,
// and one thread of their own takes them with sigwait, so a signal never finds the program
// between two handlers or a job that has not seen the stop yet. Signals that come within 1 s of
// the first are one stop: `timeout` and `kill 0` reach the program and its group a few
// microseconds apart, a terminal and a supervisor each in turn. A further signal later ends the
// process at once.

#include <functional>

#include "shell/run_stop.h"

namespace dh {

// First thing in main, before any thread: blocks the three signals in the calling thread (so in
// every thread made later), except those ignored when the program started (`nohup`, `trap ''`, a
// non-interactive shell's `cmd &`), which stay ignored; ignores SIGPIPE and SIGXFSZ, so a closed
// reader or `ulimit -f` fails a write with its reason; and starts the thread that takes the
// signals. Once per process; later calls do nothing.
void BlockStopSignals();

// Set at the first signal, whoever listens: the program-wide stop every job checks (the window
// watches it; JobContext::programStop points at it or at a run's own stop that covers it).
RunStop& ProgramStop();

// What a command-line run does with the signals while it lives. Without one (the window), the
// first signal only sets ProgramStop().
class StopSignals {
 public:
  // `onStop(signal)`: once, at the first signal of a stop, on the signals' thread; when the
  // signal came before this object, at once on the constructing thread. `onForce(signal)`: at a
  // further signal more than 1 s after the first, on the signals' thread; it writes what must
  // survive and returns, then the process ends with status 128 + signal, nothing joined.
  StopSignals(std::function<void(int signal)> onStop, std::function<void(int signal)> onForce);
  // Waits for a callback under way; none runs afterwards.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal taken, or 0.
  static int Caught();
};

// Ends the process by `signal` with its default action, as the shell expects of a program that a
// signal stopped (status 128 + signal), after standard output and error are flushed. For main,
// once everything it owns is gone.
[[noreturn]] void EndBySignal(int signal);

}  // namespace dh
