// The program itself, cut short and piped: signals and a reader that goes away end a run in
// order with the --failed list as the way to go on; names flow through pipes; outputs that cannot
// be written end the run; each exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "demo/temp_file.h"
#include "program_child.h"

namespace dh {
namespace {

// A pseudo-terminal of a given width for the program's standard error (and output): what the
// program draws is read on the test's side as it comes, so the program never waits on it.
class Terminal {
 public:
  explicit Terminal(unsigned short columns) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    side_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    ::ioctl(side_, TIOCSWINSZ, &size);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once every program has closed its side
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  ~Terminal() {
    CloseSide();
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }
  bool valid() const { return side_ >= 0; }
  // The program's end, to hand to a child; closed here once the children have it.
  int side() const { return side_; }
  void CloseSide() {
    if (side_ >= 0) ::close(side_);
    side_ = -1;
  }
  std::string Shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  bool WaitFor(const std::regex& pattern, milliseconds limit = milliseconds(20000)) {
    return WaitUntil([&] { return std::regex_search(Shown(), pattern); }, limit);
  }
  // Everything, once every program has closed the terminal.
  std::string All() {
    CloseSide();
    if (reader_.joinable()) reader_.join();
    return Shown();
  }

 private:
  int master_ = -1;
  int side_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string shown_;
};

// The progress lines `command` drew, in order, as the terminal shows each.
std::vector<std::string> DrawnLines(const std::string& shown, const std::string& command) {
  std::vector<std::string> lines;
  const std::regex drawn("(" + command + "  [^\r\n\x1b]*)\x1b\\[K");
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), drawn);
       it != std::sregex_iterator(); ++it)
    lines.push_back((*it)[1]);
  return lines;
}

// The columns a line takes on the terminal: one a character.
std::size_t ColumnsOf(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

class CommandLineStop : public ProgramTest {};

// A check against a slow site cut short four ways: each ends within 3 s of the cut (a generous
// bound here) by its own signal, says what was not asked, and leaves in --failed exactly the
// failed names and those not asked, in input order. A resume over that list finishes the job.
TEST_F(CommandLineStop, ACutShortCheckEndsInOrderAndTheFailedListResumesIt) {
  const std::vector<std::string> names = [&] {
    std::vector<std::string> all = fakes_.ListingNames(4);
    return std::vector<std::string>(all.begin(), all.begin() + 40);
  }();
  const std::vector<std::string> refused = {names[1], names[3]};
  struct Row {
    const char* what;
    int signal;       // 0: standard output's reader goes away
    int status;       // as the shell sees it
    const char* cut;  // the summary's last words
  };
  const Row rows[] = {
      {"SIGINT", SIGINT, 130, " (interrupted)"},
      {"SIGTERM", SIGTERM, 143, " (interrupted)"},
      {"SIGHUP", SIGHUP, 129, " (interrupted)"},
      {"reader gone", 0, 141, " (output closed)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fakes_.ResetCounters();
    fakes_.SetLatency(Endpoint::Availability, milliseconds(400));
    for (const std::string& name : refused) fakes_.SetStatus(Endpoint::Availability, name, 503);
    const std::string failed = Path("failed.txt");
    WriteFile(Path("names.txt"), Lines(names));
    Pipe output;
    Child child(
        {.arguments = Check({"--availability-workers", "4", "--failed", failed, Path("names.txt")}),
         .out = row.signal == 0 ? output.write() : -1,
         .outPath = Path("out.txt"),
         .errPath = Path("err.txt")});
    output.CloseWrite();
    std::string firstResult;
    if (row.signal != 0) {
      // Under way: the refused names have been answered, others are in flight.
      ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(Endpoint::Availability) >= 9; }));
      child.Signal(row.signal);
    } else {
      firstResult = ReadLineFrom(output.read(), milliseconds(20000));
      ASSERT_FALSE(firstResult.empty());
      output.CloseRead();
      child.Signal(0);  // the clock starts at the reader's going
    }
    EXPECT_EQ(child.Wait(), row.status);
    EXPECT_LT(child.SinceSignal(), milliseconds(4500));

    const std::string err = ReadAll(Path("err.txt"));
    const std::vector<std::string> unanswered = LinesOf(ReadAll(failed));
    EXPECT_FALSE(Exists(failed + ".part"));
    EXPECT_TRUE(InOrder(unanswered, names));
    for (const std::string& name : refused) EXPECT_EQ(SetOf(unanswered).count(name), 1u);
    const std::vector<std::string> free =
        row.signal == 0 ? std::vector<std::string>{firstResult} : LinesOf(ReadAll(Path("out.txt")));
    // Free counts only lines written; a free name whose line found no reader is listed, "not
    // written", like one not asked. Every name read is in exactly one count.
    std::smatch found;
    const std::string summary = LastLine(err);
    ASSERT_TRUE(std::regex_match(
        summary, found,
        std::regex("check: 40 read, ([0-9]+) free, 2 failed \\(2 HTTP 503 from [0-9.:]+\\)"
                   "(, ([0-9]+) not written)?, ([0-9]+) not asked" +
                   std::regex_replace(row.cut, std::regex("[()]"), "\\$&"))))
        << summary;
    const std::size_t notWritten = found[3].matched ? std::stoul(found[3]) : 0;
    const std::size_t notAsked = std::stoul(found[4]);
    EXPECT_GT(notAsked, 0u);
    EXPECT_EQ(unanswered.size(), refused.size() + notWritten + notAsked);
    if (row.signal != 0) {
      EXPECT_EQ(found[1], std::to_string(free.size()));
      EXPECT_EQ(notWritten, 0u);
    } else {
      // Lines still in the pipe when its reader went had reached the system: written.
      EXPECT_GE(std::stoul(found[1]), 1u);
    }
    // No name is both answered free and listed again.
    for (const std::string& name : free) EXPECT_EQ(SetOf(unanswered).count(name), 0u) << name;

    if (row.signal == SIGINT) {
      // The resume: the list is the input and the list again, until nothing is left.
      fakes_.SetLatency(Endpoint::Availability, milliseconds(0));
      for (const std::string& name : refused) fakes_.SetStatus(Endpoint::Availability, name, 200);
      const Ran resumed = RunWith(Check({failed, "--failed", failed}), "", folder_);
      EXPECT_EQ(resumed.status, 0) << resumed.err;
      EXPECT_EQ(ReadAll(failed), "");
      std::set<std::string> all = SetOf(free);
      for (const std::string& name : LinesOf(resumed.out)) all.insert(name);
      EXPECT_EQ(all, SetOf(FreeOf(names)));
    }
  }
}

