#include "shell/run_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace dh {
namespace {

using namespace std::chrono_literals;

TEST(RunStopTest, AStopEndsAWaitAtOnceAndAbortsOnlyAfterTheGrace) {
  RunStop stop(200ms);
  EXPECT_TRUE(stop.WaitFor(1ms));
  EXPECT_FALSE(stop.AbortDue());

  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.Stop();
  });
  EXPECT_FALSE(stop.WaitFor(1h));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1h);
  EXPECT_TRUE(stop.Stopped());
  EXPECT_FALSE(stop.AbortDue());  // the grace has only begun
  std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(stop.AbortDue());
  stop.Stop();  // a second stop changes nothing
  EXPECT_FALSE(stop.WaitFor(1h));
}

TEST(RunStopTest, AWaitForNewsEndsAtTheWakeThatBringsItOrAtTheStop) {
  RunStop stop;
  std::atomic<bool> news{false};
  std::thread teller([&] {
    std::this_thread::sleep_for(20ms);
    stop.Wake();  // nothing new yet: the wait goes on
    std::this_thread::sleep_for(20ms);
    news = true;
    stop.Wake();
  });
  EXPECT_TRUE(stop.WaitUntil(std::chrono::steady_clock::now() + 1h, [&] { return news.load(); }));
  teller.join();
  EXPECT_TRUE(news.load());

  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.Stop();
  });
  EXPECT_FALSE(stop.WaitUntil(std::chrono::steady_clock::now() + 1h, [] { return false; }));
  stopper.join();
}

}  // namespace
}  // namespace dh
