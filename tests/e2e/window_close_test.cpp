// Closing the window while every job runs. The window, built and wired as the program builds it,
// lives in a child process on Qt's offscreen platform; the collector, the availability check and
// the filing check each wait for a reply that the fakes hold for good when the user closes it.
// The process must end with 0 at once: a process that waited for any of its workers would wait
// for ever, and the parent's watchdog would call that a failure.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/qt_toolkit.h"
#include "app/window_app.h"
#include "demo/fake_endpoints.h"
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

// The child: reports on `report` whether all three jobs were under way when it closed the window;
// never returns.
[[noreturn]] void CloseWhileEveryJobRuns(int report) {
  const auto say = [report](const char* line) {
    if (::write(report, line, std::strlen(line)) < 0) std::_Exit(5);
  };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "window_close_test";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);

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
  say("the close returned\n");
  std::_Exit(4);
}

TEST(WindowClose, EndsWithZeroAtOnceWhileEveryJobWaitsForAReply) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    CloseWhileEveryJobRuns(pipeFds[1]);
  }
  ::close(pipeFds[1]);

  // What the child says, up to the end of the pipe: the child's end, however it ends.
  const auto giveUp = Clock::now() + std::chrono::milliseconds(kLimitMs);
  std::string said;
  bool ended = false;
  while (!ended && Clock::now() < giveUp) {
    pollfd watch{pipeFds[0], POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0)
      said.append(buffer, static_cast<std::size_t>(got));
    else
      ended = true;
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (ended && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }

  EXPECT_EQ(said, "running\n");
  ASSERT_TRUE(ended) << "the process did not end: it waits for its workers";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dh