// The collector stops paging at a signal and says so; what it printed stays.
TEST_F(CommandLineStop, AnInterruptedCollectorSaysItStoppedPaging) {
  fakes_.SetLatency(Endpoint::Listing, milliseconds(500));
  Child child({.arguments = Collect({"--count", "1000"}),
               .outPath = Path("out.txt"),
               .errPath = Path("err.txt")});
  ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(Endpoint::Listing) >= 2; }));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 130);
  EXPECT_LT(child.SinceSignal(), milliseconds(4500));
  const std::size_t collected = LinesOf(ReadAll(Path("out.txt"))).size();
  EXPECT_GE(collected, 100u);
  EXPECT_LT(collected, 1000u);
  EXPECT_EQ(LastLine(ReadAll(Path("err.txt"))),
            "collect: " + std::to_string(collected) +
                " collected, 0 failed, paging stopped (interrupted)");
}

// Waits that would last long end at once: a Retry-After that holds the whole run, and the filing
// delay between two look-ups. Requests that never get a reply are aborted after their grace.
TEST_F(CommandLineStop, ASignalEndsLongWaitsAtOnce) {
  const std::vector<std::string> names = {"a.com", "b.com", "c.com"};
  const std::vector<std::string> stalled = {"sa.com", "sb.com", "sc.com"};
  fakes_.SetStatus(Endpoint::Availability, "a.com", 429, "50");
  for (const std::string& name : stalled)
    fakes_.SetFault(Endpoint::Availability, name, Fault::Stall);
  const std::string failed = Path("failed.txt");
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> input;
    Endpoint endpoint;
    std::size_t requests;  // reached the fake before the signal
    std::string summary;
    std::vector<std::string> listed;  // in --failed
    milliseconds limit;               // from the signal to the end, with a generous margin
  };
  const Row rows[] = {
      {"Retry-After", Check({"--retries", "3", "--availability-workers", "1", "--failed", failed}),
       names, Endpoint::Availability, 1,
       // The name waiting out the Retry-After keeps the 429 it got.
       "check: 3 read, 0 free, 1 failed (1 HTTP 429 from " + fakes_.host() +
           "), 2 not asked (interrupted)",
       names, milliseconds(1500)},
      {"filing delay",
       Filing({"--filing-delay-ms", "60000", "--failed", failed}),
       names,
       Endpoint::Filing,
       1,
       "filing: 3 read, " + std::string(FakeEndpoints::ExpectedTitle("a.com").empty() ? "0" : "1") +
           " filed, 0 failed, 2 not asked (interrupted)",
       {"b.com", "c.com"},
       milliseconds(1500)},
      // The grace is 2 s; the end comes within 3 s of the signal.
      {"requests that never get a reply", Check({"--failed", failed}), stalled,
       Endpoint::Availability, 3, "check: 3 read, 0 free, 0 failed, 3 not asked (interrupted)",
       stalled, milliseconds(4000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fakes_.ResetCounters();
    WriteFile(Path("names.txt"), Lines(row.input));
    const int in = ::open(Path("names.txt").c_str(), O_RDONLY | O_CLOEXEC);
    Child child({.arguments = row.arguments,
                 .in = in,
                 .outPath = Path("out.txt"),
                 .errPath = Path("err.txt")});
    ::close(in);
    ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(row.endpoint) >= row.requests; }));
    std::this_thread::sleep_for(milliseconds(300));  // into the wait
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 130);
    EXPECT_LT(child.SinceSignal(), row.limit);
    EXPECT_EQ(LastLine(ReadAll(Path("err.txt"))), row.summary);
    EXPECT_EQ(LinesOf(ReadAll(failed)), row.listed);
  }
}

