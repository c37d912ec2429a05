#include "support/test_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dh {

// Outside the anonymous namespace, so its name is exported and shows in the stack.
void WatchdogTestWaitsForEver(std::mutex& mutex, std::condition_variable& wake, bool& woken,
                              std::atomic<bool>& waiting) {
  std::unique_lock<std::mutex> lock(mutex);
  waiting = true;
  wake.wait(lock, [&] { return woken; });
}

namespace {

struct StuckThread {
  StuckThread() : thread([this] { WatchdogTestWaitsForEver(mutex, wake, woken, waiting); }) {
    while (!waiting) std::this_thread::yield();
  }
  ~StuckThread() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      woken = true;
    }
    wake.notify_all();
    thread.join();
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
  std::atomic<bool> waiting{false};
  std::thread thread;
};

TEST(Watchdog, EveryThreadPrintsItsStackWhereItWaits) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer holds a signal for a thread until it leaves the call it waits in.
  GTEST_SKIP() << "no stacks by signal under the thread sanitizer";
#endif
  StuckThread stuck;
  testing::internal::CaptureStderr();
  PrintEveryThreadsStack();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("WatchdogTestWaitsForEver"), std::string::npos) << printed;
  EXPECT_NE(printed.find(", the one printing ---"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("no answer"), std::string::npos) << printed;
}

// Run by hand to see the watchdog end a hang: DH_TEST_WATCHDOG_SECONDS=2
// build/tests/support/support_test --gtest_also_run_disabled_tests --gtest_filter='*Planted*'
TEST(Watchdog, DISABLED_PlantedHang) {
  StuckThread stuck;
  std::mutex never;
  std::unique_lock<std::mutex> lock(never);
  std::condition_variable().wait(lock, [] { return false; });
}

}  // namespace
}  // namespace dh
