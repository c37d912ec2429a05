#include "shell/pumped_delay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "shell/memory_toolkit.h"

namespace dh {
namespace {

using Clock = std::chrono::steady_clock;

TEST(PumpedDelay, NothingToWaitForReturnsAtOnceWithoutPumping) {
  MemoryToolkit toolkit;
  bool ran = false;
  toolkit.PostToInterfaceThread([&ran] { ran = true; });
  // In hours, so a delay that waited at all would hold the test far beyond its time-out.
  for (std::int64_t duration : {0, -1, -1000}) PumpedDelay(toolkit, duration, DelayUnit::Hour);
  EXPECT_FALSE(ran);  // returned before handling anything
}

TEST(PumpedDelay, OnTheInterfaceThreadRunsWaitingHandlers) {
  MemoryToolkit toolkit;
  // A handler that itself waits runs to its end inside the outer wait.
  bool inner = false;
  bool outer = false;
  toolkit.PostToInterfaceThread([&] {
    toolkit.PostToInterfaceThread([&inner] { inner = true; });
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
  MemoryToolkit toolkit;
  std::atomic<bool> ran{false};
  toolkit.PostToInterfaceThread([&ran] { ran.store(true); });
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
