// Signals as supervisors, terminals and shells send them: several deliveries of one stop, a
// second stop that ends the program at once, signals the program was started ignoring, and
// signals that come while the program is still starting. Times are printed, and held only to
// bounds generous enough for a loaded machine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "program_child.h"

namespace dh {
namespace {
using ::testing::UnorderedElementsAreArray;

class CommandLineSignals : public ProgramTest {
 protected:
  // A check of 40 names against a slow site, 4 at a time.
  std::vector<std::string> SlowCheck(const std::string& failed) {
    names_ = fakes_.ListingNames(4);
    names_.resize(40);
    WriteFile(Path("names.txt"), Lines(names_));
    fakes_.ResetCounters();
    fakes_.SetLatency(Endpoint::Availability, milliseconds(300));
    return Check({"--availability-workers", "4", "--failed", failed, Path("names.txt")});
  }

  // Every name is free and written, or listed in `failed` (in input order, no name twice), or
  // was answered taken; the summary's counts say the same.
  void ExpectEveryNameAccountedFor(const std::string& failed, const std::string& summary) {
    const std::vector<std::string> out = LinesOf(ReadAll(Path("out.txt")));
    const std::vector<std::string> listed = LinesOf(ReadAll(failed));
    EXPECT_FALSE(Exists(failed + ".part"));
    EXPECT_TRUE(InOrder(listed, names_));
    EXPECT_EQ(SetOf(listed).size(), listed.size());
    for (const std::string& name : out) EXPECT_EQ(SetOf(listed).count(name), 0u) << name;
    std::set<std::string> free = SetOf(out);
    for (const std::string& name : FreeOf(names_)) {
      EXPECT_TRUE(free.count(name) == 1 || SetOf(listed).count(name) == 1) << name << " lost";
    }
    std::smatch counts;
    ASSERT_TRUE(std::regex_match(
        summary, counts,
        std::regex(
            "check: 40 read, ([0-9]+) free, 0 failed, ([0-9]+) not asked \\(interrupted\\)")))
        << summary;
    EXPECT_EQ(std::stoul(counts[1]), out.size());
    EXPECT_EQ(std::stoul(counts[2]), listed.size());
    EXPECT_GT(listed.size(), 0u);
  }

  std::vector<std::string> names_;
};

// `timeout` signals the program and then its whole group; `kill` to the program and at once to
// its group does the same by hand. Each pair is one stop: the run ends in order by that signal,
// with its summary and a complete list. Run twice, as the second delivery races the first.
TEST_F(CommandLineSignals, TwoDeliveriesOfOneSignalAreOneStop) {
  struct Row {
    const char* what;
    int signal;
    bool byTimeout;
  };
  const Row rows[] = {
      {"timeout -s INT", SIGINT, true},
      {"timeout -s TERM", SIGTERM, true},
      {"timeout -s HUP", SIGHUP, true},
      {"kill -s INT, then -PGID", SIGINT, false},
      {"kill -s TERM, then -PGID", SIGTERM, false},
      {"kill -s HUP, then -PGID", SIGHUP, false},
  };
  const std::string failed = Path("failed.txt");
  for (const Row& row : rows) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(row.what) + ", round " + std::to_string(round));
      const std::vector<std::string> arguments = SlowCheck(failed);
      const std::string signalName = row.signal == SIGINT    ? "INT"
                                     : row.signal == SIGTERM ? "TERM"
                                                             : "HUP";
      // timeout's --preserve-status passes the program's own status on.
      Child child({.arguments = arguments,
                   .outPath = Path("out.txt"),
                   .errPath = Path("err.txt"),
                   .wrapper = row.byTimeout
                                  ? std::vector<std::string>{"timeout", "--preserve-status", "-s",
                                                             signalName, "1.5"}
                                  : std::vector<std::string>{},
                   .ownGroup = !row.byTimeout});
      if (!row.byTimeout) {
        ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(Endpoint::Availability) >= 8; }));
        child.Signal(row.signal);
        child.SignalGroup(row.signal);
      }
      EXPECT_EQ(child.Wait(), 128 + row.signal);
      std::printf("%s: ended %lld ms after the %s\n", row.what,
                  static_cast<long long>(child.SinceSignal().count()),
                  row.byTimeout ? "start" : "signal");
      ExpectEveryNameAccountedFor(failed, LastLine(ReadAll(Path("err.txt"))));
    }
  }
}

