#include "json/eval_watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace dh {

using Clock = std::chrono::steady_clock;

class EvalWatchdog {
 public:
  static EvalWatchdog& Instance() {
    static EvalWatchdog watchdog;  // its thread is joined by the static's destructor at exit
    return watchdog;
  }

  void Arm(WatchSlot& slot, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    std::lock_guard lock(mutex_);
    if (stop_ || slot.armed_) return;
    slot.deadline_ = deadline;
    slot.fired_ = false;
    slot.armed_ = true;
    armed_.push_back(&slot);
    if (deadline < wake_) wakeUp_.notify_one();
  }

  bool Disarm(WatchSlot& slot) {
    std::lock_guard lock(mutex_);
    if (!slot.armed_) return false;
    slot.armed_ = false;
    const auto it = std::find(armed_.begin(), armed_.end(), &slot);
    if (it != armed_.end()) {
      *it = armed_.back();
      armed_.pop_back();
    }
    return slot.fired_;
  }

 private:
  EvalWatchdog() : thread_([this] { Run(); }) {}

  ~EvalWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wakeUp_.notify_one();
    thread_.join();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    bool lingered = false;
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      for (WatchSlot* slot : armed_) {
        if (slot->fired_) continue;
        if (slot->deadline_ <= now) {
          slot->fired_ = true;
          slot->onExpiry_();
        } else {
          next = std::min(next, slot->deadline_);
        }
      }
      // With nothing armed, stay on a timed wait for one more period before sleeping for
      // good: during a busy run the next arming then needs no notification.
      if (next == Clock::time_point::max() && !lingered) {
        next = now + kLinger;
        lingered = true;
      } else if (next != Clock::time_point::max()) {
        lingered = false;
      }
      wake_ = next;
      if (next == Clock::time_point::max()) {
        wakeUp_.wait(lock);
      } else {
        wakeUp_.wait_until(lock, next);
      }
    }
  }

  static constexpr std::chrono::seconds kLinger{2};

  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::vector<WatchSlot*> armed_;
  Clock::time_point wake_ = Clock::time_point::max();
  bool stop_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

WatchGuard::WatchGuard(WatchSlot& slot, std::chrono::milliseconds limit) : slot_(slot) {
  EvalWatchdog::Instance().Arm(slot_, limit);
}

WatchGuard::~WatchGuard() {
  Expired();
}

bool WatchGuard::Expired() {
  if (!done_) {
    done_ = true;
    expired_ = EvalWatchdog::Instance().Disarm(slot_);
  }
  return expired_;
}

}  // namespace dh