TEST_F(CommandLineStop, TheFailedListCanBeTheInputAndIsReplacedOnlyAtTheEnd) {
  const std::string list = Path("list.txt");
  fakes_.SetStatus(Endpoint::Availability, "b.com", 503);
  struct Row {
    const char* what;
    bool fromStandardInput;
  };
  for (const Row& row : {Row{"FILE", false}, Row{"standard input", true}}) {
    SCOPED_TRACE(row.what);
    WriteFile(list, "a.com\nb.com\nc.com\n");
    WriteFile(list + ".part", "stale\n");
    std::vector<std::string> arguments = Check({"--failed", list});
    if (!row.fromStandardInput) arguments.push_back(list);
    const Ran ran = RunWith(arguments, row.fromStandardInput ? ReadAll(list) : "", folder_);
    EXPECT_EQ(ran.status, 3) << ran.err;
    EXPECT_EQ(LastLine(ran.err), "check: 3 read, " +
                                     std::to_string(FreeOf({"a.com", "c.com"}).size()) +
                                     " free, 1 failed (1 HTTP 503 from " + fakes_.host() + ")");
    EXPECT_EQ(ReadAll(list), "b.com\n");
    EXPECT_FALSE(Exists(list + ".part"));
  }
  // Nothing is run, so the list stays what it was.
  struct Untouched {
    const char* what;
    std::vector<std::string> arguments;
    int status;
  };
  const Untouched untouched[] = {
      {"a usage error", Check({"--failed", list, "--bogus"}), 2},
      {"an input that cannot be read", Check({"--failed", list, Path("missing.txt")}), 2},
      {"a device as input", Check({"--failed", list, "/dev/zero"}), 2},
  };
  for (const Untouched& row : untouched) {
    SCOPED_TRACE(row.what);
    WriteFile(list, "kept.com\n");
    ::unlink((list + ".part").c_str());
    EXPECT_EQ(RunWith(row.arguments, "", folder_).status, row.status);
    EXPECT_EQ(ReadAll(list), "kept.com\n");
    EXPECT_FALSE(Exists(list + ".part"));
  }
}

TEST_F(CommandLineStop, ExitStatuses) {
  fakes_.SetStatus(Endpoint::Availability, "b.com", 503);
  fakes_.SetStatus(Endpoint::Availability, "x.com", 503);
  fakes_.SetStatus(Endpoint::Listing, "2", 500);
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    int status;
  };
  const Row rows[] = {
      {"all answered", Check(), "a.com\nc.com\n", 0},
      {"some failed", Check(), "a.com\nb.com\n", 3},
      {"all failed", Check(), "b.com\nx.com\n", 3},
      {"collect with a failed page", Collect({"--count", "300"}), "", 3},
      {"skipped lines only", Check(), "no-dot\nhttps://a.com/\n", 0},
      {"usage error", Check({"--count", "3"}), "", 2},
      {"a device as input", Check({"/dev/zero"}), "", 2},
      {"a settings file that is no file", {"--config", "/nonexistent.ini", "check"}, "", 2},
  };
  for (const Row& row : rows) {
    const Ran ran = RunWith(row.arguments, row.input, folder_);
    EXPECT_EQ(ran.status, row.status) << row.what << ": " << ran.err;
  }
}

