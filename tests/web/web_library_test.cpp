// The web library's life: one at a time, and an end that leaves no request, thread or
// connection behind (the sanitizer builds check for leaks and races as well).

#include "web/web_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/connection_pool.h"
#include "web_test_util.h"

namespace dh {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class WebLibraryTest : public WebTest {};

TEST_F(WebLibraryTest, OnlyOneLivesAtATime) {
  std::string error;
  EXPECT_FALSE(WebLibrary::Start(&error));
  EXPECT_NE(error, "");
  library_.reset();
  EXPECT_TRUE(WebLibrary::Start(&error)) << error;
}

TEST_F(WebLibraryTest, TheEndAbortsRequestsInFlightAndWaitsForThem) {
  constexpr int kRequests = 4;
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
  // Never answers: without time-outs only the end can stop the requests.
  RawTlsServer server([&](RawConnection& c) {
    {
      std::lock_guard lock(mutex);
      ++waiting;
    }
    arrived.notify_all();
    c.WaitForStop(std::chrono::minutes(5));
  });
  ASSERT_TRUE(server.valid());
  std::vector<WebFailure> failures(kRequests);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      WebRequest(server.url("/held"), {.timeoutSeconds = -1, .failure = &failures[i]});
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == kRequests; }));
  }
  const auto start = Clock::now();
  library_.reset();
  // Every request has returned by now: the end waited for them.
  const auto ended = Clock::now() - start;
  for (const WebFailure& failure : failures) {
    EXPECT_EQ(failure.kind, WebFailureKind::Aborted) << failure.message;
  }
  EXPECT_LT(ended, std::chrono::seconds(10)) << "ends rather than waiting for the server";
  threads.clear();

  // Once ended, nothing more is sent.
  WebFailure after;
  EXPECT_EQ(WebRequest(server.url("/late"), {.failure = &after}), "");
  EXPECT_EQ(after.kind, WebFailureKind::Aborted);
  EXPECT_EQ(server.requests(), static_cast<std::size_t>(kRequests));
}

// The reaper is due (or just past due) at the end: it is stopped and joined, and every kept
// connection is closed, whichever of the two gets to a handle first.
TEST_F(WebLibraryTest, TheEndStopsTheReaperAndClosesKeptConnections) {
  std::atomic<int> closedByClient{0};
  RawTlsServer server([&](RawConnection& c) {
    do {
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
    } while (c.NextRequest());
    ++closedByClient;
  });
  ASSERT_TRUE(server.valid());
  for (const int idleMs : {0, 30, 60}) {
    SCOPED_TRACE(idleMs);
    library_.reset();
    std::string error;
    library_ = WebLibrary::Start(std::make_unique<ConnectionPool>(milliseconds(30)), &error);
    ASSERT_TRUE(library_) << error;
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < 3; ++t) threads.emplace_back([&] { WebRequest(server.url("/k")); });
    }
    std::this_thread::sleep_for(milliseconds(idleMs));
    library_.reset();
    for (int i = 0; i < 500 && closedByClient.load() < static_cast<int>(server.connections());
         ++i) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(closedByClient.load(), static_cast<int>(server.connections()));
  }
}

}  // namespace
}  // namespace dh
