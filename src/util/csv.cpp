#include "util/csv.h"

namespace dh {

std::string CsvField(std::string_view utf8, CsvSource source) {
  std::string text;
  if (source == CsvSource::Outside && !utf8.empty() &&
      std::string_view("=+-@\t\r").find(utf8.front()) != std::string_view::npos) {
    text = "'";
  }
  text += utf8;
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    row += fields[i];
  }
  return row + "\r\n";
}

}  // namespace dh
