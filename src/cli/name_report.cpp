#include "cli/name_report.h"

#include "util/charset.h"
#include "util/csv.h"

namespace dh {
namespace {

const char* OutcomeWord(bool filing, const NameResult& result) {
  switch (result.outcome) {
    case NameOutcome::Answered:
      if (filing) return result.hit ? "filed" : "not filed";
      return result.hit ? "free" : "taken";
    case NameOutcome::Failed:
      return "failed";
    case NameOutcome::NotAsked:
      break;
  }
  return "not asked";
}

}  // namespace

std::string ReportHeader(bool filing, bool routes) {
  return std::string("\xEF\xBB\xBF") + "name,outcome,reason,status" +
         (filing ? ",title,title decoded" : "") + (routes ? ",route" : "") + "\r\n";
}

std::string ReportRow(bool filing, const std::string& name, const NameResult& result, bool routes) {
  std::string row = CsvField(AnsiToUtf8(name)) + "," + OutcomeWord(filing, result) + "," +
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
