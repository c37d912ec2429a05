#pragma once
// The floor a collect run is measured against, the same for every toolkit: the real cost of the
// collector's 1 ms pause and the listing's own reply time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "demo/fake_endpoints.h"
#include "pipeline/listing_request.h"
#include "shell/pumped_delay.h"
#include "shell/toolkit.h"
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
    const std::string url = ListingUrl(fakes.host());
    const std::string body = ListingBody(std::max(page, 1), "4");
    // Only the request is timed: the token and the body are the program's own work.
    const auto start = Clock::now();
    const bool empty = WebRequest(url, {.method = 1, .body = body}).empty();
    if (page > 0) seconds += Since(start);
    if (empty) std::printf("  listing page %d empty\n", page);
  }
  return seconds;
}

// The table every collect benchmark prints: each run against its floor, and whether the goals
// hold (wall within 1.2x of the floor; cost per name beyond it growing at most 1.5x).
class ScalingTable {
 public:
  ScalingTable() {
    std::printf("%8s %9s %9s %9s %9s %7s %14s\n", "names", "wall s", "pause s", "listing s",
                "floor s", "ratio", "beyond/name us");
  }

  // `pause` is one pause's measured cost; the run pauses after every name but the last.
  void Row(std::size_t names, double wall, double pause, double listing, std::size_t got) {
    const double pauses = pause * static_cast<double>(names - 1);
    const double floor = pauses + listing;
    const double beyond = (wall - floor) / static_cast<double>(names) * 1e6;
    if (firstBeyond_ == 0) firstBeyond_ = std::max(beyond, 1.0);
    lastBeyond_ = beyond;
    std::printf("%8zu %9.3f %9.3f %9.3f %9.3f %7.3f %14.1f%s\n", names, wall, pauses, listing,
                floor, wall / floor, beyond, got == names ? "" : "  (wrong count!)");
    met_ = met_ && wall / floor <= 1.2 && beyond <= 1.5 * firstBeyond_;
  }

  void Finish() const {
    std::printf(
        "cost per name beyond the floor, largest run / smallest: %.2f; goals wall <= 1.2x floor, "
        "that growth <= 1.5x: %s\n\n",
        lastBeyond_ / firstBeyond_, met_ ? "met" : "MISSED");
  }

 private:
  double firstBeyond_ = 0;
  double lastBeyond_ = 0;
  bool met_ = true;
};

}  // namespace dh
