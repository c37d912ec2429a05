// check's and filing's --report: one CSV row per name read, in input order, through the command
// line's own run against the fakes on loopback.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/name_report.h"
#include "cli/run_command.h"
#include "demo/fake_endpoints.h"
#include "temp_folder.h"
#include "util/csv.h"
#include "web/web_request.h"

namespace dh {
namespace {

// A search page whose first result carries `title` as the page has it.
std::string FilingPageTitled(const std::string& title) {
  return "<a class=\"ranking-wzBaxhs link-click\" title=\"" + title +
         "\">x</a> common.stopPropagation(event)";
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakes_.valid());
    SetWebSettings({.caFile = fakes_.caFile()});
  }
  void TearDown() override { SetWebSettings({}); }

  CommandLine Line(Command command, const std::string& input, const std::string& report) const {
    CommandLine line;
    line.command = command;
    line.file = input;
    line.reportFile = report;
    line.quiet = true;
    line.settings.AvailabilityCheckHost = fakes_.host();
    line.settings.FilingSearchHost = fakes_.host();
    return line;
  }

  // A free name and a taken one, as the fake answers them.
  std::pair<std::string, std::string> FreeAndTaken() const {
    std::string free, taken;
    for (const std::string& name : fakes_.ListingNames(4)) {
      const auto dot = name.rfind('.');
      std::string& slot =
          FakeEndpoints::IsAvailable(name.substr(0, dot), name.substr(dot + 1)) ? free : taken;
      if (slot.empty()) slot = name;
    }
    return {free, taken};
  }

  FakeEndpoints fakes_{FakeEndpointsOptions{.listingSize = 200}};
  TempFolder folder_;
};

TEST_F(Report, EveryNameReadGetsItsRowInInputOrder) {
  const auto [free, taken] = FreeAndTaken();
  const std::string host = fakes_.host();
  fakes_.SetStatus(Endpoint::Availability, "busy.com", 429, "30");
  fakes_.SetFault(Endpoint::Availability, "cut.com", Fault::Drop);
  fakes_.SetFilingReply("f.com", FilingPageTitled("=cmd|1 &amp; &#x4E2D;"));
  fakes_.SetFilingReply("g.com", "<p>nothing</p>");
  fakes_.SetStatus(Endpoint::Filing, "h.com", 503);
  struct Row {
    const char* what;
    Command command;
    std::string input;
    int status;
    std::string report;
  };
  const Row rows[] = {
      {"check", Command::Check,
       "busy.com\n" + taken + "\nno-dot\n" + free + "\ncut.com\n" + free + "\n", 3,
       "\xEF\xBB\xBFname,outcome,reason,status\r\n"
       "busy.com,failed,HTTP 429 from " +
           host + ",429\r\n" + taken + ",taken,,\r\n" + free +
           ",free,,\r\n"
           "cut.com,failed,connection reset,\r\n"},
      {"filing", Command::Filing, "f.com\ng.com\nh.com\n", 3,
       "\xEF\xBB\xBFname,outcome,reason,status,title,title decoded\r\n"
       "f.com,filed,,,'=cmd|1 &amp; &#x4E2D;,'=cmd|1 & \xE4\xB8\xAD\r\n"
       "g.com,not filed,,,,\r\n"
       "h.com,failed,HTTP 503 from " +
           host + ",503,,\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string input = folder_.Write("names.txt", row.input);
    const std::string report = folder_.path() + "/report.csv";
    folder_.Write("report.csv.part", "stale");
    EXPECT_EQ(RunCommand(Line(row.command, input, report)).status, row.status);
    EXPECT_EQ(ReadAll(report), row.report);
    EXPECT_FALSE(std::ifstream(report + ".part").good());
  }
}

TEST_F(Report, TheInputCanBeTheReportButNotTheFailedList) {
  const auto [free, taken] = FreeAndTaken();
  // Read first, replaced at the end.
  const std::string both = folder_.Write("both.txt", free + "\n");
  EXPECT_EQ(RunCommand(Line(Command::Check, both, both)).status, 0);
  EXPECT_EQ(ReadAll(both), "\xEF\xBB\xBFname,outcome,reason,status\r\n" + free + ",free,,\r\n");

  const std::string input = folder_.Write("names.txt", free + "\n");
  const std::string same = folder_.Write("same.txt", "kept\n");
  CommandLine line = Line(Command::Check, input, same);
  line.failedFile = same;
  EXPECT_EQ(RunCommand(line).status, 2);
  EXPECT_EQ(ReadAll(same), "kept\n");
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 1u);  // the first run's only
}

TEST(ReportRows, NotAskedAndCellsThatCouldRunAsFormulas) {
  EXPECT_EQ(ReportRow(false, "a.com", {}), "a.com,not asked,,\r\n");
  EXPECT_EQ(ReportRow(true, "a.com", {}), "a.com,not asked,,,,\r\n");
  // With several routes a last column names the route the name's last try took.
  EXPECT_EQ(ReportHeader(true, true),
            "\xEF\xBB\xBFname,outcome,reason,status,title,title decoded,route\r\n");
  EXPECT_EQ(ReportRow(false, "a.com",
                      {.outcome = NameOutcome::Failed,
                       .reason = "HTTP 429 via p2:3128",
                       .status = 429,
                       .route = "p2:3128"},
                      true),
            "a.com,failed,HTTP 429 via p2:3128,429,p2:3128\r\n");
  // RDAP runs: a taken name's registrar and expiry, the registry's words kept from formulas.
  EXPECT_EQ(ReportHeader(false, false, true),
            "\xEF\xBB\xBFname,outcome,reason,status,registrar,expires\r\n");
  EXPECT_EQ(ReportRow(false, "a.com",
                      {.outcome = NameOutcome::Answered,
                       .registrar = "=Evil, Inc.",
                       .expires = "2027-03-14T04:00:00Z"},
                      false, true),
            "a.com,taken,,,\"'=Evil, Inc.\",2027-03-14T04:00:00Z\r\n");
  EXPECT_EQ(ReportRow(false, "b.com", {.outcome = NameOutcome::Answered, .hit = true}, false, true),
            "b.com,free,,,,\r\n");
  struct Cell {
    std::string text, cell;
  };
  for (const Cell& row :
       {Cell{"=1+1", "'=1+1"}, Cell{"+1", "'+1"}, Cell{"-1", "'-1"}, Cell{"@SUM(A1)", "'@SUM(A1)"},
        Cell{"\t=1+1", "'\t=1+1"}, Cell{"\r=1", "\"'\r=1\""}, Cell{"a,b", "\"a,b\""},
        Cell{"=\"x\"", "\"'=\"\"x\"\"\""}, Cell{"plain", "plain"}}) {
    EXPECT_EQ(CsvTextField(row.text), row.cell) << row.text;
  }
  EXPECT_EQ(DecodeHtmlEntities("&lt;b&gt; &quot;&apos; &#38;&#x26; &bogus; &#xD800; &"),
            "<b> \"' && &bogus; &#xD800; &");
}

}  // namespace
}  // namespace dh