// Each message of a run that cannot go on: the status, and the last line on standard error.
TEST_F(CommandLineStop, OutputsThatCannotBeWrittenAndInputThatNeverEnds) {
  fakes_.SetStatus(Endpoint::Availability, "b.com", 503);
  std::string many;
  for (const std::string& name : FreeOf(fakes_.ListingNames(4))) many += name + "\n";
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    long fileSizeCap;
    int status;
    std::string lastLine;
  };
  const std::string failed = Path("failed.txt");
  // More failed names than the size cap lets the list hold; standard error stays below it.
  std::string unreachable;
  for (int k = 0; k < 300; ++k) unreachable += "n" + std::to_string(k) + ".com\n";
  const Row rows[] = {
      {"standard output on a full disk", Check({"-"}), many, -1, 1,
       "domain-hunter: standard output: No space left on device"},
      {"a --failed list on a full disk",
       {"check", "--availability-host", "127.0.0.1:1", "--failed", failed},
       unreachable,
       1024,
       1,
       "domain-hunter: " + failed + ": File too large"},
      {"a device as FILE", Check({"/dev/zero"}), "", -1, 2,
       "domain-hunter: /dev/zero: not a regular file or pipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ran ran;
    if (row.arguments.back() == "-") {
      // Standard output on /dev/full.
      const std::string in = Path("in.txt");
      WriteFile(in, row.input);
      const int descriptor = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
      Child child({.arguments = row.arguments,
                   .in = descriptor,
                   .outPath = "/dev/full",
                   .errPath = Path("err.txt")});
      ran.status = child.Wait();
      ::close(descriptor);
      ran.err = ReadAll(Path("err.txt"));
    } else {
      ran = RunWith(row.arguments, row.input, folder_, row.fileSizeCap);
    }
    EXPECT_EQ(ran.status, row.status) << ran.err;
    EXPECT_EQ(LastLine(ran.err), row.lastLine);
  }
  // Standard input that never ends is refused at the cap, in memory that stays bounded.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  Child child(
      {.arguments = Check(), .in = zero, .outPath = Path("out.txt"), .errPath = Path("err.txt")});
  ::close(zero);
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_EQ(LastLine(ReadAll(Path("err.txt"))), "domain-hunter: (stdin): more than 1 GiB of input");
  // A file whose size says it is too large: refused before its first name is asked.
  const std::string huge = Path("huge.txt");
  WriteFile(huge, "a.com\n");
  ASSERT_EQ(::truncate(huge.c_str(), (1LL << 30) + 1), 0);  // sparse: no disk taken
  fakes_.ResetCounters();
  const Ran refused = RunWith(Check({huge}), "", folder_);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(LastLine(refused.err), "domain-hunter: " + huge + ": more than 1 GiB of input");
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 0u);
}

// A name written to the pipe is asked while the input is still open.
TEST_F(CommandLineStop, NamesAreAskedAsTheyArrive) {
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    Endpoint endpoint;
  };
  const Row rows[] = {{"check", Check(), Endpoint::Availability},
                      {"filing", Filing(), Endpoint::Filing}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fakes_.ResetCounters();
    Pipe input;
    Child child({.arguments = row.arguments,
                 .in = input.read(),
                 .outPath = Path("out.txt"),
                 .errPath = Path("err.txt")});
    input.CloseRead();
    ASSERT_EQ(::write(input.write(), "a.com\n", 6), 6);
    EXPECT_TRUE(WaitUntil([&] { return fakes_.requests(row.endpoint) == 1; }));
    ASSERT_EQ(::write(input.write(), "b.com\n", 6), 6);
    EXPECT_TRUE(WaitUntil([&] { return fakes_.requests(row.endpoint) == 2; }));
    input.CloseWrite();
    EXPECT_EQ(child.Wait(), 0) << ReadAll(Path("err.txt"));
  }
}

// collect | check | filing: the three run side by side, so the first filed line comes out
// before the collector has ended.
TEST_F(CommandLineStop, ThreeJobsInOnePipeOverlap) {
  fakes_.SetLatency(Endpoint::Listing, milliseconds(700));
  Pipe collected, free, filed;
  Child collect({.arguments = Collect({"--count", "500", "--quiet"}),
                 .out = collected.write(),
                 .errPath = Path("collect.err")});
  collected.CloseWrite();
  Child check({.arguments = Check({"--quiet"}),
               .in = collected.read(),
               .out = free.write(),
               .errPath = Path("check.err")});
  collected.CloseRead();
  free.CloseWrite();
  Child filing({.arguments = Filing({"--quiet"}),
                .in = free.read(),
                .out = filed.write(),
                .errPath = Path("filing.err")});
  free.CloseRead();
  filed.CloseWrite();
  const std::string first = ReadLineFrom(filed.read(), milliseconds(30000));
  const auto firstAt = Clock::now();
  EXPECT_NE(first.find('|'), std::string::npos);
  EXPECT_EQ(collect.Wait(), 0) << ReadAll(Path("collect.err"));
  EXPECT_LT(firstAt, collect.ended());
  while (!ReadLineFrom(filed.read(), milliseconds(5000)).empty()) {
  }
  EXPECT_EQ(check.Wait(), 0) << ReadAll(Path("check.err"));
  EXPECT_EQ(filing.Wait(), 0) << ReadAll(Path("filing.err"));
}

