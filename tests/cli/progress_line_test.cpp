// The progress line's text at each width, and what it writes to a terminal: other text said
// while it is up, and a terminal narrowed under it.

#include "cli/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace dh {
namespace {

TEST(ProgressText, FieldsThatDoNotFitAreLeftOutWholeFromTheRight) {
  const ProgressCounts known{.done = 112, .total = 400, .hits = 16, .failed = 7};
  const ProgressCounts reading{
      .done = 1880, .total = 1880, .totalKnown = false, .hits = 23, .failed = 3};
  struct Row {
    ProgressCounts counts;
    const char* hitWord;
    double rate;
    std::size_t width;
    std::string line;
  };
  const Row rows[] = {
      {known, "free", 28, 99, "check  112/400  28%  16 free  7 failed  28/s  0:11 left"},
      {known, "free", 28, 49, "check  112/400  28%  16 free  7 failed  28/s"},
      {known, "free", 28, 39, "check  112/400  28%  16 free  7 failed"},
      {known, "free", 28, 30, "check  112/400  28%  16 free"},
      {known, "free", 28, 5, "check"},
      {known, "free", 28, 3, "che"},
      {known, "free", -1, 99, "check  112/400  28%  16 free  7 failed"},
      {known, nullptr, 28, 99, "check  112/400  28%  7 failed  28/s  0:11 left"},
      // Names still arrive: no total, no share, no time left.
      {reading, "free", 23, 99, "check  1880 done  23 free  3 failed  23/s  reading\xE2\x80\xA6"},
      // The ellipsis is one column, not three.
      {reading, "free", 23, 51, "check  1880 done  23 free  3 failed  23/s  reading\xE2\x80\xA6"},
      {reading, "free", 23, 50, "check  1880 done  23 free  3 failed  23/s"},
      {{.done = 0, .total = 0}, "free", -1, 99, "check  0/0  0%  0 free  0 failed"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ProgressText("check", row.hitWord, row.counts, row.rate, row.width), row.line)
        << row.width;
  }
  EXPECT_EQ(WaitText("check", 12, "HTTP 429 from h:443", 79),
            "check  waiting 12 s: HTTP 429 from h:443");
  EXPECT_EQ(WaitText("check", 12, "HTTP 429 from h:443", 30), "check  waiting 12 s");
}

TEST(ProgressText, ALineIsErasedOverTheRowsItWrapsTo) {
  EXPECT_EQ(EraseShown(0, 80), "\r\033[K");
  EXPECT_EQ(EraseShown(79, 80), "\r\033[K");
  EXPECT_EQ(EraseShown(80, 80), "\r\033[K");
  EXPECT_EQ(EraseShown(81, 80), "\r\033[1A\033[J");
  EXPECT_EQ(EraseShown(60, 20), "\r\033[2A\033[J");
  EXPECT_EQ(EraseShown(61, 20), "\r\033[3A\033[J");
}

// A pseudo-terminal of `columns`, read on the test's side.
class Terminal {
 public:
  explicit Terminal(unsigned short columns) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    Resize(columns);
  }
  ~Terminal() {
    ::close(slave_);
    ::close(master_);
  }
  int side() const { return slave_; }
  void Resize(unsigned short columns) {
    winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    EXPECT_EQ(::ioctl(slave_, TIOCSWINSZ, &size), 0);
  }
  // What has come so far, waiting until `until` is in it (or 5 s).
  std::string ReadUntil(const std::string& until) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (shown_.find(until) == std::string::npos && std::chrono::steady_clock::now() < limit) {
      pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) shown_.append(buffer, static_cast<std::size_t>(got));
    }
    return shown_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string shown_;
};

std::string Raw(std::string text) {
  // The terminal's output processing makes each LF a CR LF.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
    text.replace(at, 1, "\r\n");
  return text;
}

TEST(ProgressLine, WhatIsSaidWhileItIsUpComesOnAClearedLineAndTheLineAfterIt) {
  Terminal terminal(100);
  std::atomic<std::size_t> done{3};
  ProgressLine line(terminal.side(), "check", "free", true);
  line.Say("before the line\n");
  line.Start([&] { return ProgressCounts{.done = done.load(), .total = 10, .hits = 1}; });
  terminal.ReadUntil("0 failed\033[K");
  line.Say("domain-hunter: names.txt:3: skipped: no dot\n");
  done = 4;
  const std::string shown = terminal.ReadUntil("check  4/10");
  line.Finish();
  line.Say("after\n");
  EXPECT_EQ(terminal.ReadUntil("after"), Raw("\r\033[Kbefore the line\n"
                                             "\rcheck  3/10  30%  1 free  0 failed\033[K"
                                             "\r\033[Kdomain-hunter: names.txt:3: skipped: no dot\n"
                                             "\rcheck  3/10  30%  1 free  0 failed\033[K"
                                             "\r\033[Kcheck  4/10  40%  1 free  0 failed\033[K"
                                             "\r\033[K\r\033[Kafter\n"));
}

// A job of a pipe that draws no line of its own clears the line another job draws there.
TEST(ProgressLine, NotDrawnOnATerminalItClearsTheLineOfAnother) {
  Terminal terminal(100);
  ProgressLine line(terminal.side(), "check", "free", false);
  line.Start([] { return ProgressCounts{.done = 1, .total = 2}; });
  line.Say("domain-hunter: x:1: skipped: no dot\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  line.Say("end\n");
  EXPECT_EQ(terminal.ReadUntil("end\r\n"),
            Raw("\r\033[Kdomain-hunter: x:1: skipped: no dot\n\r\033[Kend\n"));
}

// A terminal narrowed under a line of 55 columns wraps it over three rows of 20: the cursor goes
// up two and everything from there is cleared before the shorter line is drawn.
TEST(ProgressLine, ANarrowedTerminalLeavesNoWrappedRemains) {
  Terminal terminal(100);
  ProgressLine line(terminal.side(), "check", "free", true);
  line.Start([] { return ProgressCounts{.done = 112, .total = 400, .hits = 16, .failed = 7}; });
  terminal.ReadUntil("7 failed\033[K");
  terminal.Resize(20);
  const std::string shown = terminal.ReadUntil("\033[J");
  line.Finish();
  const std::string drawn = "check  112/400  28%  16 free  7 failed";
  EXPECT_EQ(terminal.ReadUntil("28%\033[K"),
            "\r" + drawn + "\033[K" + "\r\033[1A\033[J" + "check  112/400  28%\033[K");
}

}  // namespace
}  // namespace dh
