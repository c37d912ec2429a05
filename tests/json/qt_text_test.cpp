#include "json/qt_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dh {
namespace {

using namespace std::string_literals;

struct QtTextCase {
  const char* name;
  std::string text;  // program text going in
  QString qt;        // what Qt sees
  std::string back;  // program text coming back from `qt`
};

void PrintTo(const QtTextCase& c, std::ostream* os) {
  *os << c.name;
}

class QtTextTest : public testing::TestWithParam<QtTextCase> {};

TEST_P(QtTextTest, ConvertsBothWays) {
  const QtTextCase& c = GetParam();
  EXPECT_EQ(AnsiToQString(c.text), c.qt);
  EXPECT_EQ(QStringToAnsi(c.qt), c.back);
}

// 中文 is D6D0 CEC4 in code page 936 and U+4E2D U+6587 in Unicode.
INSTANTIATE_TEST_SUITE_P(
    Cases, QtTextTest,
    testing::Values(
        QtTextCase{"Empty", "", QString(), ""}, QtTextCase{"Ascii", "abc", u"abc"_qs, "abc"},
        QtTextCase{"TwoByte", "a\xD6\xD0\xCE\xC4", u"a\u4E2D\u6587"_qs, "a\xD6\xD0\xCE\xC4"},
        // A zero ends the text on the plain-ASCII path as on the converter's, both ways.
        QtTextCase{"ZeroInAscii", "a\0b"s, u"a"_qs, "a"},
        QtTextCase{"ZeroAfterTwoByte", "\xD6\xD0\0b"s, u"\u4E2D"_qs, "\xD6\xD0"},
        QtTextCase{"ZeroLeading", "\0a"s, QString(), ""}));

TEST(QtText, AZeroUnitFromQtEndsTheText) {
  EXPECT_EQ(QStringToAnsi(QStringView(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(QStringToAnsi(QStringView(u"\u4E2D\0cd", 4)), "\xD6\xD0");
}

TEST(QtText, ACharacterOutsideTheCodePageComesBackAsAQuestionMark) {
  EXPECT_EQ(QStringToAnsi(u"a\U0001F600b"_qs), "a?b");
}

}  // namespace
}  // namespace dh
