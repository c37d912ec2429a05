#pragma once
// Turning a result list into a file the user takes away: the bytes for a box, and the file.

#include <QString>
#include <string>

namespace dh {

enum class ExportKind {
  Names,           // 编辑框3: one name per line
  NamesAndTitles,  // 编辑框4: "name|title" per line; the title may itself hold "|"
};

// The file's bytes for a box's text (code-page-936, lines ended by "\r\n"): UTF-8 text with one
// line per item, or, when `csv`, UTF-8 CSV with a byte-order mark so spreadsheet programs read
// the Chinese titles, a header row, a title in its own column, fields quoted where CSV requires.
std::string ExportBytes(const std::string& boxText, ExportKind kind, bool csv);

// The save dialog's filters, and which of them asks for which ending.
inline constexpr char kTextFilter[] = "文本 (*.txt)";
inline constexpr char kCsvFilter[] = "CSV (*.csv)";
inline constexpr char kAnyFileFilter[] = "所有文件 (*)";
QString ExportFilters();

// The file to write for the name chosen under `filter`: a name without an ending gets the
// filter's (".csv", ".txt"); any other name is kept as chosen.
QString ExportTarget(const QString& chosen, const QString& filter);

// Whether a chosen file name asks for CSV (it ends in ".csv", any letter case).
bool WantsCsv(const QString& fileName);

// Writes `bytes` to `path` whole, replacing any file there only once all of them are written;
// false with a one-line reason naming the file on failure, an earlier file left as it was. What
// exists at `path` and is not a regular file (a device, a folder, a pipe) is never replaced.
bool SaveExport(const QString& path, const std::string& bytes, QString& error);

}  // namespace dh
