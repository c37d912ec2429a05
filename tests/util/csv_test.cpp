#include "util/csv.h"

#include <gtest/gtest.h>

#include <string>

namespace dh {
namespace {

struct FieldCase {
  std::string text;
  CsvSource source;
  std::string field;
};

TEST(CsvField, QuotesOnlyWhatMustBeQuotedAndDisarmsFormulasFromOutside) {
  const FieldCase cases[] = {
      {"example.com", CsvSource::Outside, "example.com"},
      {"", CsvSource::Outside, ""},
      {"a,b", CsvSource::Program, "\"a,b\""},
      {"say \"hi\"", CsvSource::Program, "\"say \"\"hi\"\"\""},
      {"two\nlines", CsvSource::Program, "\"two\nlines\""},
      {"cr\rhere", CsvSource::Program, "\"cr\rhere\""},
      {"中文 标题", CsvSource::Outside, "中文 标题"},
      // A formula from a page is shown, never run.
      {"=cmd|' /C calc'!A0", CsvSource::Outside, "'=cmd|' /C calc'!A0"},
      {"+1", CsvSource::Outside, "'+1"},
      {"-1", CsvSource::Outside, "'-1"},
      {"@SUM(A1)", CsvSource::Outside, "'@SUM(A1)"},
      {"\t=1", CsvSource::Outside, "'\t=1"},
      {"\r=1", CsvSource::Outside, "\"'\r=1\""},
      // The mark comes before the quoting, so it sits inside the quotes.
      {"=1,2", CsvSource::Outside, "\"'=1,2\""},
      {"a=b", CsvSource::Outside, "a=b"},
      // The program's own texts are written as they are.
      {"-", CsvSource::Program, "-"},
      {"=x", CsvSource::Program, "=x"},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(CsvField(c.text, c.source), c.field) << ::testing::PrintToString(c.text);
  }
}

TEST(CsvRow, JoinsFieldsWithCommasAndEndsWithCrlf) {
  EXPECT_EQ(CsvRow({"a", CsvField("b,c"), ""}), "a,\"b,c\",\r\n");
  EXPECT_EQ(CsvRow({}), "\r\n");
}

}  // namespace
}  // namespace dh
