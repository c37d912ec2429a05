// The ledger of names: every way a name can end, each checked in the summary's counts, the
// --failed list and the --report rows, which must agree and add up to the names read.

#include "cli/name_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace dh {
namespace {

constexpr const char* kFull = "standard output: No space left on device";

// How one name ends: what its request gives, and whether its line can be written.
struct Way {
  const char* what;
  bool filing;
  NameResult result;
  bool lineFails;
  bool stopFirst;     // the run stops while the name is in flight
  bool neverSettles;  // still in flight when the run is given up on
  NameEnd end;
  const char* row;  // after "NAME,"
};

const Way kWays[] = {
    // what, filing, result, lineFails, stopFirst, neverSettles, end, row
    {"free, written",
     false,
     {.outcome = NameOutcome::Answered, .hit = true},
     false,
     false,
     false,
     NameEnd::Written,
     "free,,"},
    {"free, its line not written",
     false,
     {.outcome = NameOutcome::Answered, .hit = true},
     true,
     false,
     false,
     NameEnd::NotWritten,
     "not written,standard output: No space left on device,"},
    {"taken",
     false,
     {.outcome = NameOutcome::Answered},
     false,
     false,
     false,
     NameEnd::Answered,
     "taken,,"},
    {"filed, written",
     true,
     {.outcome = NameOutcome::Answered, .hit = true, .title = "T"},
     false,
     false,
     false,
     NameEnd::Written,
     "filed,,,T,T"},
    {"filed, its line not written",
     true,
     {.outcome = NameOutcome::Answered, .hit = true, .title = "T"},
     true,
     false,
     false,
     NameEnd::NotWritten,
     "not written,standard output: No space left on device,,T,T"},
    {"not filed",
     true,
     {.outcome = NameOutcome::Answered},
     false,
     false,
     false,
     NameEnd::Answered,
     "not filed,,,,"},
    {"failed: timed out",
     false,
     {.outcome = NameOutcome::Failed, .reason = "timed out"},
     false,
     false,
     false,
     NameEnd::Failed,
     "failed,timed out,"},
    {"failed: refused",
     false,
     {.outcome = NameOutcome::Failed, .reason = "HTTP 503 from h:443", .status = 503},
     false,
     false,
     false,
     NameEnd::Failed,
     "failed,HTTP 503 from h:443,503"},
    {"failed: connection reset, filing",
     true,
     {.outcome = NameOutcome::Failed, .reason = "connection reset"},
     false,
     false,
     false,
     NameEnd::Failed,
     "failed,connection reset,,,"},
    {"aborted by the stop", false, {}, false, true, false, NameEnd::NotAsked, "not asked,,"},
    {"failed, retried, then stopped",
     false,
     {.outcome = NameOutcome::Failed, .reason = "HTTP 429 from h:443", .status = 429},
     false,
     true,
     false,
     NameEnd::Failed,
     "failed,HTTP 429 from h:443,429"},
    {"a free name's answer after the stop",
     false,
     {.outcome = NameOutcome::Answered, .hit = true},
     false,
     true,
     false,
     NameEnd::Written,
     "free,,"},
    {"in flight when given up on", false, {}, false, true, true, NameEnd::NotAsked, "not asked,,"},
};

class Ledger : public ::testing::Test {
 protected:
  // A ledger over `failed` and `report` lists, whose output refuses the lines in `refused`.
  std::unique_ptr<NameLedger> Make(bool filing, std::set<std::string> refused,
                                   std::size_t readAhead = 512) {
    failed_ = std::make_unique<PartFile>(folder_.path() + "/failed.txt");
    report_ = std::make_unique<PartFile>(folder_.path() + "/report.csv");
    report_->Append(ReportHeader(filing));
    return std::make_unique<NameLedger>(
        LedgerOutputs{.filing = filing,
                      .linesInOrder = filing,
                      .writeLine = [this, refused](std::string_view line) -> std::string {
                        if (refused.count(std::string(line))) return kFull;
                        written_ += line;
                        return "";
                      },
                      .failedList = failed_.get(),
                      .report = report_.get()},
        readAhead);
  }
  std::string Failed() {
    failed_->Commit();
    return ReadAll(folder_.path() + "/failed.txt");
  }
  std::string Report() {
    report_->Commit();
    return ReadAll(folder_.path() + "/report.csv");
  }

  TempFolder folder_;
  std::unique_ptr<PartFile> failed_, report_;
  std::string written_;
};

void ExpectCountsAddUp(const NameLedger& ledger) {
  std::size_t sum = 0;
  for (int end = 0; end < kNameEnds; ++end) sum += ledger.Count(static_cast<NameEnd>(end));
  EXPECT_EQ(sum, ledger.Read());
}

// Each way alone, behind a name that settles last: rows still come in input order.
TEST_F(Ledger, EveryWayANameCanEnd) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    written_.clear();
    const std::string line = way.filing ? "b.com|T\n" : "b.com\n";
    auto ledger =
        Make(way.filing, way.lineFails ? std::set<std::string>{line} : std::set<std::string>{});
    ledger->Add("a.com", 1);
    ledger->Add("b.com", 2);
    ledger->EndOfInput(2);
    RunStop stop;
    std::string name;
    std::size_t a = 0, b = 0;
    ASSERT_TRUE(ledger->Next(stop, name, a));
    ASSERT_TRUE(ledger->Next(stop, name, b));
    EXPECT_EQ(name, "b.com");
    if (way.stopFirst) ledger->Stop();
    if (!way.neverSettles) ledger->Settle(b, way.result);
    ledger->Settle(a, {.outcome = NameOutcome::Answered});
    ledger->Close();

