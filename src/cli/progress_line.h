#pragma once
// The command line's progress on a terminal: one line on standard error, redrawn at most ten
// times a second and fitted to the terminal's width, e.g.
//   check  1234/10000  12%  98 free  3 failed  95/s  1:32 left
// or, while names still arrive on a pipe, "check  1880 done  23 free  3 failed  23/s  reading…",
// or, while the site has the whole run wait, "check  waiting 12 s: HTTP 429 from host".
// Everything else the run says on standard error while the line is up goes through it, so the
// line is cleared first and drawn again after.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace dh {

struct ProgressCounts {
  std::size_t done = 0;    // names answered or failed (collect: names collected)
  std::size_t total = 0;   // names in the input (collect: the wanted count)
  bool totalKnown = true;  // false while a pipe still brings names: no share, no time left
  long long hits = 0;
  long long failed = 0;
};

// The line for `counts`, `rate` names a second (below 0: not known yet), `width` columns at most:
// fields that do not fit are left out whole, from the right.
std::string ProgressText(const std::string& command, const char* hitWord,
                         const ProgressCounts& counts, double rate, std::size_t width);
// The line while the whole run waits `seconds` more because of `reason`.
std::string WaitText(const std::string& command, long long seconds, const std::string& reason,
                     std::size_t width);
// What moves the cursor back to where a line of `shown` columns began on a terminal now
// `columns` wide (the line may wrap there) and clears from there on.
std::string EraseShown(std::size_t shown, std::size_t columns);
// The columns `utf8` takes (one a character).
std::size_t Columns(std::string_view utf8);

class ProgressLine {
 public:
  // Writes to descriptor `terminal`; `draws` says whether the line is drawn at all: without it
  // Say writes straight through.
  ProgressLine(int terminal, std::string command, const char* hitWord, bool draws);
  ~ProgressLine();  // Finish()
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Begins drawing what `counts` gives, from a thread of its own; once.
  void Start(std::function<ProgressCounts()> counts);
  // Stops drawing and clears the line; idempotent. Say writes straight through afterwards.
  void Finish();

  // `text` (whole lines) for standard error, written with the line out of its way, or with
  // another job's line out of the way where this one draws none on a terminal.
  void Say(std::string_view text);
  // Runs `write` (a result to the same terminal) with the line cleared, then draws it again.
  void Around(const std::function<void()>& write);
  // The run waits until `until` because of `reason`.
  void Waiting(std::chrono::steady_clock::time_point until, std::string reason);

 private:
  void Draw();
  void Clear();

  const int terminal_;
  const std::string command_;
  const char* const hitWord_;
  const bool draws_;
  const bool onTerminal_;
  std::function<ProgressCounts()> counts_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool drawing_ = false;
  bool ending_ = false;
  std::string shown_;
  std::size_t shownOn_ = 0;  // the terminal's columns when shown_ was drawn
  std::chrono::steady_clock::time_point waitUntil_{};
  std::string waitReason_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::size_t>> samples_;
  std::thread thread_;
};

}  // namespace dh
