#include "web/header_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace dh {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(Base64EncodeTest, PadsToWholeGroups) {
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\0\xff\xfe", 3), "AP/+"},  // zero and high bytes, both 62 and 63 used
      {"\xD6\xD0:\xCE\xC4", "1tA6zsQ="},       // code-page-936 bytes go as they are
  };
  for (const Case& c : cases) EXPECT_EQ(Base64Encode(c.input), c.expected) << c.input;
}

TEST(Base64EncodeTest, NeverBreaksLines) {
  const std::string encoded = Base64Encode(std::string(3000, 'x'));
  EXPECT_EQ(encoded.size(), 4000u);
  EXPECT_EQ(encoded.find_first_of("\r\n="), std::string::npos);
}

TEST(NormalizeHeaderLinesTest, Table) {
  const Case cases[] = {
      {"content-type: text/plain", "Content-Type: text/plain"},
      {"x-requested-with: a", "X-Requested-With: a"},
      {"accept: Text/HTML", "Accept: Text/HTML"},                      // the value keeps its case
      {"\r\nAccept: */*\r\nReferer: x", "Accept: */*\r\nReferer: x"},  // empty first line goes
      {"no colon here\r\nb: 1", "B: 1"},
      {"a:1\r\n\r\nb:2\r\n", "A:1\r\nB:2"},  // no break after the last line
      {"x-: 1", "X-: 1"},                    // a final hyphen stays
      {"-: 1", "-: 1"},
      {"a--b: 1", "A--B: 1"},
      {" accept: 1", " accept: 1"},            // a leading blank is the first character
      {"accept : a: b", "Accept : a: b"},      // only the first colon divides
      {"\xD6\xD0-abc: 1", "\xD6\xD0-Abc: 1"},  // two-byte characters pass whole
      {"\x81-x: 1", "\x81-x: 1"},  // a hyphen as the second byte of a character is no hyphen
      {"", ""},
      {"nothing", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeHeaderLines(c.input), c.expected) << c.input;
}

TEST(CapitalizeFirstTest, OnlyAnAsciiLetterChanges) {
  const Case cases[] = {{"", ""}, {"abc", "Abc"}, {"Abc", "Abc"}, {"1a", "1a"}, {"\xE1x", "\xE1x"}};
  for (const Case& c : cases) EXPECT_EQ(CapitalizeFirst(c.input), c.expected) << c.input;
}

TEST(HeaderNameValueTest, Table) {
  struct Row {
    std::string line, name, value;
  };
  const Row rows[] = {
      {"Referer: https://a.example/x?y=1", "Referer", "https://a.example/x?y=1"},
      {"  Accept  :  */*  ", "Accept", "*/*"},
      {"X:\tvalue", "X", "\tvalue"},  // only blanks are trimmed
      {"X:\xA1\xA1v\xA1\xA1", "X", "v"},
      {"", "", ""},
      {"no colon", "", ""},
      {":only value", "", "only value"},
      {"Empty:", "Empty", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HeaderName(r.line), r.name) << r.line;
    EXPECT_EQ(HeaderValue(r.line), r.value) << r.line;
  }
}

}  // namespace
}  // namespace dh
