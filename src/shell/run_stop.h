#pragma once
// A run's stop: set once (a signal, a reader gone, Esc in the window), it ends every wait of the
// run at once and tells requests in flight when to give up.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace dh {

class RunStop {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RunStop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000))
      : grace_(grace) {}
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  // Idempotent; wakes every waiter.
  void Stop();
  bool Stopped() const;

  // Waits until `until` or the stop, whichever comes first; false when stopped.
  bool WaitUntil(Clock::time_point until);
  bool WaitFor(std::chrono::milliseconds duration) { return WaitUntil(Clock::now() + duration); }
  // The same, ending early once `ready` holds; `ready` is asked again at each Wake(), under the
  // stop's lock, so it must not wait on anything that calls Wake().
  bool WaitUntil(Clock::time_point until, const std::function<bool()>& ready);
  // Wakes the waiters of the predicate form to ask their `ready` again.
  void Wake();

  // Whether a request still in flight should be aborted now: the grace after the stop is over.
  bool AbortDue() const;

 private:
  const std::chrono::milliseconds grace_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  Clock::time_point abortAt_ = Clock::time_point::max();
};

}  // namespace dh
