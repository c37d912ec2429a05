#include "app/export.h"

#include <QSaveFile>

#include "util/charset.h"
#include "util/text.h"

namespace dh {
namespace {

std::string CsvField(const std::string& utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string quoted = "\"";
  for (char c : utf8) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string ExportBytes(const std::string& boxText, ExportKind kind, bool csv) {
  std::string out = csv ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : SplitText(boxText, "\r\n")) {
    if (!csv) {
      out += AnsiToUtf8(line) + "\n";
      continue;
    }
    if (kind == ExportKind::Names) {
      out += CsvField(AnsiToUtf8(line)) + "\r\n";
      continue;
    }
    const int bar = FindText(line, "|");
    const std::string name = bar > 0 ? line.substr(0, bar - 1) : line;
    const std::string title = bar > 0 ? line.substr(bar) : "";
    out += CsvField(AnsiToUtf8(name)) + "," + CsvField(AnsiToUtf8(title)) + "\r\n";
  }
  return out;
}

bool WantsCsv(const std::string& fileName) {
  if (fileName.size() < 4) return false;
  std::string tail = fileName.substr(fileName.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".csv";
}

bool SaveExport(const QString& path, const std::string& bytes, QString& error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = path + ": " + file.errorString();
    return false;
  }
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    error = path + ": " + file.errorString();
    return false;  // the unfinished copy is removed with `file`
  }
  return true;
}

}  // namespace dh