// A second signal after the first stop's second has passed ends the program at once, within the
// requests' grace, and still leaves the complete list: the names not asked are known.
TEST_F(CommandLineSignals, ASecondSignalLaterEndsAtOnceWithTheListComplete) {
  const std::vector<std::string> stalled = {"sa.com", "sb.com", "sc.com", "sd.com"};
  for (const std::string& name : stalled) {
    fakes_.SetFault(Endpoint::Availability, name, Fault::Stall);
  }
  WriteFile(Path("names.txt"), Lines(stalled) + "more.com\nrest.com\n");
  const std::string failed = Path("failed.txt");
  for (const int second : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(second);
    fakes_.ResetCounters();
    Child child(
        {.arguments = Check({"--availability-workers", "4", "--failed", failed, Path("names.txt")}),
         .outPath = Path("out.txt"),
         .errPath = Path("err.txt")});
    ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(Endpoint::Availability) >= 4; }));
    child.Signal(SIGINT);
    std::this_thread::sleep_for(milliseconds(1500));
    child.Signal(second);
    EXPECT_EQ(child.Wait(), 128 + second);
    // Not by the signal's default action after an orderly end, but by an exit at once.
    EXPECT_FALSE(child.endedBySignal());
    std::printf("a second signal 1.5 s after the first: ended %lld ms after it\n",
                static_cast<long long>(child.SinceSignal().count()));
    EXPECT_EQ(
        LinesOf(ReadAll(failed)),
        (std::vector<std::string>{"sa.com", "sb.com", "sc.com", "sd.com", "more.com", "rest.com"}));
    EXPECT_FALSE(Exists(failed + ".part"));
  }
}

// A signal ignored when the program started stays ignored, as `nohup` and `trap ''` (and a
// non-interactive shell's `cmd &` for SIGINT) expect; the others still stop the run.
TEST_F(CommandLineSignals, SignalsIgnoredAtTheStartStayIgnored) {
  struct Row {
    const char* what;
    std::vector<int> ignored;
    int sent;
    int status;
  };
  const Row rows[] = {
      {"nohup, then SIGHUP", {SIGHUP}, SIGHUP, 0},
      {"SIGINT ignored, then SIGINT", {SIGINT}, SIGINT, 0},
      {"SIGINT ignored, then SIGTERM", {SIGINT}, SIGTERM, 128 + SIGTERM},
  };
  const std::string failed = Path("failed.txt");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::string> arguments = SlowCheck(failed);
    fakes_.SetLatency(Endpoint::Availability, milliseconds(100));
    Child child({.arguments = arguments,
                 .outPath = Path("out.txt"),
                 .errPath = Path("err.txt"),
                 .ignored = row.ignored});
    ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(Endpoint::Availability) >= 4; }));
    child.Signal(row.sent);
    EXPECT_EQ(child.Wait(), row.status);
    if (row.status == 0) {
      EXPECT_EQ(LastLine(ReadAll(Path("err.txt"))),
                "check: 40 read, " + std::to_string(FreeOf(names_).size()) + " free, 0 failed");
      // Sixteen requests in flight answer in any order.
      EXPECT_THAT(LinesOf(ReadAll(Path("out.txt"))), UnorderedElementsAreArray(FreeOf(names_)));
      EXPECT_EQ(ReadAll(failed), "");
    } else {
      ExpectEveryNameAccountedFor(failed, LastLine(ReadAll(Path("err.txt"))));
    }
  }
}

