#include "app/export.h"

#include <QFileInfo>
#include <QSaveFile>

#include "util/charset.h"
#include "util/csv.h"
#include "util/text.h"

namespace dh {

std::string ExportBytes(const std::string& boxText, ExportKind kind, bool csv) {
  std::string out;
  if (csv) out = kind == ExportKind::Names ? "\xEF\xBB\xBF域名\r\n" : "\xEF\xBB\xBF域名,标题\r\n";
  for (const std::string& line : SplitText(boxText, "\r\n")) {
    if (!csv) {
      out += AnsiToUtf8(line) + "\n";
      continue;
    }
    if (kind == ExportKind::Names) {
      out += CsvTextField(AnsiToUtf8(line)) + "\r\n";
      continue;
    }
    const int bar = FindText(line, "|");
    const std::string name = bar > 0 ? line.substr(0, bar - 1) : line;
    const std::string title = bar > 0 ? line.substr(bar) : "";
    out += CsvTextField(AnsiToUtf8(name)) + "," + CsvTextField(AnsiToUtf8(title)) + "\r\n";
  }
  return out;
}

QString ExportFilters() {
  return QString::fromUtf8(kTextFilter) + ";;" + QString::fromUtf8(kCsvFilter) + ";;" +
         QString::fromUtf8(kAnyFileFilter);
}

QString ExportTarget(const QString& chosen, const QString& filter) {
  if (chosen.isEmpty() || !QFileInfo(chosen).suffix().isEmpty()) return chosen;
  if (filter == QString::fromUtf8(kCsvFilter)) return chosen + ".csv";
  if (filter == QString::fromUtf8(kTextFilter)) return chosen + ".txt";
  return chosen;
}

bool WantsCsv(const QString& fileName) {
  return fileName.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
}

bool SaveExport(const QString& path, const std::string& bytes, QString& error) {
  // The save renames its finished copy over the target: over a device that would put a file
  // where the device was.
  if (const QFileInfo target(path); target.exists() && !target.isFile()) {
    error = path + QStringLiteral(": 不是普通文件，没有导出");
    return false;
  }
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
