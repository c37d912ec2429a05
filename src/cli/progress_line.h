#pragma once
// The command line's progress on a terminal: one line on standard error, redrawn at most ten
// times a second and cut to the terminal's width, e.g.
//   check  1234/10000  12%  98 free  3 failed  95/s  1:32 left
// or, while the site has the whole run wait, "check  waiting 12 s: HTTP 429 from host".

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace dh {

struct ProgressCounts {
  std::size_t done = 0;   // names answered or failed (collect: names collected)
  std::size_t total = 0;  // names known so far (collect: the wanted count)
  long long hits = 0;
  long long failed = 0;
  bool totalKnown = true;  // false: input still arriving, `total` is what came so far
};

// The line for `counts`, `rate` names a second (below 0: not known yet), `width` columns at most.
std::string ProgressText(const std::string& command, const char* hitWord,
                         const ProgressCounts& counts, double rate, std::size_t width);

class ProgressLine {
 public:
  // Draws on descriptor `terminal` what `counts` gives, from a thread of its own.
  ProgressLine(int terminal, std::string command, const char* hitWord,
               std::function<ProgressCounts()> counts);
  ~ProgressLine();  // Finish()
  // Stops drawing and clears the line; idempotent.
  void Finish();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The run waits until `until` because of `reason`.
  void Waiting(std::chrono::steady_clock::time_point until, std::string reason);
  // Runs `write` (a result to the same terminal) with the line cleared, then draws it again.
  void Around(const std::function<void()>& write);

 private:
  void Draw(std::unique_lock<std::mutex>& lock);
  void Clear();

  const int terminal_;
  const std::string command_;
  const char* const hitWord_;
  const std::function<ProgressCounts()> counts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;
  std::string shown_;
  std::chrono::steady_clock::time_point waitUntil_{};
  std::string waitReason_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::size_t>> samples_;
  std::thread thread_;
};

}  // namespace dh
