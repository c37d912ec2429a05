// What the export buttons write: the bytes for each list and format, and a save that fails
// leaving nothing behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "app/export.h"

namespace dh {
namespace {

// "中" in code page 936 and in UTF-8.
constexpr char kZhong936[] = "\xD6\xD0";
constexpr char kZhongUtf8[] = "\xE4\xB8\xAD";

TEST(Export, BytesForEachListAndFormat) {
  const std::string names = std::string("a.com\r\n") + kZhong936 + ".cn\r\n";
  const std::string filed = std::string("a.com|") + kZhong936 + "|\"x\", y\r\nb.net|\r\nc.org\r\n";
  struct Row {
    const char* what;
    std::string box;
    ExportKind kind;
    bool csv;
    std::string bytes;
  };
  const Row rows[] = {
      {"names as text", names, ExportKind::Names, false,
       std::string("a.com\n") + kZhongUtf8 + ".cn\n"},
      {"names as CSV", names, ExportKind::Names, true,
       std::string("\xEF\xBB\xBF") + "a.com\r\n" + kZhongUtf8 + ".cn\r\n"},
      {"titles as text keep the line", filed, ExportKind::NamesAndTitles, false,
       std::string("a.com|") + kZhongUtf8 + "|\"x\", y\nb.net|\nc.org\n"},
      // The title is everything after the first bar, quoted because it holds a quote and a comma.
      {"titles as CSV", filed, ExportKind::NamesAndTitles, true,
       std::string("\xEF\xBB\xBF") + "a.com,\"" + kZhongUtf8 +
           "|\"\"x\"\", y\"\r\nb.net,\r\nc.org,\r\n"},
      {"an empty list", "", ExportKind::Names, true, "\xEF\xBB\xBF"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ExportBytes(row.box, row.kind, row.csv), row.bytes) << row.what;
}

TEST(Export, OnlyANameEndingInCsvAsksForCsv) {
  EXPECT_TRUE(WantsCsv("free.csv"));
  EXPECT_TRUE(WantsCsv("FREE.CSV"));
  EXPECT_TRUE(WantsCsv(".csv"));
  EXPECT_FALSE(WantsCsv("free.csv.txt"));
  EXPECT_FALSE(WantsCsv("csv"));
  EXPECT_FALSE(WantsCsv(""));
}

std::string ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "(unreadable)";
  return file.readAll().toStdString();
}

TEST(Export, WritesWholeAndReplacesAnEarlierFileLeavingNothingElse) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("list.txt");
  QString error;
  ASSERT_TRUE(SaveExport(path, "first, and longer\n", error)) << error.toStdString();
  ASSERT_TRUE(SaveExport(path, "second\n", error)) << error.toStdString();
  EXPECT_EQ(ReadAll(path), "second\n");
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.txt"});
}

TEST(Export, ASaveThatCannotBeDoneNamesTheFileAndLeavesNothing) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString missing = folder.filePath("no_such_folder/list.txt");
  QString error;
  EXPECT_FALSE(SaveExport(missing, "x", error));
  EXPECT_TRUE(error.contains("no_such_folder/list.txt")) << error.toStdString();
  EXPECT_FALSE(QFile::exists(missing));

  // A folder in the way of the final name: whatever was written meanwhile goes again.
  ASSERT_TRUE(QDir(folder.path()).mkdir("taken"));
  error.clear();
  EXPECT_FALSE(SaveExport(folder.filePath("taken"), "x", error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"taken"});
}

}  // namespace
}  // namespace dh
