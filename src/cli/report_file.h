#pragma once
// The report of a check or filing run (--report FILE): a CSV with a row for every name read, in
// input order, whatever became of it. Results arrive out of order from many workers; each row is
// written as soon as every earlier one is, so the file in FILE.part always holds a prefix of the
// input. FILE itself appears only when the run finishes.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/part_file.h"

namespace dh {

enum class ReportOutcome { Free, Taken, Filed, NotFiled, Failed, NotAsked };

// The word in the outcome column: "free", "taken", "filed", "not filed", "failed", "not asked".
std::string_view ReportOutcomeText(ReportOutcome outcome);

// One name's row; every text is UTF-8.
struct ReportRow {
  std::string name;
  ReportOutcome outcome = ReportOutcome::NotAsked;
  std::string reason;  // why the request failed ("timed out", "HTTP 429 from host:443"), else ""
  int status = 0;      // the HTTP status of the reply that decided the row; 0 when none came
  std::string title;   // filing: the page's title as the page has it
  std::string route;   // the route that asked (written only when the run has several)
};

// The columns: name,outcome,reason,status then, for filing, title,title_text (the title with its
// HTML entities decoded), then route when the run has several routes.
struct ReportLayout {
  bool filing = false;
  bool routes = false;
};

// "&amp;" -> "&", "&#20013;" and "&#x4E2D;" -> "中", the common named entities; anything that is
// no complete entity stays as it is. Numbers outside Unicode give U+FFFD.
std::string DecodeHtmlEntities(std::string_view utf8);

// The header row and a name's row as they go into the file (without the BOM).
std::string ReportHeader(ReportLayout layout);
std::string ReportLine(const ReportRow& row, ReportLayout layout);

class ReportFile {
 public:
  ReportFile() = default;
  // Without Finish (an error, a kill in all but name) FILE.part stays with the rows so far.
  ~ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Creates FILE.part with the BOM and the header row: "" or the message for
  // "domain-hunter: <message>".
  std::string Open(const std::string& path, ReportLayout layout);

  // The row of the index-th name read (from 0). Safe from any thread. Writes it, and the rows
  // waiting behind it, once every earlier row is in; keeps it until then. "" or the message of
  // the failed write; after a failure every call gives that message. A repeated index is ignored.
  std::string Add(size_t index, ReportRow row);

  // The indexes below `total` that have no row yet: at the end of an interrupted run they are
  // the names never asked.
  std::vector<size_t> Missing(size_t total) const;

  // Writes any rows still waiting, closes FILE.part and renames it over FILE: "" or the message.
  std::string Finish();

 private:
  std::string WriteReady();

  mutable std::mutex mutex_;
  PartFile file_;
  ReportLayout layout_;
  size_t next_ = 0;                        // the index whose row is written next
  std::map<size_t, std::string> waiting_;  // rows that came before an earlier one
  std::string error_;
  bool finished_ = false;
};

}  // namespace dh
