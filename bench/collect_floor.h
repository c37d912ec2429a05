#pragma once
// The floor a collect run is measured against, the same for every toolkit: the real cost of the
// collector's 1 ms pause and the listing's own reply time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/pumped_delay.h"
#include "app/toolkit.h"
#include "fake-endpoints/fake_endpoints.h"
#include "json/random_token.h"
#include "util/date_time.h"
#include "web/web_request.h"

namespace dh {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one 1 ms pause of the collector really costs on a worker thread (where the collector
// runs): the kernel's timer slack and wake-up make it longer than 1 ms.
inline double PauseSeconds(Toolkit& toolkit, int pauses) {
  double seconds = 0;
  std::thread([&] {
    const auto start = Clock::now();
    for (int i = 0; i < pauses; ++i) PumpedDelay(toolkit, 1, DelayUnit::Millisecond);
    seconds = Since(start) / pauses;
  }).join();
  return seconds;
}

// The listing's own reply time for the pages a run of `names` reads, asked as the collector
// asks them, one after another.
inline double ListingSeconds(const FakeEndpoints& fakes, std::size_t names) {
  const int pages =
      static_cast<int>((names + FakeEndpoints::kPageSize - 1) / FakeEndpoints::kPageSize);
  double seconds = 0;
  // Page 0 is page 1 again, untimed: the first request of a process pays for its set-up.
  for (int page = 0; page <= pages; ++page) {
    const std::string url =
        "https://" + fakes.host() + "/ajax/yuming/guoqi.ashx?t=" + RandomToken() + "&type=en";
    const std::string body =
        "pageIndex=" + std::to_string(std::max(page, 1)) +
        "&pageCount=100&action=&position=1&unposition=1&doublep=undefined&regdate=0&deldate=" +
        FormatDateTime(std::nullopt, 1, 1) +
        "&show=undefined&type=jet&rtype=jet&strlen=1,4&ddlclass=0&seo=&suffix=.com,.net,&orderby=&"
        "fan";
    // Only the request is timed: the token and the body are the program's own work.
    const auto start = Clock::now();
    const bool empty = WebRequest(url, {.method = 1, .body = body}).empty();
    if (page > 0) seconds += Since(start);
    if (empty) std::printf("  listing page %d empty\n", page);
  }
  return seconds;
}

}  // namespace dh
