#pragma once
// The command line's progress line on a terminal:
//   check  1234/10000  12%  98 free  3 failed  95/s  1:32 left
// ProgressLine holds the counts and makes the bytes to draw, from the times it is given, so it is
// tested without a terminal or a real clock. ProgressOutput writes those bytes to standard error
// when that is a terminal, redraws on its own while nothing happens, and keeps results printed
// to the same terminal from landing in the middle of the line.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace dh {

using ProgressClock = std::chrono::steady_clock;

// The columns UTF-8 text takes on a terminal (CJK characters two, combining marks none).
int DisplayColumns(std::string_view utf8);

// The longest start of `utf8` that fits in `columns`, never splitting a character; control
// characters and malformed bytes become "?" so nothing in the text can steer the terminal.
std::string CutToColumns(std::string_view utf8, int columns);

class ProgressLine {
 public:
  // `hitWord` names the hits: "free", "filed", "collected".
  ProgressLine(std::string command, std::string hitWord, ProgressClock::time_point start);

  // The terminal's width; 0 when unknown (80 is assumed).
  void SetWidth(int columns) { width_ = columns; }
  // The names to do so far; `complete` once the input has ended (until then the total grows
  // and neither percent nor time left is shown).
  void SetTotal(long long total, bool complete);
  // A name has its answer (or its failure).
  void NameDone(ProgressClock::time_point now, bool hit, bool failed);
  // The whole run waits until `until`, for `why` ("HTTP 429 from host:443"). The wait shows until
  // then, or until WaitEnded (a stop ends waits early).
  void WaitStarted(ProgressClock::time_point until, std::string why);
  void WaitEnded();

  // The line's text at `now`, before it is cut to the width.
  std::string Text(ProgressClock::time_point now);
  // The bytes that draw the line anew, or "" when it shows this already or was drawn less than
  // a tenth of a second ago.
  std::string Refresh(ProgressClock::time_point now);
  // The bytes that take the line off the screen, leaving the cursor at the start of the empty
  // line; "" when it is not shown.
  std::string Clear();
  bool Shown() const { return shown_; }

  // How far back the names per second look.
  static constexpr std::chrono::seconds kRateWindow{5};
  // The least time between two drawings.
  static constexpr std::chrono::milliseconds kRedrawGap{100};

 private:
  struct Sample {
    ProgressClock::time_point time;
    long long done;
  };
  // Names per second over the last few seconds; < 0 while too little time has passed.
  double Rate(ProgressClock::time_point now);

  std::string command_;
  std::string hitWord_;
  int width_ = 0;
  long long total_ = 0;
  bool complete_ = false;
  long long done_ = 0;
  long long hits_ = 0;
  long long failed_ = 0;
  std::deque<Sample> samples_;
  bool waiting_ = false;
  ProgressClock::time_point waitUntil_;
  std::string waitWhy_;
  bool shown_ = false;
  bool drawnOnce_ = false;
  ProgressClock::time_point lastDraw_;
  std::string lastLine_;
};

enum class ProgressStream { Output, Error };

class ProgressOutput {
 public:
  // Draws on `errFd` only when it is a terminal and `quiet` is off; results go to `outFd`.
  ProgressOutput(std::string command, std::string hitWord, bool quiet, int errFd = 2,
                 int outFd = 1);
  ~ProgressOutput();  // Finish()
  ProgressOutput(const ProgressOutput&) = delete;
  ProgressOutput& operator=(const ProgressOutput&) = delete;

  // False when no line is drawn (not a terminal, --quiet); every call is then cheap.
  bool Active() const { return active_; }

  void SetTotal(long long total, bool complete);
  void NameDone(bool hit, bool failed);
  void WaitStarted(ProgressClock::duration wait, std::string why);
  void WaitEnded();

  // Runs `write`, which prints (and flushes) a whole line to `stream`, with the progress line
  // cleared first when they share the terminal; the line is drawn again below it.
  void Above(ProgressStream stream, const std::function<void()>& write);

  // Clears the line for good (the summary follows on a clean line) and stops redrawing.
  void Finish();

 private:
  void Draw(std::string_view bytes);
  void DrawLocked(ProgressClock::time_point now);
  void Tick();

  int errFd_;
  bool active_ = false;
  bool sharedTerminal_ = false;  // results go to the terminal the line is drawn on
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  ProgressLine line_;
  std::thread ticker_;
};

}  // namespace dh