TEST_F(CommandLineStop, QuietKeepsTheSummaryAndSkippedLinesSayWhy) {
  const Ran ran =
      RunWith(Check({"--quiet"}),
              "a.com\nhttps://www.x.com/\nA.COM\nlocalhost\nbad\xFF.com\na.com\n", folder_);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err,
            "domain-hunter: (stdin):2: skipped: a URL, not a name\n"
            "domain-hunter: (stdin):4: skipped: no dot\n"
            "domain-hunter: (stdin):5: skipped: neither UTF-8 nor GB18030 (GBK) text\n"
            "check: 1 read, 3 lines skipped, 2 repeated, " +
                std::to_string(FreeOf({"a.com"}).size()) + " free, 0 failed\n");
}

// A collector run that ends before its count says why.
TEST_F(CommandLineStop, ACollectorRunEndingShortSaysWhy) {
  struct Row {
    const char* what;
    std::function<void(FakeEndpoints&)> arrange;
    std::string ending;
  };
  const Row rows[] = {
      {"repeated", [](FakeEndpoints& f) { f.RepeatPage(1); },
       "collect: 100 collected, 0 failed, stopped early: the listing repeated a name"},
      {"failed pages",
       [](FakeEndpoints& f) {
         for (int page = 2; page <= 6; ++page)
           f.SetStatus(Endpoint::Listing, std::to_string(page), 500);
       },
       "collect: 100 collected, 5 failed (5 HTTP 500 from {HOST}), stopped early: 5 failed "
       "pages in a row"},
      {"empty pages",
       [](FakeEndpoints& f) {
         for (int page = 2; page <= 6; ++page) f.SetListingReply(page, "{\"data\":[]}");
       },
       "collect: 100 collected, 0 failed, stopped early: 5 empty pages"},
  };
  for (const Row& row : rows) {
    FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 2000});
    row.arrange(fakes);
    const Ran ran = RunWith({"collect", "--count", "1000", "--expired-list-host", fakes.host(),
                             "--ca-file", fakes.caFile()},
                            "", folder_);
    std::string ending = row.ending;
    if (const auto at = ending.find("{HOST}"); at != std::string::npos)
      ending.replace(at, 6, fakes.host());
    EXPECT_EQ(LastLine(ran.err), ending) << row.what;
  }
}

// On a terminal: the progress line with its fields, redrawn in place, cleared before a result
// printed to the same terminal and before the summary.
TEST_F(CommandLineStop, TheProgressLineOnATerminal) {
  fakes_.SetLatency(Endpoint::Availability, milliseconds(20));
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  std::vector<std::string> names = fakes_.ListingNames(4);
  names.resize(300);
  WriteFile(Path("names.txt"), Lines(names));
  Child child({.arguments = Check({"--availability-workers", "4", Path("names.txt")}),
               .out = terminal,
               .err = terminal});
  ::close(terminal);
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has closed the terminal
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(master);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("\rcheck  [0-9]+/300  [0-9]+%  [0-9]+ free  0 failed  [0-9]+/s  "
                        "[0-9]+:[0-9][0-9] left\x1b\\[K")))
      << shown;
  // Results are printed on a cleared line, and so is the summary.
  EXPECT_TRUE(std::regex_search(shown, std::regex("\r\x1b\\[K[a-z0-9]+\\.[a-z]+\r\n"))) << shown;
  EXPECT_TRUE(
      std::regex_search(shown, std::regex("\r\x1b\\[Kcheck: 300 read, [0-9]+ free, 0 failed\r\n$")))
      << shown;
}

// Names arrive on a pipe, answered one at a time in their order, one request refused: the line
// counts exactly what was written and failed, with no total while names still come; a skipped
// line said meanwhile comes on a cleared line with the progress drawn again below it; every
// redraw after a result already counts it.
TEST_F(CommandLineStop, TheProgressLineCountsExactlyAndClearsItselfForAWarning) {
  const std::vector<std::string> all = fakes_.ListingNames(4);
  const std::vector<std::string> free = FreeOf(all);
  std::vector<std::string> taken;
  for (const std::string& name : all)
    if (std::find(free.begin(), free.end(), name) == free.end()) taken.push_back(name);
  ASSERT_GE(free.size(), 4u);
  ASSERT_GE(taken.size(), 2u);
  const std::vector<std::string> first = {free[0], free[1], taken[0], free[2]};
  const std::vector<std::string> later = {free[3], taken[1]};
  fakes_.SetFault(Endpoint::Availability, free[1], Fault::Drop);
  Terminal terminal(100);
  ASSERT_TRUE(terminal.valid());
  Pipe input;
  Child child({.arguments = Check({"--availability-workers", "1"}),
               .in = input.read(),
               .out = terminal.side(),
               .err = terminal.side()});
  input.CloseRead();
  terminal.CloseSide();
  const auto send = [&](const std::string& text) {
    ASSERT_EQ(::write(input.write(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  send(Lines(first));
  ASSERT_TRUE(terminal.WaitFor(std::regex(
      "\r(\x1b\\[K)?check  4 done  2 free  1 failed  ([0-9]+/s  )?reading\xE2\x80\xA6\x1b\\[K")))
      << terminal.Shown();
  send("no-dot\n");
  ASSERT_TRUE(terminal.WaitFor(
      std::regex("\r\x1b\\[Kdomain-hunter: \\(stdin\\):5: skipped: no dot\r\n\rcheck  4 done  ")))
      << terminal.Shown();
  send(Lines(later));
  input.CloseWrite();
  EXPECT_EQ(child.Wait(), 3);
  const std::string shown = terminal.All();
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("\r\x1b\\[Kcheck: 6 read, 1 line skipped, 3 free, 1 failed \\(")))
      << shown;
  // Walked in order: each drawn line's hits are the results printed before it.
  const std::regex token("(check  [^\r\n\x1b]*)\x1b\\[K|\x1b\\[K([a-z0-9-]+\\.[a-z]+)\r\n");
  std::size_t printed = 0, drawn = 0;
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), token);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[2].matched) {
      ++printed;
      continue;
    }
    ++drawn;
    const std::string line = (*it)[1];
    std::smatch hits;
    ASSERT_TRUE(std::regex_search(line, hits, std::regex("  ([0-9]+) free  "))) << line;
    EXPECT_EQ(hits[1], std::to_string(printed)) << line;
  }
  EXPECT_EQ(printed, 3u);
  EXPECT_GT(drawn, 2u);
}

