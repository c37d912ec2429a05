#include "cli/name_report.h"

#include "cli/name_input.h"
#include "util/charset.h"
#include "util/csv.h"

namespace dh {
namespace {

const char* EndWord(bool filing, NameEnd end) {
  switch (end) {
    case NameEnd::Written:
      return filing ? "filed" : "free";
    case NameEnd::Answered:
      return filing ? "not filed" : "taken";
    case NameEnd::Failed:
      return "failed";
    case NameEnd::NotWritten:
      return "not written";
    case NameEnd::NotAsked:
      break;
  }
  return "not asked";
}

}  // namespace

NameEnd EndOf(const NameResult& result) {
  switch (result.outcome) {
    case NameOutcome::Answered:
      return result.hit ? NameEnd::Written : NameEnd::Answered;
    case NameOutcome::Failed:
      return NameEnd::Failed;
    case NameOutcome::NotAsked:
      break;
  }
  return NameEnd::NotAsked;
}

bool ListedAsFailed(NameEnd end) {
  return end == NameEnd::Failed || end == NameEnd::NotWritten || end == NameEnd::NotAsked;
}

std::string ReportHeader(bool filing, bool routes) {
  return std::string("\xEF\xBB\xBF") + "name,outcome,reason,status" +
         (filing ? ",title,title decoded" : "") + (routes ? ",route" : "") + "\r\n";
}

std::string ReportRow(bool filing, const std::string& name, const NameResult& result, bool routes) {
  return ReportRow(filing, name, EndOf(result), result, routes);
}

std::string ReportRow(bool filing, const std::string& name, NameEnd end, const NameResult& result,
                      bool routes) {
  std::string row = CsvField(NameAsUtf8(name)) + "," + EndWord(filing, end) + "," +
                    CsvField(result.reason) + "," +
                    (result.status != 0 ? std::to_string(result.status) : "");
  if (filing) {
    // The title comes from the site: kept from being read as a formula.
    const std::string title = AnsiToUtf8(result.title);
    row += "," + CsvTextField(title) + "," + CsvTextField(DecodeHtmlEntities(title));
  }
  if (routes) row += "," + CsvField(result.route);
  return row + "\r\n";
}

}  // namespace dh