// A signal while the program is still starting, counted from main's first step (the signals
// blocked): before its jobs exist or just as they begin. No job may start past the stop: the
// collector asks at most the page in flight, the check lists every name.
TEST_F(CommandLineSignals, ASignalJustAfterTheStartStopsEveryJobInOrder) {
  fakes_.SetLatency(Endpoint::Listing, milliseconds(300));
  const std::string failed = Path("failed.txt");
  for (const int afterMs : {1, 10, 40}) {
    for (const bool collect : {true, false}) {
      SCOPED_TRACE(std::string(collect ? "collect" : "check") + " signalled after " +
                   std::to_string(afterMs) + " ms");
      const std::vector<std::string> arguments =
          collect ? Collect({"--count", "1000"}) : SlowCheck(failed);
      ::unlink(failed.c_str());
      fakes_.ResetCounters();
      Child child({.arguments = arguments, .outPath = Path("out.txt"), .errPath = Path("err.txt")});
      const auto blocked = child.WaitForBlocked(SIGINT, milliseconds(20000));
      ASSERT_TRUE(blocked);
      std::this_thread::sleep_until(*blocked + milliseconds(afterMs));
      child.Signal(SIGINT);
      EXPECT_EQ(child.Wait(), 130);
      const std::string err = ReadAll(Path("err.txt"));
      std::printf("%s signalled %d ms into main (%lld ms after the exec): ended %lld ms later\n",
                  collect ? "collect" : "check", afterMs,
                  static_cast<long long>(
                      std::chrono::duration_cast<milliseconds>(*blocked - child.execed()).count()),
                  static_cast<long long>(child.SinceSignal().count()));
      EXPECT_LT(child.SinceSignal(), milliseconds(3000));
      if (collect) {
        EXPECT_LE(fakes_.requests(Endpoint::Listing), 1u);
        const std::size_t collected = LinesOf(ReadAll(Path("out.txt"))).size();
        EXPECT_LE(collected, 100u);
        EXPECT_EQ(LastLine(err), "collect: " + std::to_string(collected) +
                                     " collected, 0 failed, paging stopped (interrupted)");
      } else {
        ExpectEveryNameAccountedFor(failed, LastLine(err));
      }
    }
  }
}

// The window takes the same signals: one stops its jobs as Esc does and ends the program by that
// signal once they have ended; one it was started ignoring stays ignored.
TEST_F(CommandLineSignals, TheWindowEndsByASignalUnlessItWasStartedIgnoringIt) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
  struct Row {
    const char* what;
    std::vector<int> ignored;
    int sent;
  };
  const Row rows[] = {
      {"SIGTERM", {}, SIGTERM},
      {"SIGINT", {}, SIGINT},
      {"nohup, then SIGHUP and SIGTERM", {SIGHUP}, SIGHUP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Child child({.arguments = {"--availability-host", fakes_.host(), "--ca-file", fakes_.caFile()},
                 .outPath = Path("out.txt"),
                 .errPath = Path("err.txt"),
                 .ignored = row.ignored});
    ASSERT_TRUE(child.WaitForBlocked(SIGTERM, milliseconds(20000)));
    std::this_thread::sleep_for(milliseconds(1000));  // the window up and its loop running
    child.Signal(row.sent);
    if (!row.ignored.empty()) {
      // Still there a good while later; only then the signal it takes.
      std::this_thread::sleep_for(milliseconds(500));
      child.Signal(SIGTERM);
      EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    } else {
      EXPECT_EQ(child.Wait(), 128 + row.sent);
    }
    EXPECT_TRUE(child.endedBySignal()) << "in order, then by the signal's default action";
    std::printf("the window, %s: ended %lld ms after the signal\n", row.what,
                static_cast<long long>(child.SinceSignal().count()));
    EXPECT_LT(child.SinceSignal(), milliseconds(3000));
  }
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace dh