// check | filing on one terminal: only filing, whose output is no pipe, draws; --progress has
// check draw as well. What the other says comes on a line of its own.
TEST_F(CommandLineStop, InAPipeOfJobsOnlyTheLastDrawsUnlessAsked) {
  fakes_.SetLatency(Endpoint::Availability, milliseconds(20));
  fakes_.SetLatency(Endpoint::Filing, milliseconds(20));
  std::vector<std::string> names = fakes_.ListingNames(4);
  names.resize(120);
  WriteFile(Path("names.txt"), Lines(names));
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "--progress" : "by default");
    Terminal terminal(100);
    ASSERT_TRUE(terminal.valid());
    Pipe between;
    std::vector<std::string> check = Check({"--availability-workers", "2", Path("names.txt")});
    if (asked) check.push_back("--progress");
    Child first({.arguments = check, .out = between.write(), .err = terminal.side()});
    between.CloseWrite();
    Child second({.arguments = Filing(),
                  .in = between.read(),
                  .outPath = Path("filed.txt"),
                  .err = terminal.side()});
    between.CloseRead();
    terminal.CloseSide();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    const std::string shown = terminal.All();
    EXPECT_FALSE(DrawnLines(shown, "filing").empty()) << shown;
    EXPECT_EQ(DrawnLines(shown, "check").empty(), !asked) << shown;
    // check's summary clears filing's line rather than run on after it.
    EXPECT_TRUE(std::regex_search(shown, std::regex("\r\x1b\\[Kcheck: 120 read, ")));
  }
}

// The terminal's width, as it reports it: at 40 columns the rate and the time left are left out
// whole; at 100 every field is there.
TEST_F(CommandLineStop, TheProgressLineFitsTheWidthTheTerminalReports) {
  fakes_.SetLatency(Endpoint::Availability, milliseconds(20));
  std::vector<std::string> names = fakes_.ListingNames(4);
  names.resize(300);
  WriteFile(Path("names.txt"), Lines(names));
  const std::string counts = "check  [0-9]+/300  [0-9]+%  [0-9]+ free  0 failed";
  struct Row {
    unsigned short columns;
    std::string every;  // what every drawn line is
    std::string some;   // what at least one is
  };
  const Row rows[] = {
      {40, counts, counts},
      {100, counts + "(  [0-9]+/s(  [0-9]+:[0-9][0-9] left)?)?",
       counts + "  [0-9]+/s  [0-9]+:[0-9][0-9] left"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.columns);
    Terminal terminal(row.columns);
    ASSERT_TRUE(terminal.valid());
    Child child({.arguments = Check({"--availability-workers", "4", Path("names.txt")}),
                 .outPath = Path("free.txt"),
                 .err = terminal.side()});
    terminal.CloseSide();
    EXPECT_EQ(child.Wait(), 0);
    const std::vector<std::string> lines = DrawnLines(terminal.All(), "check");
    ASSERT_FALSE(lines.empty());
    bool some = false;
    for (const std::string& line : lines) {
      EXPECT_LT(ColumnsOf(line), row.columns) << line;
      EXPECT_TRUE(std::regex_match(line, std::regex(row.every))) << line;
      some = some || std::regex_match(line, std::regex(row.some));
    }
    EXPECT_TRUE(some);
  }
}

