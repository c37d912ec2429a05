/*
 * Tests of the in-memory toolkit check its starting control texts and panel sizes, per-control
 * revision counting, steps that other threads cannot cut into, waiting for workers on demand and
 * at destruction, observers for appends and panel drawing, timed pauses, and the one-time end of
 * the program. Every test declares its own MemoryToolkit and reads results back through getters
 * such as ReadText and Revision. Tests that start workers wait through WaitForWorkers or the end
 * of the toolkit's scope before checking shared text or atomics.
 */
#include "shell/memory_toolkit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/progress_bar.h"

namespace dh {
namespace {

using std::chrono::milliseconds;

TEST(MemoryToolkit, StartsWithTheWindowsTexts) {
  MemoryToolkit toolkit;
  EXPECT_EQ(toolkit.ReadText(Control::Edit2), "1000");
  EXPECT_EQ(toolkit.ReadText(Control::Edit5), "4");
  EXPECT_EQ(toolkit.ReadText(Control::Edit1), "");
  EXPECT_EQ(toolkit.ReadText(Control::Group1),
            "\xB2\xC9\xBC\xAF"
            "0"
            "\xB8\xF6");  // 采集0个
  EXPECT_EQ(toolkit.ReadText(Control::Group2),
            "\xCE\xB4\xD7\xA2\xB2\xE1"
            "0"
            "\xB8\xF6");  // 未注册0个
  EXPECT_EQ(toolkit.ReadText(Control::Group3),
            "\xD2\xD1\xB1\xB8\xB0\xB8"
            "0"
            "\xB8\xF6");  // 已备案0个
  EXPECT_FALSE(toolkit.IsDisabled(Control::Button1));
  EXPECT_EQ(toolkit.ReadWidth(Control::Panel1), 736);
  EXPECT_EQ(toolkit.ReadHeight(Control::Panel1), 24);
  EXPECT_EQ(toolkit.ReadPenWidth(Control::Panel1), 1);
}

TEST(MemoryToolkit, EveryChangeRaisesTheRevisionByOne) {
  MemoryToolkit toolkit;
  const std::uint64_t start = toolkit.Revision(Control::Edit1);
  // WriteText also counts as a change, so after three text changes the second append returns start
  // + 3.
  EXPECT_EQ(toolkit.AppendText(Control::Edit1, "a.com\r\n"), start + 1);
  toolkit.WriteText(Control::Edit1, "b.com\r\n");
  EXPECT_EQ(toolkit.AppendText(Control::Edit1, "c.com\r\n"), start + 3);
  toolkit.SetDisabled(Control::Edit1, true);  // not a change of the text
  std::uint64_t revision = 0;
  // The text starts at b.com because WriteText replaced a.com, and SetDisabled left the revision
  // at start + 3.
  EXPECT_EQ(toolkit.ReadTextAndRevision(Control::Edit1, revision), "b.com\r\nc.com\r\n");
  EXPECT_EQ(revision, start + 3);
  EXPECT_EQ(toolkit.Revision(Control::Edit3), 0u);  // each control counts its own
}

TEST(MemoryToolkit, OneStepIsNeverCutIntoByAnotherThread) {
  MemoryToolkit toolkit;
  constexpr int kThreads = 6;
  constexpr int kSteps = 300;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(toolkit.StartWorker([&toolkit, t] {
      const std::string tag = std::to_string(t);
      for (int k = 0; k < kSteps; ++k) {
        // The two appends with a yield between them would mix with other threads' halves unless
        // RunAsOneStep holds other steps off until this one returns.
        toolkit.RunAsOneStep([&](Toolkit& window) {
          window.AppendText(Control::Edit1, tag + "-");
          std::this_thread::yield();
          window.AppendText(Control::Edit1, tag + "\r\n");
        });
      }
    }));
  }
  toolkit.WaitForWorkers();

  const std::string text = toolkit.ReadText(Control::Edit1);
  int lines = 0;
  // Walks the CRLF-ended lines; each must split at its dash into two equal tags, and 6 × 300 =
  // 1800 lines must appear in all.
  for (std::size_t start = 0; start < text.size(); ++lines) {
    const std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    const std::size_t dash = line.find('-');
    ASSERT_NE(dash, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, dash), line.substr(dash + 1)) << "interleaved: " << line;
    start = end + 2;
  }
  EXPECT_EQ(lines, kThreads * kSteps);
}

