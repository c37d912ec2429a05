#include "cli/report_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/part_file.h"
#include "temp_folder.h"

namespace dh {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kCheckHeader = "name,outcome,reason,status\r\n";

ReportRow Row(const std::string& name, ReportOutcome outcome, int status = 200) {
  return {.name = name, .outcome = outcome, .status = status};
}

TEST(HtmlEntities, DecodesWhatTitlesUseAndLeavesTheRestAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;b&gt; &quot;x&quot; &apos;y&#39;", "<b> \"x\" 'y'"},
      {"&#20013;&#x6587;&#X6587;", "中文文"},
      {"a&nbsp;b",
       "a\xC2\xA0"
       "b"},
      {"&copy;2024 &mdash; &hellip;", "©2024 — …"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      // Not entities: kept byte for byte.
      {"AT&T", "AT&T"},
      {"a & b; c", "a & b; c"},
      {"&amp", "&amp"},
      {"&unknown;", "&unknown;"},
      {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
      {"&&amp;", "&&"},
      // Decoded once: "&amp;lt;" is the text "&lt;".
      {"&amp;lt;", "&lt;"},
      // Numbers that name no character.
      {"&#0;&#xD800;&#x110000;&#99999999999;",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&#99999999999;"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(DecodeHtmlEntities(html), text) << html;
}

TEST(ReportLine, ColumnsFollowTheJobAndCellsFromPagesCannotRunAsFormulas) {
  const ReportLayout check{};
  const ReportLayout filing{.filing = true};
  const ReportLayout filingRoutes{.filing = true, .routes = true};
  struct Case {
    ReportRow row;
    ReportLayout layout;
    std::string line;
  };
  const Case cases[] = {
      {Row("a.com", ReportOutcome::Free), check, "a.com,free,,200\r\n"},
      {Row("b.com", ReportOutcome::Taken), check, "b.com,taken,,200\r\n"},
      {{.name = "c.com",
        .outcome = ReportOutcome::Failed,
        .reason = "HTTP 429 from h:443",
        .status = 429},
       check,
       "c.com,failed,HTTP 429 from h:443,429\r\n"},
      {{.name = "d.com", .outcome = ReportOutcome::Failed, .reason = "timed out"},
       check,
       "d.com,failed,timed out,\r\n"},
      {Row("e.com", ReportOutcome::NotAsked, 0), check, "e.com,not asked,,\r\n"},
      {{.name = "f.com",
        .outcome = ReportOutcome::Filed,
        .status = 200,
        .title = "A &amp; B, \"C\""},
       filing,
       "f.com,filed,,200,\"A &amp; B, \"\"C\"\"\",\"A & B, \"\"C\"\"\"\r\n"},
      {Row("g.com", ReportOutcome::NotFiled), filing, "g.com,not filed,,200,,\r\n"},
      // A formula in the page, plain or hidden behind an entity, is shown as text.
      {{.name = "h.com", .outcome = ReportOutcome::Filed, .status = 200, .title = "=cmd"},
       filing,
       "h.com,filed,,200,'=cmd,'=cmd\r\n"},
      {{.name = "i.com", .outcome = ReportOutcome::Filed, .status = 200, .title = "&#61;1+1"},
       filing,
       "i.com,filed,,200,&#61;1+1,'=1+1\r\n"},
      {{.name = "j.com",
        .outcome = ReportOutcome::Filed,
        .status = 200,
        .title = "备案",
        .route = "http://10.0.0.1:8080"},
       filingRoutes,
       "j.com,filed,,200,备案,备案,http://10.0.0.1:8080\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportLine(c.row, c.layout), c.line) << c.row.name;
  EXPECT_EQ(ReportHeader(check), kCheckHeader);
  EXPECT_EQ(ReportHeader(filingRoutes), "name,outcome,reason,status,title,title_text,route\r\n");
}

TEST(ReportFile, RowsKeepInputOrderAndFileAppearsOnlyAtTheEnd) {
  TempFolder folder;
  const std::string path = folder.Write("report.csv", "the old report\n");
  ReportFile report;
  ASSERT_EQ(report.Open(path, {}), "");
  const std::string head = kBom + kCheckHeader;
  EXPECT_EQ(FileText(path + ".part"), head);

  EXPECT_EQ(report.Add(2, Row("c.com", ReportOutcome::Free)), "");
  EXPECT_EQ(report.Add(1, Row("b.com", ReportOutcome::Taken)), "");
  // Nothing may be written before the first name's row.
  EXPECT_EQ(FileText(path + ".part"), head);
  EXPECT_EQ(report.Add(0, Row("a.com", ReportOutcome::Free)), "");
  const std::string rows = "a.com,free,,200\r\nb.com,taken,,200\r\nc.com,free,,200\r\n";
  EXPECT_EQ(FileText(path + ".part"), head + rows);
  // A second row for a name is not a second line.
  EXPECT_EQ(report.Add(1, Row("b.com", ReportOutcome::Free)), "");
  EXPECT_EQ(report.Add(4, Row("e.com", ReportOutcome::Free)), "");
  EXPECT_EQ(report.Add(4, Row("e.com", ReportOutcome::Taken)), "");

  EXPECT_EQ(report.Missing(7), (std::vector<size_t>{3, 5, 6}));
  // Until the end, the old report is still there to read.
  EXPECT_EQ(FileText(path), "the old report\n");
  for (size_t index : report.Missing(6)) {
    EXPECT_EQ(report.Add(index, Row(std::to_string(index) + ".com", ReportOutcome::NotAsked, 0)),
              "");
  }
  EXPECT_EQ(report.Finish(), "");
  EXPECT_FALSE(Exists(path + ".part"));
  EXPECT_EQ(FileText(path),
            head + rows + "3.com,not asked,,\r\ne.com,free,,200\r\n5.com,not asked,,\r\n");
}

TEST(ReportFile, RowsFromManyWorkersComeOutInOrder) {
  TempFolder folder;
  const std::string path = folder.path() + "/many.csv";
  ReportFile report;
  ASSERT_EQ(report.Open(path, {}), "");
  constexpr size_t kRows = 2000;
  constexpr size_t kWorkers = 16;
  std::vector<size_t> order(kRows);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::thread> workers;
  for (size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (size_t i = w; i < kRows; i += kWorkers) {
        report.Add(order[i], Row(std::to_string(order[i]), ReportOutcome::Taken));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  ASSERT_EQ(report.Finish(), "");
  std::string expected = kBom + kCheckHeader;
  for (size_t i = 0; i < kRows; ++i) expected += std::to_string(i) + ",taken,,200\r\n";
  EXPECT_EQ(FileText(path), expected);
}

TEST(ReportFile, RunThatNeverFinishesLeavesThePartAndTheOldFile) {
  TempFolder folder;
  const std::string path = folder.Write("r.csv", "old\n");
  folder.Write("r.csv.part", "a stale part from a killed run, longer than the new one\n");
  {
    ReportFile report;
    ASSERT_EQ(report.Open(path, {}), "");
    report.Add(0, Row("a.com", ReportOutcome::Free));
    report.Add(2, Row("c.com", ReportOutcome::Free));
  }
  EXPECT_EQ(FileText(path), "old\n");
  EXPECT_EQ(FileText(path + ".part"), kBom + kCheckHeader + "a.com,free,,200\r\n");
}

TEST(PartFile, KeepsThePermissionsOfTheFileItReplaces) {
  TempFolder folder;
  const std::string path = folder.Write("private.txt", "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  PartFile file;
  ASSERT_EQ(file.Open(path), "");
  ASSERT_EQ(file.Write("new\n"), "");
  ASSERT_EQ(file.Commit(), "");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(FileText(path), "new\n");
}

TEST(PartFile, EveryFailureNamesTheFileAndTheSystemsReason) {
  TempFolder folder;
  PartFile missingFolder;
  const std::string inMissing = folder.path() + "/no/such/out.txt";
  EXPECT_EQ(missingFolder.Open(inMissing), inMissing + ".part: No such file or directory");

  const std::string aFolder = folder.path() + "/sub";
  std::filesystem::create_directory(aFolder);
  PartFile onFolder;
  EXPECT_EQ(onFolder.Open(aFolder), aFolder + ": Is a directory");
  EXPECT_FALSE(Exists(aFolder + ".part"));

  // A folder that takes FILE's name during the run: the rename fails and names both files.
  const std::string path = folder.path() + "/late.txt";
  PartFile late;
  ASSERT_EQ(late.Open(path), "");
  ASSERT_EQ(late.Write("x\n"), "");
  std::filesystem::create_directory(path);
  EXPECT_EQ(late.Commit(), "cannot rename " + path + ".part over " + path + ": Is a directory");
  EXPECT_EQ(FileText(path + ".part"), "x\n");
}

// A file size limit stands in for a full disk: the write fails the same way, with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST(ReportFile, FailedWriteIsReportedOnceAndThenEveryTime) {
  TempFolder folder;
  const std::string path = folder.Write("full.csv", "old\n");
  std::string first;
  std::string later;
  std::string finish;
  {
    FileSizeLimit limit(64);
    ReportFile report;
    ASSERT_EQ(report.Open(path, {}), "");
    for (size_t i = 0; i < 10 && first.empty(); ++i) {
      first = report.Add(i, Row("name-" + std::to_string(i) + ".com", ReportOutcome::Free));
    }
    later = report.Add(10, Row("k.com", ReportOutcome::Free));
    finish = report.Finish();
  }
  EXPECT_EQ(first, path + ": File too large");
  EXPECT_EQ(later, first);
  EXPECT_EQ(finish, first);
  // A report that could not be written whole does not replace the old one.
  EXPECT_EQ(FileText(path), "old\n");
}

}  // namespace
}  // namespace dh