// A site that has the whole run wait: the line counts the wait down by the second.
TEST_F(CommandLineStop, TheProgressLineCountsTheWaitDown) {
  const std::vector<std::string> names = {"a.com", "b.com", "c.com"};
  WriteFile(Path("names.txt"), Lines(names));
  fakes_.SetStatus(Endpoint::Availability, "a.com", 429, "3", 1);
  Terminal terminal(100);
  ASSERT_TRUE(terminal.valid());
  Child child(
      {.arguments = Check({"--availability-workers", "1", "--retries", "1", Path("names.txt")}),
       .outPath = Path("free.txt"),
       .err = terminal.side()});
  terminal.CloseSide();
  EXPECT_EQ(child.Wait(), 0);
  const std::string shown = terminal.All();
  const std::vector<std::string> lines = DrawnLines(shown, "check");
  const std::string reason = ": HTTP 429 from " + fakes_.host();
  std::vector<std::string> waits;
  for (const std::string& line : lines)
    if (line.starts_with("check  waiting") && (waits.empty() || waits.back() != line))
      waits.push_back(line);
  EXPECT_EQ(waits,
            (std::vector<std::string>{"check  waiting 3 s" + reason, "check  waiting 2 s" + reason,
                                      "check  waiting 1 s" + reason}))
      << shown;
  // The retry's own line came on a cleared line, before the countdown.
  EXPECT_NE(shown.find("\r\x1b[Kcheck: HTTP 429 from " + fakes_.host() + " for a.com, retry 1"),
            std::string::npos)
      << shown;
}

// Nothing piped in, on a terminal: one line says where the names come from; Ctrl-D ends them.
TEST_F(CommandLineStop, ATerminalOnStandardInputIsToldHowToEnd) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  Child child({.arguments = Check({"--quiet"}),
               .in = terminal,
               .outPath = Path("out.txt"),
               .errPath = Path("err.txt")});
  ::close(terminal);
  ASSERT_TRUE(WaitUntil([&] { return !ReadAll(Path("err.txt")).empty(); }));
  ASSERT_EQ(::write(master, "a.com\n\x04", 7), 7);  // a line, then Ctrl-D
  EXPECT_EQ(child.Wait(), 0);
  ::close(master);
  EXPECT_EQ(LinesOf(ReadAll(Path("err.txt"))),
            (std::vector<std::string>{
                "domain-hunter: reading names from standard input (Ctrl-D ends)",
                "check: 1 read, " + std::to_string(FreeOf({"a.com"}).size()) + " free, 0 failed"}));
}

// A --report's rows: each name read with its end ("free", "taken", "not asked", ...), in order.
std::vector<std::pair<std::string, std::string>> ReportRows(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> lines = LinesOf(ReadAll(path));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const std::size_t first = line.find(',');
    rows.emplace_back(line.substr(0, first),
                      line.substr(first + 1, line.find(',', first + 1) - first - 1));
  }
  return rows;
}

// The names of `rows` whose end is one of `ends`, in order.
std::vector<std::string> NamesEnding(const std::vector<std::pair<std::string, std::string>>& rows,
                                     const std::set<std::string>& ends) {
  std::vector<std::string> names;
  for (const auto& [name, end] : rows) {
    if (ends.count(end)) names.push_back(name);
  }
  return names;
}

