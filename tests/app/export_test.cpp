// What the export buttons write: the bytes for each list and format, and a save that fails
// leaving nothing behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>
#include <utility>

#include "app/export.h"
#include "util/csv.h"

namespace dh {
namespace {

// "中" in code page 936 and in UTF-8.
constexpr char kZhong936[] = "\xD6\xD0";
constexpr char kZhongUtf8[] = "\xE4\xB8\xAD";

constexpr char kBom[] = "\xEF\xBB\xBF";

TEST(Export, BytesForEachListAndFormat) {
  const std::string names = std::string("a.com\r\n") + kZhong936 + ".cn\r\n";
  const std::string filed = std::string("a.com|") + kZhong936 + "|\"x\", y\r\nb.net|\r\nc.org\r\n";
  // Cells a spreadsheet would run as a formula, from a page's title or a typed line.
  const std::string formulas = "=1+1|=cmd|' /C calc'!A0\r\n+x.com|@SUM(A1)\r\n-y.com|-2\r\n";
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
       std::string(kBom) + "\xE5\x9F\x9F\xE5\x90\x8D\r\n" + "a.com\r\n" + kZhongUtf8 + ".cn\r\n"},
      {"titles as text keep the line", filed, ExportKind::NamesAndTitles, false,
       std::string("a.com|") + kZhongUtf8 + "|\"x\", y\nb.net|\nc.org\n"},
      // The title is everything after the first bar, quoted because it holds a quote and a comma.
      {"titles as CSV", filed, ExportKind::NamesAndTitles, true,
       std::string(kBom) + "\xE5\x9F\x9F\xE5\x90\x8D,\xE6\xA0\x87\xE9\xA2\x98\r\n" + "a.com,\"" +
           kZhongUtf8 + "|\"\"x\"\", y\"\r\nb.net,\r\nc.org,\r\n"},
      {"an empty list as CSV: the header alone", "", ExportKind::Names, true,
       std::string(kBom) + "\xE5\x9F\x9F\xE5\x90\x8D\r\n"},
      {"an empty list as text", "", ExportKind::NamesAndTitles, false, ""},
      {"formulas as CSV are text", formulas, ExportKind::NamesAndTitles, true,
       std::string(kBom) + "\xE5\x9F\x9F\xE5\x90\x8D,\xE6\xA0\x87\xE9\xA2\x98\r\n" +
           "'=1+1,'=cmd|' /C calc'!A0\r\n'+x.com,'@SUM(A1)\r\n'-y.com,'-2\r\n"},
      {"formulas in a name list as CSV", "=A1\r\n@x\r\n", ExportKind::Names, true,
       std::string(kBom) + "\xE5\x9F\x9F\xE5\x90\x8D\r\n'=A1\r\n'@x\r\n"},
      {"a title behind a tab as CSV", "t.com|\t=1+1\r\n", ExportKind::NamesAndTitles, true,
       std::string(kBom) +
           "\xE5\x9F\x9F\xE5\x90\x8D,\xE6\xA0\x87\xE9\xA2\x98\r\nt.com,'\t=1+1\r\n"},
      {"formulas as text stay as they are", formulas, ExportKind::NamesAndTitles, false,
       "=1+1|=cmd|' /C calc'!A0\n+x.com|@SUM(A1)\n-y.com|-2\n"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ExportBytes(row.box, row.kind, row.csv), row.bytes) << row.what;
}

TEST(Export, ACellIsQuotedWhereCsvNeedsItAndNeverReadAsAFormula) {
  const std::pair<const char*, const char*> rows[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=1", "'=1"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@me", "'@me"},
      {"\t=1+1", "'\t=1+1"},
      {"\r=1+1", "\"'\r=1+1\""},
      {"a\t=b", "a\t=b"},
      {"=a,b", "\"'=a,b\""},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& [text, cell] : rows) EXPECT_EQ(CsvTextField(text), cell) << text;
}

TEST(Export, OnlyANameEndingInCsvAsksForCsv) {
  const std::pair<const char*, bool> rows[] = {
      {"free.csv", true},      {"FREE.CSV", true}, {"free.Csv", true},  {".csv", true},
      {"free.csv.txt", false}, {"csv", false},     {"free_csv", false}, {"", false},
  };
  for (const auto& [name, csv] : rows) EXPECT_EQ(WantsCsv(name), csv) << name;
}

TEST(Export, ANameWithoutAnEndingGetsTheChosenFiltersOne) {
  const QString text = QString::fromUtf8(kTextFilter);
  const QString csv = QString::fromUtf8(kCsvFilter);
  const QString any = QString::fromUtf8(kAnyFileFilter);
  struct Row {
    QString chosen;
    QString filter;
    QString target;
  };
  const Row rows[] = {
      {"/d/free", csv, "/d/free.csv"},     {"/d/free", text, "/d/free.txt"},
      {"/d/free", any, "/d/free"},         {"/d/free.csv", text, "/d/free.csv"},
      {"/d/free.txt", csv, "/d/free.txt"}, {"/d/free.CSV", csv, "/d/free.CSV"},
      {"/d.x/free", csv, "/d.x/free.csv"}, {"", csv, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ExportTarget(row.chosen, row.filter), row.target) << row.chosen.toStdString();
  EXPECT_EQ(ExportFilters().split(";;"), (QStringList{text, csv, any}));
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

TEST(Export, WhatIsNoRegularFileIsNeverReplaced) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString pipe = folder.filePath("pipe");
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const QString link = folder.filePath("link.csv");
  ASSERT_TRUE(QFile::link(pipe, link));
  ASSERT_TRUE(QDir(folder.path()).mkdir("folder"));
  for (const QString& target : {pipe, link, folder.filePath("folder")}) {
    SCOPED_TRACE(target.toStdString());
    QString error;
    EXPECT_FALSE(SaveExport(target, "x", error));
    EXPECT_TRUE(error.startsWith(target + ": ")) << error.toStdString();
  }
  struct stat about {};
  ASSERT_EQ(lstat(QFile::encodeName(pipe).constData(), &about), 0);
  EXPECT_TRUE(S_ISFIFO(about.st_mode));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
            (QStringList{"folder", "link.csv", "pipe"}));
}

}  // namespace
}  // namespace dh
