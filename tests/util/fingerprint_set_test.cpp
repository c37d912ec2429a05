// The set of fingerprints that tells repeated names: exact for what it holds, keyed per set,
// and small: sized up front it never grows, grown a table at a time it stays near its load.

#include "util/fingerprint_set.h"

#include <gtest/gtest.h>

#include <string>

namespace dh {
namespace {

std::string NameNumber(std::size_t k) {
  return "n" + std::to_string(k) + ".com";
}

TEST(FingerprintSet, KnowsWhatItHoldsAtEverySize) {
  struct Row {
    const char* what;
    std::size_t names;
    bool reserved;
    double mostBytesPerName;
  };
  for (const Row& row : {Row{"a few", 3, false, 1e9}, Row{"grown", 200000, false, 16.0},
                         Row{"sized up front", 200000, true, 11.0}}) {
    SCOPED_TRACE(row.what);
    FingerprintSet set;
    if (row.reserved) set.Reserve(row.names);
    const std::size_t reservedBytes = set.bytes();
    for (std::size_t k = 0; k < row.names; ++k) ASSERT_TRUE(set.Insert(NameNumber(k))) << k;
    for (std::size_t k = 0; k < row.names; ++k) {
      EXPECT_FALSE(set.Insert(NameNumber(k)));
      EXPECT_TRUE(set.Contains(NameNumber(k)));
    }
    EXPECT_FALSE(set.Contains("other.com"));
    EXPECT_FALSE(set.Contains(""));
    EXPECT_EQ(set.size(), row.names);
    if (row.reserved) {
      EXPECT_EQ(set.bytes(), reservedBytes);
    }
    EXPECT_LE(static_cast<double>(set.bytes()) / static_cast<double>(row.names),
              row.mostBytesPerName);
  }
}

TEST(FingerprintSet, EachKeyHashesDifferently) {
  const SipKey one{1, 2}, other{1, 3};
  EXPECT_EQ(SipHash13(one, "abc.com"), SipHash13(one, "abc.com"));
  EXPECT_NE(SipHash13(one, "abc.com"), SipHash13(other, "abc.com"));
  // Every length up to two words, so the tail's bytes all count.
  for (std::size_t length = 0; length < 17; ++length) {
    std::string text(length, 'a');
    const std::uint64_t before = SipHash13(one, text);
    if (length > 0) {
      text.back() = 'b';
      EXPECT_NE(SipHash13(one, text), before) << length;
    }
    EXPECT_NE(SipHash13(one, text + '\0'), SipHash13(one, text)) << length;
  }
  const SipKey drawn = RandomSipKey();
  EXPECT_FALSE(drawn.k0 == 0 && drawn.k1 == 0);
}

}  // namespace
}  // namespace dh
