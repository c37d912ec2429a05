#pragma once
// The --report CSV of check and filing: UTF-8 with a byte-order mark, a header row, then one row
// per name read: the name, its end, a failure's reason and HTTP status, and for filing the
// title as the page has it and with its HTML references decoded.

#include <string>

#include "pipeline/name_source.h"

namespace dh {

// The one end each name read on the command line gets.
enum class NameEnd {
  Written,     // a hit whose output line reached the operating system
  Answered,    // answered without a line: taken, or not filed
  Failed,      // the request failed; the result keeps its last reason
  NotWritten,  // a hit whose line could not be written; the reason is the write error
  NotAsked,    // the run stopped first
};
inline constexpr int kNameEnds = 5;

// The end of a name that settled with `result`, its line (if any) written.
NameEnd EndOf(const NameResult& result);
// Whether --failed lists a name with that end: so a later run can ask it again.
bool ListedAsFailed(NameEnd end);

// The byte-order mark and the header row.
std::string ReportHeader(bool filing, bool routes = false);
// One row for `name` (program text), ending in CR LF.
std::string ReportRow(bool filing, const std::string& name, NameEnd end, const NameResult& result,
                      bool routes = false);
std::string ReportRow(bool filing, const std::string& name, const NameResult& result,
                      bool routes = false);

}  // namespace dh