TEST(MemoryToolkit, WaitForWorkersWaitsAlsoForWorkersStartedByWorkers) {
  MemoryToolkit toolkit;
  std::atomic<int> ended{0};
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(toolkit.StartWorker([&toolkit, &ended] {
      // This inner worker is started by a worker and sleeps 5 ms, so the count of 40 (20 outer
      // plus 20 inner) holds only if WaitForWorkers also waits for it.
      toolkit.StartWorker([&ended] {
        std::this_thread::sleep_for(milliseconds(5));
        ended.fetch_add(1);
      });
      ended.fetch_add(1);
    }));
  }
  toolkit.WaitForWorkers();
  EXPECT_EQ(ended.load(), 40);
}

TEST(MemoryToolkit, DestructionWaitsForWorkers) {
  std::atomic<bool> ended{false};
  {
    MemoryToolkit toolkit;
    ASSERT_TRUE(toolkit.StartWorker([&toolkit, &ended] {
      std::this_thread::sleep_for(milliseconds(20));
      // This append runs about 20 ms after the inner block closes, so the flag can be true only if
      // the destructor blocks until the worker ends.
      toolkit.AppendText(Control::Edit3, "late.com\r\n");  // the toolkit is still there
      ended.store(true);
    }));
  }
  EXPECT_TRUE(ended.load());
}

TEST(MemoryToolkit, ObserversSeeAppendsInOrderAndOneCallPerBar) {
  MemoryToolkit toolkit;
  std::vector<std::string> appended;
  std::vector<std::string> bars;
  toolkit.SetAppendObserver([&](Control box, const std::string& text) {
    if (box == Control::Edit3) appended.push_back(text);
  });
  // Each DrawProgressBar call is seen as one drawing that starts with a Clear op and ends with the
  // label; with 4 in all and 1 done the label is "1 / 4  25%", from 1 × 100 / 4.
  toolkit.SetPanelObserver([&](const std::vector<DrawOp>& drawing) {
    ASSERT_FALSE(drawing.empty());
    EXPECT_EQ(drawing.front().kind, DrawOp::Kind::Clear);
    bars.push_back(drawing.back().text);
  });

  toolkit.AppendText(Control::Edit3, "a.com\r\n");
  // This append also reaches the observer, but the Edit3 filter keeps it out of the list.
  toolkit.AppendText(Control::Edit1, "elsewhere\r\n");
  DrawProgressBar(toolkit, Control::Panel1, 4, 1, 0xFF8800);
  toolkit.AppendText(Control::Edit3, "b.com\r\n");
  DrawProgressBar(toolkit, Control::Panel1, 4, 2, 0xFF8800);

  EXPECT_THAT(appended, testing::ElementsAre("a.com\r\n", "b.com\r\n"));
  EXPECT_THAT(bars, testing::ElementsAre("1 / 4  25%", "2 / 4  50%"));
}

TEST(MemoryToolkit, ProcessEventsForIsAPlainPauseOnEveryThread) {
  MemoryToolkit toolkit;
  EXPECT_TRUE(toolkit.IsInterfaceThread());
  std::atomic<bool> workerWaited{false};
  ASSERT_TRUE(toolkit.StartWorker([&] {
    EXPECT_FALSE(toolkit.IsInterfaceThread());
    const auto start = std::chrono::steady_clock::now();
    // A worker is not the interface thread, yet ProcessEventsFor still waits the full 10 ms here.
    toolkit.ProcessEventsFor(milliseconds(10));
    workerWaited.store(std::chrono::steady_clock::now() - start >= milliseconds(10));
  }));
  const auto start = std::chrono::steady_clock::now();
  toolkit.ProcessEventsFor(milliseconds(10));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(10));
  toolkit.WaitForWorkers();
  EXPECT_TRUE(workerWaited.load());
}

TEST(MemoryToolkit, EndProgramRunsTheCleanUpOnceAndKeepsTheCode) {
  MemoryToolkit toolkit;
  int cleanUps = 0;
  toolkit.SetExitCleanUp([&cleanUps] { ++cleanUps; });
  EXPECT_FALSE(toolkit.Ended());
  // The second call neither runs the clean-up again nor replaces the code 3.
  toolkit.EndProgram(3);
  toolkit.EndProgram(5);
  EXPECT_TRUE(toolkit.Ended());
  EXPECT_EQ(toolkit.EndedWithCode(), 3);
  EXPECT_EQ(cleanUps, 1);
}

}  // namespace
}  // namespace dh
