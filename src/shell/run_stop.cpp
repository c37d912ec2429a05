#include "shell/run_stop.h"

namespace dh {

void RunStop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    abortAt_ = Clock::now() + grace_;
  }
  changed_.notify_all();
}

bool RunStop::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool RunStop::WaitUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, until, [this] { return stopped_; });
  return !stopped_;
}

bool RunStop::WaitUntil(Clock::time_point until, const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, until, [&] { return stopped_ || ready(); });
  return !stopped_;
}

void RunStop::Wake() {
  // Taken and let go, so a waiter between its check and its sleep cannot miss the news.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

bool RunStop::AbortDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_ && Clock::now() >= abortAt_;
}

}  // namespace dh
