// The web library's life: one at a time, and an end that leaves no request, thread or
// connection behind (the sanitizer builds check for leaks and races as well).

#include "web/web_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

// An abort that comes due while a request waits for its reply ends it by shutting its socket
// down, on a connection of its own as on a kept one; curl alone would see the abort only at its
// next progress call, about a second later. The time is printed, not held to a bound.
TEST_F(WebLibraryTest, AnAbortComingDueEndsARequestWaitingForItsReply) {
  std::mutex mutex;
  std::condition_variable arrived;
  int held = 0;
  RawTlsServer server([&](RawConnection& c) {
    do {
      if (c.head().find("/held") != std::string_view::npos) {
        {
          std::lock_guard lock(mutex);
          ++held;
        }
        arrived.notify_all();
        c.WaitForStop(std::chrono::minutes(5));
        return;
      }
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
    } while (c.NextRequest());
  });
  ASSERT_TRUE(server.valid());
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept connection" : "new connection");
    CloseIdleConnections();
    const std::size_t connectionsBefore = server.connections();
    if (kept) {
      ASSERT_EQ(WebRequest(server.url("/ok")), "ok");
    }
    std::atomic<bool> abort{false};
    WebFailure failure;
    Clock::time_point ended;
    std::jthread request([&] {
      WebRequest(server.url("/held"),
                 {.timeoutSeconds = -1, .failure = &failure, .abort = [&] { return abort.load(); }});
      ended = Clock::now();
    });
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return held > 0; }));
      held = 0;
    }
    const auto due = Clock::now();
    abort = true;
    request.join();
    EXPECT_EQ(failure.kind, WebFailureKind::Aborted) << failure.message;
    EXPECT_EQ(server.connections(), connectionsBefore + 1) << "one connection for both requests";
    std::printf("abort on a %s connection: the request ended %lld ms after it came due\n",
                kept ? "kept" : "new",
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(ended - due).count()));
  }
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
