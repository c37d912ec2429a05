// Closing the window. The window, built and wired as the program builds it, lives in a child
// process on Qt's offscreen platform; the parent watches how and when it ends.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "app/window_app.h"
#include "demo/fake_endpoints.h"
#include "util/charset.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

using Clock = std::chrono::steady_clock;
// The child's waits for its jobs to get going, three in all, fit well inside the parent's.
constexpr int kStartMs = 20000;
constexpr int kLimitMs = 90000;

std::string Box(const std::vector<std::string>& names, std::size_t from, std::size_t count) {
  std::string box;
  for (std::size_t i = from; i < from + count; ++i) box += names[i] + "\r\n";
  return box;
}

// The child's start: a QApplication on the offscreen platform; never returns.
template <typename Body>
[[noreturn]] void Child(int report, Body body) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "window_close_test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  const auto say = [report](const std::string& text) {
    if (::write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::_Exit(5);
  };
  body(say);
  std::_Exit(4);  // the close returned
}

// Closes the window while the collector, the availability check and the filing check each wait
// for a reply the fakes hold for good.
void CloseWhileEveryJobWaitsForAReply(const std::function<void(const std::string&)>& say) {
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 1000});
  for (Endpoint endpoint : {Endpoint::Listing, Endpoint::Availability, Endpoint::Filing})
    fakes.Hold(endpoint, true);
  SetWebSettings({.caFile = fakes.caFile()});
  WindowApp app({fakes.host(), fakes.host(), fakes.host()});
  app.window().show();
  const std::vector<std::string> names = fakes.ListingNames(4);
  app.toolkit().WriteText(Control::Edit1, Box(names, 0, 40));
  app.toolkit().WriteText(Control::Edit3, Box(names, 0, 5));

  const auto click = [&](Control button) {
    QTest::mouseClick(app.window().control(button), Qt::LeftButton);
  };
  const auto disabled = [&](Control button) { return !app.window().control(button)->isEnabled(); };
  // One after another, each once the one before has read the box that the next one empties.
  click(Control::Button3);
  bool started = QTest::qWaitFor([&] { return fakes.requests(Endpoint::Filing) == 1; }, kStartMs);
  click(Control::Button2);
  started = started &&
            QTest::qWaitFor([&] { return fakes.requests(Endpoint::Availability) == 16; }, kStartMs);
  click(Control::Button1);
  started =
      started && QTest::qWaitFor([&] { return fakes.requests(Endpoint::Listing) == 1; }, kStartMs);
  if (!started || !disabled(Control::Button1) || !disabled(Control::Button2) ||
      !disabled(Control::Button3)) {
    say("not every job was running\n");
    std::_Exit(3);
  }
  say("running\n");
  app.window().close();
}

// Closes the window while a worker keeps calling on it, so one of its steps is always waiting.
void CloseWhileAWorkerWaitsOnTheWindow(const std::function<void(const std::string&)>& say) {
  WindowApp app(Settings{});
  app.window().show();
  std::atomic<int> calls{0};
  app.toolkit().StartWorker([&] {
    for (;;) {
      app.toolkit().AppendText(Control::Edit1, "x\r\n");
      calls.fetch_add(1);
    }
  });
  if (!QTest::qWaitFor([&] { return calls.load() > 10; }, kStartMs)) std::_Exit(3);
  say("running\n");
  app.window().close();
}

// Closes the window in the middle of a collector run, telling what 编辑框1 showed at the close.
void CloseWhileCollecting(const std::string& journal,
                          const std::function<void(const std::string&)>& say) {
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 1000});
  fakes.SetLatency(Endpoint::Listing, std::chrono::milliseconds(100));
  SetWebSettings({.caFile = fakes.caFile()});
  WindowApp app({fakes.host(), fakes.host(), fakes.host()}, {.journalFolder = journal});
  app.window().show();
  app.toolkit().WriteText(Control::Edit2, "100000");
  QTest::mouseClick(app.window().control(Control::Button1), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return app.toolkit().ReadText(Control::Edit1).size() > 2000; },
                       kStartMs))
    std::_Exit(3);
  // Nothing runs between the read and the close: no line can come in between.
  say("running\n" + AnsiToUtf8(app.toolkit().ReadText(Control::Edit1)));
  app.window().close();
}

struct ChildEnd {
  std::string said;
  bool ended = false;
  int status = 0;
  Clock::duration lastWordToEnd{};  // from the child's last word to its end
};

ChildEnd RunChild(const std::function<void(int report)>& child) {
  ChildEnd end;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return end;
  const pid_t pid = ::fork();
  if (pid < 0) return end;
  if (pid == 0) {
    ::close(pipeFds[0]);
    child(pipeFds[1]);
    std::_Exit(6);
  }
  ::close(pipeFds[1]);
  // What the child says, up to the end of the pipe: the child's end, however it ends.
  const auto giveUp = Clock::now() + std::chrono::milliseconds(kLimitMs);
  auto lastWord = Clock::now();
  while (!end.ended && Clock::now() < giveUp) {
    pollfd watch{pipeFds[0], POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0) {
      end.said.append(buffer, static_cast<std::size_t>(got));
      lastWord = Clock::now();
    } else {
      end.ended = true;
      end.lastWordToEnd = Clock::now() - lastWord;
    }
  }
  ::close(pipeFds[0]);
  while (end.ended && ::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
  }
  if (!end.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &end.status, 0);
  }
  return end;
}

// The process must end with 0 within 2 s of the close, whatever its workers wait for: a process
// that waited for any of them would wait for ever, or until their requests time out.
TEST(WindowClose, EndsWithZeroAtOnceWhateverItsWorkersWaitFor) {
  struct Row {
    const char* what;
    void (*body)(const std::function<void(const std::string&)>&);
  };
  const Row rows[] = {
      {"every job waits for a reply", CloseWhileEveryJobWaitsForAReply},
      {"a worker waits on the window", CloseWhileAWorkerWaitsOnTheWindow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ChildEnd end = RunChild([&](int report) { Child(report, row.body); });
    EXPECT_EQ(end.said, "running\n");
    ASSERT_TRUE(end.ended) << "the process did not end: it waits for its workers";
    EXPECT_LT(end.lastWordToEnd, std::chrono::seconds(2));
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 0);
  }
}

// The journal is on the disk line by line: read right after the window ended the process in the
// middle of a run, it holds exactly what the list showed.
TEST(WindowClose, TheJournalHoldsWhatTheListShowedAtTheClose) {
  char folder[] = "/tmp/window_close_test.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string journal = std::string(folder) + "/journal";
  const ChildEnd end = RunChild([&](int report) {
    Child(report, [&](const auto& say) { CloseWhileCollecting(journal, say); });
  });
  ASSERT_TRUE(end.ended);
  EXPECT_LT(end.lastWordToEnd, std::chrono::seconds(2));
  ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
  ASSERT_EQ(end.said.rfind("running\n", 0), 0u) << end.said.substr(0, 200);
  const std::string shown = ReplaceText(end.said.substr(8), "\r\n", "\n");

  std::string written;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(journal)) {
    ++files;
    std::ifstream file(entry.path(), std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(file), {});
    EXPECT_TRUE(entry.path().string().ends_with("-collected.txt")) << entry.path();
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(written, shown);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dh

// Its own main: the tests fork, and a watchdog thread in the parent could leave a lock held in
// the child.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
