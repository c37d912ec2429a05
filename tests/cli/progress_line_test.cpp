#include "cli/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace dh {
namespace {

using namespace std::chrono_literals;
using Time = ProgressClock::time_point;

const Time kStart{};  // the fake clock's zero

// `count` names done evenly from `from` to `to`, every `hitEvery`-th a hit.
void Feed(ProgressLine& line, int count, Time from, Time to, int hitEvery = 0, int failEvery = 0) {
  for (int i = 1; i <= count; ++i) {
    const Time at = from + (to - from) * i / count;
    line.NameDone(at, hitEvery > 0 && i % hitEvery == 0, failEvery > 0 && i % failEvery == 0);
  }
}

TEST(ProgressLine, CountsRateAndTimeLeft) {
  struct Case {
    const char* what;
    long long total;
    bool complete;
    int done;  // evenly over `over` from the start, every 10th a hit, every 20th a failure
    std::chrono::milliseconds over;
    std::chrono::milliseconds now;
    std::string text;
  };
  const Case cases[] = {
      {"fast, all known", 10000, true, 1000, 10s, 10s,
       "check  1000/10000  10%  100 free  50 failed  100/s  1:30 left"},
      {"names done, not started, make the percent", 3, true, 2, 2s, 2s,
       "check  2/3  66%  0 free  0 failed  1.0/s  0:01 left"},
      {"slow: one decimal", 1000, true, 10, 20s, 20s,
       "check  10/1000  1%  1 free  0 failed  0.5/s  33:00 left"},
      {"hours", 100000, true, 100, 10s, 10s,
       "check  100/100000  0%  10 free  5 failed  10/s  2:46:30 left"},
      {"input still streaming: no percent, no time left", 500, false, 100, 5s, 5s,
       "check  100/500+  10 free  5 failed  20/s"},
      {"nothing read yet", 0, false, 0, 0s, 3s, "check  0  0 free  0 failed  0/s"},
      {"under a second: no rate yet", 100, true, 5, 500ms, 500ms,
       "check  5/100  5%  0 free  0 failed"},
      {"all done", 4, true, 4, 2s, 2s, "check  4/4  100%  0 free  0 failed  2.0/s"},
      // Only the last five seconds count: 100 names in the first second, none since.
      {"a stalled run's rate falls to nothing", 200, true, 100, 1s, 11s,
       "check  100/200  50%  10 free  5 failed  0/s"},
  };
  for (const Case& c : cases) {
    ProgressLine line("check", "free", kStart);
    line.SetTotal(c.total, c.complete);
    Feed(line, c.done, kStart, kStart + c.over, 10, 20);
    EXPECT_EQ(line.Text(kStart + c.now), c.text) << c.what;
  }
}

TEST(ProgressLine, RateFollowsTheLastSecondsNotTheWholeRun) {
  ProgressLine line("check", "free", kStart);
  line.SetTotal(10000, true);
  Feed(line, 100, kStart, kStart + 50s);        // 2/s for a long while
  Feed(line, 500, kStart + 50s, kStart + 60s);  // then 50/s
  EXPECT_EQ(line.Text(kStart + 60s), "check  600/10000  6%  0 free  0 failed  50/s  3:08 left");
}

TEST(ProgressLine, WholeRunWaitCountsDown) {
  ProgressLine line("filing", "filed", kStart);
  line.SetTotal(20, true);
  Feed(line, 4, kStart, kStart + 4s, 2);
  line.WaitStarted(kStart + 16s, "HTTP 429 from host");
  EXPECT_EQ(line.Text(kStart + 4s),
            "filing  4/20  20%  2 filed  0 failed  waiting 12 s: HTTP 429 from host");
  EXPECT_EQ(line.Text(kStart + 15s + 500ms),
            "filing  4/20  20%  2 filed  0 failed  waiting 1 s: HTTP 429 from host");
  line.WaitEnded();
  EXPECT_EQ(line.Text(kStart + 16s), "filing  4/20  20%  2 filed  0 failed  0/s");
  // A wait that nobody ends is over when its time is.
  line.WaitStarted(kStart + 20s, "HTTP 429 from host");
  EXPECT_EQ(line.Text(kStart + 20s), "filing  4/20  20%  2 filed  0 failed  0/s");
}

TEST(ProgressLine, DrawsAtMostTenTimesASecondAndOnlyWhatChanged) {
  ProgressLine line("check", "free", kStart);
  line.SetWidth(80);
  line.SetTotal(10, true);
  EXPECT_EQ(line.Refresh(kStart), "\rcheck  0/10  0%  0 free  0 failed\x1b[K");
  EXPECT_EQ(line.Refresh(kStart + 200ms), "");  // nothing changed
  line.NameDone(kStart + 210ms, true, false);
  EXPECT_EQ(line.Refresh(kStart + 210ms), "\rcheck  1/10  10%  1 free  0 failed\x1b[K");
  line.NameDone(kStart + 250ms, false, false);
  EXPECT_EQ(line.Refresh(kStart + 250ms), "");  // too soon after the last drawing
  EXPECT_EQ(line.Refresh(kStart + 310ms), "\rcheck  2/10  20%  1 free  0 failed\x1b[K");

  // A result clears the line; it comes back even when its text did not change.
  EXPECT_EQ(line.Clear(), "\r\x1b[K");
  EXPECT_FALSE(line.Shown());
  EXPECT_EQ(line.Clear(), "");
  EXPECT_EQ(line.Refresh(kStart + 350ms), "");  // still within the tenth of a second
  EXPECT_EQ(line.Refresh(kStart + 410ms), "\rcheck  2/10  20%  1 free  0 failed\x1b[K");
  EXPECT_TRUE(line.Shown());
}

TEST(DisplayColumns, WideCharactersCountTwiceAndCutsNeverSplitThem) {
  struct Case {
    std::string text;
    int columns;
    std::string cut;  // to `columns`
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 10, "abc"},
      {"中文域名", 5, "中文"},  // the third wide character would take columns 5 and 6
      {"中文域名", 6, "中文域"},
      {"a中b", 2, "a"},
      {"ｆｕｌｌ", 3, "ｆ"},                    // full-width Latin is wide too
      {"e\xCC\x81t\xC3\xA9", 2, "e\xCC\x81t"},  // a combining accent takes no column
      {"\x1b[31mred", 6, "?[31mr"},             // the terminal is never steered from the text
      {"bad\xFF\xC3", 5, "bad??"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutToColumns(c.text, c.columns), c.cut) << c.text;
    EXPECT_LE(DisplayColumns(CutToColumns(c.text, c.columns)), c.columns) << c.text;
  }
  EXPECT_EQ(DisplayColumns("中文.com"), 8);
  EXPECT_EQ(DisplayColumns("e\xCC\x81"), 1);
}

