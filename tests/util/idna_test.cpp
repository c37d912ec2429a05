// Names on the wire: libidn2's A-labels, and the names it refuses with its reason.

#include "util/idna.h"

#include <gtest/gtest.h>

namespace dh {
namespace {

TEST(Idna, NamesBecomeLowerCaseALabels) {
  const struct {
    const char* given;
    const char* ascii;
  } rows[] = {
      {"例子.com", "xn--fsqu00a.com"},
      {"XN--FSQU00A.COM", "xn--fsqu00a.com"},  // an A-label is the same name
      {"한국.com", "xn--3e0b707e.com"},        // code page 936 has no Korean
      {"ไทย.com", "xn--o3cw4h.com"},           // nor Thai
      {"faß.de", "xn--fa-hia.de"},             // non-transitional: ß stays ß
      {"e\xCC\x81.com", "xn--9ca.com"},        // NFC: e and a combining acute are é
      {"ABC.COM", "abc.com"},
  };
  for (const auto& row : rows) {
    const AsciiName ascii = ToAsciiName(row.given);
    EXPECT_EQ(ascii.name, row.ascii) << row.given;
    EXPECT_EQ(ascii.refusal, "") << row.given;
  }
}

TEST(Idna, RefusedNamesCarryLibidn2sReason) {
  const struct {
    std::string given;
    const char* reasonHolds;
  } rows[] = {
      {"a\xE2\x80\x8D"
       "b.com",
       "context-j"},  // a joiner outside its context
      {"ab--cd.com", "hyphen"},
      {"-ab.com", "hyphen"},
      {"\xE2\x98\x83.com", "disallowed"},  // a snowman
      {"\xD8\xA7\xD9\x84\xD8\xB9"
       "a.com",
       "bi-directional"},
      {std::string("ab\0c.com", 8), "zero"},
  };
  for (const auto& row : rows) {
    const AsciiName ascii = ToAsciiName(row.given);
    EXPECT_EQ(ascii.name, "") << row.given;
    EXPECT_NE(ascii.refusal.find(row.reasonHolds), std::string::npos) << ascii.refusal;
  }
}

}  // namespace
}  // namespace dh
