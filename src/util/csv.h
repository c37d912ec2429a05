#pragma once
// CSV as spreadsheets read it: UTF-8 fields joined by commas, rows ended by CRLF, a field quoted
// only when it must be. Every CSV the program writes goes through these two functions, so the
// window's export and the command line's report quote alike.

#include <string>
#include <string_view>
#include <vector>

namespace dh {

// Written first, so a spreadsheet reads the file as UTF-8 instead of the system's code page.
inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";

// Where a cell's text came from. A spreadsheet runs a cell that starts with = + - @ as a formula
// (some also read past a leading tab or CR); text from outside the program that starts so gets a
// leading ', which the spreadsheet shows as plain text.
enum class CsvSource { Program, Outside };

// One field: quoted (inner quotes doubled) when it holds a comma, a quote, CR or LF.
std::string CsvField(std::string_view utf8, CsvSource source = CsvSource::Outside);

// Fields already made by CsvField, joined into one row with its CRLF.
std::string CsvRow(const std::vector<std::string>& fields);

}  // namespace dh
