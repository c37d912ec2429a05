#include "shell/pumped_delay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/memory_toolkit.h"

namespace dh {
namespace {

using Clock = std::chrono::steady_clock;

// A toolkit whose interface thread handles posted events while it waits, as the window's does.
class PumpingToolkit : public MemoryToolkit {
 public:
  void Post(std::function<void()> handler) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_.push_back(std::move(handler));
    }
    changed_.notify_all();
  }
  void ProcessEventsFor(std::chrono::milliseconds duration) override {
    if (!IsInterfaceThread()) return MemoryToolkit::ProcessEventsFor(duration);
    const auto deadline = Clock::now() + duration;
    std::unique_lock<std::mutex> lock(mutex_);
    while (changed_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
      std::function<void()> handler = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      handler();  // may itself wait in ProcessEventsFor, as a handler may inside a pumped wait
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
};

TEST(PumpedDelay, NothingToWaitForReturnsAtOnceWithoutPumping) {
  PumpingToolkit toolkit;
  bool ran = false;
  toolkit.Post([&ran] { ran = true; });
  // In hours, so a delay that waited at all would hold the test far beyond its time-out.
  for (std::int64_t duration : {0, -1, -1000}) PumpedDelay(toolkit, duration, DelayUnit::Hour);
  EXPECT_FALSE(ran);  // returned before handling anything
}

TEST(PumpedDelay, OnTheInterfaceThreadRunsWaitingHandlers) {
  PumpingToolkit toolkit;
  // A handler that itself waits runs to its end inside the outer wait.
  bool inner = false;
  bool outer = false;
  toolkit.Post([&] {
    toolkit.Post([&inner] { inner = true; });
    PumpedDelay(toolkit, 10);
    outer = true;
  });
  const auto start = Clock::now();
  PumpedDelay(toolkit, 100);
  // Never shorter than asked, whatever ran inside.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(outer);
  EXPECT_TRUE(inner);
}

TEST(PumpedDelay, OnAWorkerIsAPlainPause) {
  PumpingToolkit toolkit;
  std::atomic<bool> ran{false};
  toolkit.Post([&ran] { ran.store(true); });
  std::atomic<bool> longEnough{false};
  ASSERT_TRUE(toolkit.StartWorker([&] {
    const auto start = Clock::now();
    PumpedDelay(toolkit, 1, DelayUnit::Second);
    PumpedDelay(toolkit, 20, DelayUnit::Millisecond);
    longEnough.store(Clock::now() - start >= std::chrono::milliseconds(1020));
  }));
  toolkit.WaitForWorkers();
  EXPECT_TRUE(longEnough.load());
  EXPECT_FALSE(ran.load());  // the interface thread's task waits for the interface thread
}

}  // namespace
}  // namespace dh
