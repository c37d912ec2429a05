// What the export buttons write: the bytes for each list and format, and a write that fails
// leaving nothing behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>
#include <fstream>
#include <sstream>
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

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

TEST(Export, WritesWholeAndReplacesAnEarlierFile) {
  const std::string path = testing::TempDir() + "export_test_replace.txt";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, "first, and longer\n", error)) << error;
  ASSERT_TRUE(WriteFileAtomically(path, "second\n", error)) << error;
  EXPECT_EQ(ReadAll(path), "second\n");
  EXPECT_FALSE(Exists(path + ".part"));
  std::remove(path.c_str());
}

TEST(Export, AWriteThatCannotBeDoneSaysWhyAndLeavesNothing) {
  const std::string missing = testing::TempDir() + "export_test_no_such_folder/list.txt";
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(missing, "x", error));
  EXPECT_NE(error.find("export_test_no_such_folder"), std::string::npos) << error;
  EXPECT_FALSE(Exists(missing));

  // A folder in the way of the final name: the temporary file is made, then removed again.
  const std::string folder = testing::TempDir() + "export_test_folder";
  ::mkdir(folder.c_str(), 0755);
  error.clear();
  EXPECT_FALSE(WriteFileAtomically(folder, "x", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Exists(folder + ".part"));
  ::rmdir(folder.c_str());
}

}  // namespace
}  // namespace dh
