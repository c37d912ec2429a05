#pragma once
// The --report CSV of check and filing: UTF-8 with a byte-order mark, a header row, then one row
// per name read: the name, its outcome, a failure's reason and HTTP status, and for filing the
// title as the page has it and with its HTML references decoded.

#include <string>

#include "pipeline/name_source.h"

namespace dh {

// The byte-order mark and the header row.
std::string ReportHeader(bool filing, bool routes = false);
// One row for `name` (program text), ending in CR LF.
std::string ReportRow(bool filing, const std::string& name, const NameResult& result,
                      bool routes = false);

}  // namespace dh