    EXPECT_EQ(ledger->Read(), 2u);
    EXPECT_EQ(ledger->Count(way.end), way.end == NameEnd::Answered ? 2u : 1u);
    ExpectCountsAddUp(*ledger);
    EXPECT_EQ(written_, way.end == NameEnd::Written ? line : "");
    EXPECT_EQ(Failed(), ListedAsFailed(way.end) ? "b.com\n" : "");
    EXPECT_EQ(Report(), ReportHeader(way.filing) + "a.com," +
                            (way.filing ? "not filed,,,," : "taken,,") + "\r\nb.com," + way.row +
                            "\r\n");
  }
}

// The progress line's count: a name held up does not hold back the names answered after it,
// and names waiting to be asked are not done.
TEST_F(Ledger, ProgressCountsEveryLineSettled) {
  auto ledger = Make(false, {});
  for (std::size_t line = 1; line <= 4; ++line)
    ledger->Add("n" + std::to_string(line) + ".com", line);
  RunStop stop;
  std::string name;
  std::size_t held = 0, index = 0;
  ASSERT_TRUE(ledger->Next(stop, name, held));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ledger->Next(stop, name, index));
    ledger->Settle(index, {.outcome = NameOutcome::Answered, .hit = true});
  }
  const LedgerProgress progress = ledger->Progress();
  EXPECT_EQ(progress.done, 2u);
  EXPECT_EQ(progress.hits, 2u);
  ledger->Close();
}

// A stop with names in flight, waiting and still unread: the in-flight ones end as they settle,
// everything else is listed as not asked after them, in input order, and a late answer changes
// nothing once the run has been closed.
TEST_F(Ledger, AStopListsEveryNameNotAskedInInputOrder) {
  auto ledger = Make(false, {});
  for (int k = 0; k < 6; ++k) ledger->Add("n" + std::to_string(k) + ".com", k + 1);
  RunStop stop;
  std::string name;
  std::size_t first = 0, second = 0, third = 0;
  ledger->Next(stop, name, first);
  ledger->Next(stop, name, second);
  ledger->Next(stop, name, third);
  ledger->Settle(first, {.outcome = NameOutcome::Answered, .hit = true});
  ledger->Stop();
  EXPECT_FALSE(ledger->Next(stop, name, first));
  std::string refused = "x.com";
  EXPECT_FALSE(ledger->Add(std::move(refused), 7));
  EXPECT_EQ(refused, "x.com");  // left to the caller
  ledger->ListNotAsked({"x.com", "y.com"});
  ledger->Settle(third, {.outcome = NameOutcome::Failed, .reason = "timed out"});
  ledger->Close();
  ledger->Settle(second, {.outcome = NameOutcome::Answered, .hit = true});

  EXPECT_EQ(written_, "n0.com\n");
  EXPECT_EQ(Failed(), "n1.com\nn2.com\nn3.com\nn4.com\nn5.com\nx.com\ny.com\n");
  EXPECT_EQ(ledger->Read(), 8u);
  EXPECT_EQ(ledger->Count(NameEnd::NotAsked), 6u);
  EXPECT_EQ(ledger->Count(NameEnd::Failed), 1u);
  ExpectCountsAddUp(*ledger);
  const std::string report = Report();
  EXPECT_NE(report.find("n1.com,not asked,,\r\nn2.com,failed,timed out,\r\nn3.com,not asked"),
            std::string::npos);
  EXPECT_TRUE(report.ends_with("x.com,not asked,,\r\ny.com,not asked,,\r\n"));
}

// A forced end writes at once what the lists lack: names settled, in flight and waiting.
TEST_F(Ledger, WritingTheListsNowLosesNoName) {
  auto ledger = Make(false, {});
  for (int k = 0; k < 4; ++k) ledger->Add("n" + std::to_string(k) + ".com", k + 1);
  RunStop stop;
  std::string name;
  std::size_t first = 0, second = 0;
  ledger->Next(stop, name, first);
  ledger->Next(stop, name, second);
  ledger->Settle(second, {.outcome = NameOutcome::Failed, .reason = "timed out"});
  ledger->Stop();
  ledger->ListNotAsked({"r.com"});
  ledger->WriteListsNow();
  ledger->Settle(first, {.outcome = NameOutcome::Answered, .hit = true});
  EXPECT_EQ(written_, "");
  EXPECT_EQ(Failed(), "n0.com\nn1.com\nn2.com\nn3.com\nr.com\n");
}

// The reader waits while enough names wait to be asked, and the window's front holds later
// names back, so a long input never sits in memory whole.
TEST_F(Ledger, TheReaderWaitsForTheRun) {
  auto ledger = Make(false, {}, 4);
  std::atomic<int> added{0};
  std::thread reader([&] {
    for (int k = 0; k < 100; ++k) {
      if (!ledger->Add("n" + std::to_string(k) + ".com", k + 1)) break;
      ++added;
    }
    ledger->EndOfInput(100);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(added.load(), 4);
  RunStop stop;
  std::string name;
  std::size_t index = 0;
  std::size_t asked = 0;
  while (ledger->Next(stop, name, index)) {
    ledger->Settle(index, {.outcome = NameOutcome::Answered});
    ++asked;
  }
  reader.join();
  ledger->Close();
  EXPECT_EQ(asked, 100u);
  EXPECT_EQ(ledger->Count(NameEnd::Answered), 100u);
  EXPECT_EQ(Failed(), "");
}

}  // namespace
}  // namespace dh
