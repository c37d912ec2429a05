#pragma once
// Bounds script evaluations in time. One process-wide thread keeps the deadlines of the
// evaluations under way and runs a slot's expiry action when its deadline passes; arming and
// disarming take one uncontended lock and, in a busy run, no wake-up of that thread.

#include <chrono>
#include <functional>

namespace dh {

class EvalWatchdog;

// One watchable evaluation site (one per engine). Used from one thread at a time.
class WatchSlot {
 public:
  // `onExpiry` runs on the watchdog's thread, under its lock: it must be quick and must not
  // arm or disarm anything.
  explicit WatchSlot(std::function<void()> onExpiry) : onExpiry_(std::move(onExpiry)) {}
  WatchSlot(const WatchSlot&) = delete;
  WatchSlot& operator=(const WatchSlot&) = delete;

 private:
  friend class EvalWatchdog;
  std::function<void()> onExpiry_;
  std::chrono::steady_clock::time_point deadline_{};
  bool armed_ = false;
  bool fired_ = false;
};

// Arms `slot` for `limit` on construction; Expired() disarms and tells whether the expiry
// action ran. The destructor disarms when Expired() was not called.
class WatchGuard {
 public:
  WatchGuard(WatchSlot& slot, std::chrono::milliseconds limit);
  ~WatchGuard();
  WatchGuard(const WatchGuard&) = delete;
  WatchGuard& operator=(const WatchGuard&) = delete;

  bool Expired();

 private:
  WatchSlot& slot_;
  bool done_ = false;
  bool expired_ = false;
};

}  // namespace dh