TEST(ProgressLine, LineIsCutToTheTerminalWidth) {
  ProgressLine line("check", "free", kStart);
  line.SetTotal(100, true);
  line.WaitStarted(kStart + 100s, "HTTP 429 from 中文主机.example:443");
  for (int width : {20, 45, 66, 67}) {
    line.Clear();
    line.SetWidth(width);
    const std::string bytes = line.Refresh(kStart + 1s * width);
    ASSERT_GE(bytes.size(), 4u);
    const std::string shown = bytes.substr(1, bytes.size() - 4);
    // The last column stays free, so the line never wraps.
    EXPECT_LE(DisplayColumns(shown), width - 1) << shown;
    EXPECT_GE(DisplayColumns(shown), width - 2) << shown;
    EXPECT_EQ(shown, line.Text(kStart + 1s * width).substr(0, shown.size()));
  }
}

// What arrives on the terminal's side within `wait`, stopping early once `until` has come.
std::string ReadTerminal(int master, std::chrono::milliseconds wait, const std::string& until) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

TEST(ProgressOutput, OnATerminalResultsGoAboveTheLine) {
  int master = -1;
  int terminal = -1;
  winsize size{};
  size.ws_col = 70;
  size.ws_row = 24;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
  std::string seen;
  {
    ProgressOutput progress("check", "free", false, terminal, terminal);
    ASSERT_TRUE(progress.Active());
    progress.SetTotal(3, true);
    progress.NameDone(true, false);
    progress.Above(ProgressStream::Output, [&] { ASSERT_EQ(::write(terminal, "a.com\n", 6), 6); });
    // The line comes back below the result on its own, within its tenth of a second.
    seen = ReadTerminal(master, 3000ms, "a.com\r\n\rcheck  1/3");
    progress.NameDone(false, true);
    progress.WaitStarted(20s, "HTTP 429 from a-host-with-a-very-long-name.example:443");
    seen += ReadTerminal(master, 3000ms, "waiting");
    progress.Finish();
    seen += ReadTerminal(master, 300ms, "");
  }
  ::close(terminal);
  ::close(master);

  // Drawn at once, with the total; the name done just after may wait for the next drawing.
  const size_t drawn = seen.find("\rcheck  0/3  0%  0 free  0 failed");
  ASSERT_NE(drawn, std::string::npos) << seen;
  const size_t result = seen.find("a.com\r\n", drawn);  // the terminal turns \n into \r\n
  ASSERT_NE(result, std::string::npos) << seen;
  EXPECT_EQ(seen.substr(result - 4, 4), "\r\x1b[K")
      << "the result goes on a cleared line: " << seen;
  EXPECT_NE(seen.find("\rcheck  1/3  33%  1 free  0 failed", result), std::string::npos)
      << "drawn again below: " << seen;
  const size_t wait = seen.find("\rcheck  2/3  66%  1 free  1 failed  waiting ");
  ASSERT_NE(wait, std::string::npos) << seen;
  const std::string waitLine = seen.substr(wait + 1, seen.find("\x1b[K", wait) - wait - 1);
  EXPECT_NE(waitLine.find(" s: HTTP 429 from a-host"), std::string::npos) << waitLine;
  // Cut to the terminal's 70 columns, less the one kept free.
  EXPECT_EQ(DisplayColumns(waitLine), 69) << waitLine;
  // The end clears the line, so the summary starts on a clean one.
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\x1b[K") << seen;
}

TEST(ProgressOutput, NothingIsDrawnWhenStandardErrorIsAFileOrQuiet) {
  TempFolder folder;
  const std::string path = folder.Write("stderr.txt", "");
  const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(file, 0);
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  struct Case {
    int errFd;
    bool quiet;
  };
  for (const Case c : {Case{file, false}, Case{terminal, true}}) {
    ProgressOutput progress("check", "free", c.quiet, c.errFd, c.errFd);
    EXPECT_FALSE(progress.Active());
    progress.SetTotal(2, true);
    progress.NameDone(true, false);
    bool wrote = false;
    progress.Above(ProgressStream::Output, [&] { wrote = true; });
    EXPECT_TRUE(wrote);
    progress.WaitStarted(1s, "HTTP 429");
    progress.Finish();
  }
  EXPECT_EQ(ReadTerminal(master, 300ms, ""), "");
  ::close(terminal);
  ::close(master);
  ::close(file);
  std::ifstream written(path, std::ios::binary);
  EXPECT_EQ(written.get(), std::char_traits<char>::eof()) << "nothing in the file";
}

}  // namespace
}  // namespace dh