std::multiset<std::string> Bag(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

// A whole pipe stopped at once, as a terminal's Ctrl-C or `kill -- -PGID` stops it: each name
// the first job gave ends in exactly one place further on, whatever the moment of the stop. What
// check wrote, filing read; every job's --failed is its failed, unwritten and unasked names.
TEST_F(CommandLineStop, AStoppedPipeOfJobsLosesNoName) {
  fakes_.SetLatency(Endpoint::Listing, milliseconds(300));
  fakes_.SetLatency(Endpoint::Availability, milliseconds(30));
  fakes_.SetLatency(Endpoint::Filing, milliseconds(40));
  std::vector<std::string> input = fakes_.ListingNames(4);
  input.resize(400);
  WriteFile(Path("names.txt"), Lines(input));
  struct Row {
    bool collectFirst;       // collect | check | filing, else check FILE | filing
    milliseconds stopAfter;  // once every job has sent its first request
  };
  const Row rows[] = {{false, milliseconds(0)},
                      {false, milliseconds(600)},
                      {true, milliseconds(0)},
                      {true, milliseconds(400)},
                      {true, milliseconds(1500)}};
  const std::set<std::string> listed = {"failed", "not written", "not asked"};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.collectFirst ? "three jobs" : "two jobs") + ", stop after " +
                 std::to_string(row.stopAfter.count()) + " ms");
    fakes_.ResetCounters();
    Pipe collected, free;
    std::optional<Child> collect;
    pid_t group = 0;
    if (row.collectFirst) {
      collect.emplace(Child::Plan{.arguments = Collect({"--count", "400", "--quiet"}),
                                  .out = collected.write(),
                                  .errPath = Path("collect.err"),
                                  .ownGroup = true});
      group = collect->pid();
    }
    const int names = ::open(Path("names.txt").c_str(), O_RDONLY | O_CLOEXEC);
    Child check({.arguments = Check(
                     {"--quiet", "--failed", Path("check.failed"), "--report", Path("check.csv")}),
                 .in = row.collectFirst ? collected.read() : names,
                 .out = free.write(),
                 .errPath = Path("check.err"),
                 .ownGroup = group == 0,
                 .group = group});
    if (group == 0) group = check.pid();
    ::close(names);
    collected.CloseRead();
    collected.CloseWrite();
    free.CloseWrite();
    Child filing({.arguments = Filing({"--quiet", "--failed", Path("filing.failed"), "--report",
                                       Path("filing.csv")}),
                  .in = free.read(),
                  .outPath = Path("filed.txt"),
                  .errPath = Path("filing.err"),
                  .group = group});
    free.CloseRead();
    // Each job under way, so each has its stop in place.
    ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(Endpoint::Filing) >= 1; }));
    std::this_thread::sleep_for(row.stopAfter);
    ::kill(-group, SIGINT);
    // A job that had already ended by itself ends with 0.
    if (collect) {
      EXPECT_TRUE(collect->Wait() == 130 || collect->Wait() == 0);
    }
    EXPECT_TRUE(check.Wait() == 130 || check.Wait() == 0) << ReadAll(Path("check.err"));
    // At once after filing's first request, check is still asking: the stop cuts both.
    if (row.stopAfter == milliseconds(0)) {
      EXPECT_EQ(check.Wait(), 130);
    }
    EXPECT_TRUE(filing.Wait() == 130 || filing.Wait() == 0) << ReadAll(Path("filing.err"));

    const auto checkRows = ReportRows(Path("check.csv"));
    const auto filingRows = ReportRows(Path("filing.csv"));
    if (row.collectFirst) {
      std::smatch found;
      const std::string summary = LastLine(ReadAll(Path("collect.err")));
      ASSERT_TRUE(std::regex_search(summary, found, std::regex("collect: ([0-9]+) collected")))
          << summary;
      EXPECT_EQ(checkRows.size(), std::stoul(found[1])) << summary;
    } else {
      EXPECT_EQ(
          Bag(NamesEnding(checkRows, {"free", "taken", "failed", "not written", "not asked"})),
          Bag(input));
    }
    std::vector<std::string> filingRead;
    for (const auto& [name, end] : filingRows) filingRead.push_back(name);
    EXPECT_EQ(Bag(NamesEnding(checkRows, {"free"})), Bag(filingRead));
    EXPECT_EQ(LinesOf(ReadAll(Path("check.failed"))), NamesEnding(checkRows, listed));
    EXPECT_EQ(LinesOf(ReadAll(Path("filing.failed"))), NamesEnding(filingRows, listed));
    EXPECT_EQ(LinesOf(ReadAll(Path("filed.txt"))).size(),
              NamesEnding(filingRows, {"filed"}).size());
  }
}

// `ulimit -f`: standard output reaches the size limit. The program takes the failed write, not
// the signal that comes with it: exit 1 with the reason, and each name is in the output or in
// --failed, never both, never neither.
TEST_F(CommandLineStop, AFileSizeLimitOnTheOutputLosesNoName) {
  std::vector<std::string> names = FreeOf(fakes_.ListingNames(4));
  names.resize(std::min<std::size_t>(names.size(), 150));
  // The cap falls inside a line: the line it cuts is taken back whole.
  std::size_t capBytes = 3;
  for (std::size_t i = 0; i < names.size() * 2 / 3; ++i) capBytes += names[i].size() + 1;
  const std::string failed = Path("failed.txt");
  WriteFile(Path("names.txt"), Lines(names));
  Child child({.arguments = Check({"--quiet", "--failed", failed, Path("names.txt")}),
               .outPath = Path("out.txt"),
               .errPath = Path("err.txt"),
               .fileSizeCap = static_cast<long>(capBytes),
               .ignoreFileSizeSignal = false});
  EXPECT_EQ(child.Wait(), 1);
  const std::string err = ReadAll(Path("err.txt"));
  EXPECT_EQ(LastLine(err), "domain-hunter: standard output: File too large") << err;
  const std::string printed = ReadAll(Path("out.txt"));
  EXPECT_TRUE(printed.ends_with('\n')) << "half a line at the end";
  const std::vector<std::string> out = LinesOf(printed);
  const std::vector<std::string> rest = LinesOf(ReadAll(failed));
  EXPECT_FALSE(out.empty());
  EXPECT_FALSE(rest.empty());
  std::vector<std::string> both = out;
  both.insert(both.end(), rest.begin(), rest.end());
  EXPECT_EQ(Bag(both), Bag(names));
  EXPECT_TRUE(InOrder(rest, names));
}

}  // namespace
}  // namespace dh
