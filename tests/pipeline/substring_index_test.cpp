#include "pipeline/substring_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/text.h"

namespace dh {
namespace {

// The index must answer exactly as a character-aware search over the whole text would.
void ExpectSameAsSearch(const SubstringIndex& index, const std::string& needle) {
  EXPECT_EQ(index.Contains(needle), FindText(index.text(), needle) > 0)
      << "needle of " << needle.size() << " bytes in a text of " << index.text().size();
}

TEST(SubstringIndex, AnswersLikeTheSearchOnHandPickedCases) {
  SubstringIndex index;
  EXPECT_FALSE(index.Contains(""));  // an empty box holds nothing, not even the empty name
  index.Append("abcd.com\r\n");
  index.Append("\xB0\xA1\xB0\xA1.net\r\n");  // two two-byte characters
  const char* needles[] = {
      "",         "abcd.com",       "bcd.com",      "d.co", "abcd.com\r\nx", "om\r\n\xB0",
      "\xA1\xB0", "\xA1\xB0\xA1.n", "\xB0\xA1.net", "\xB0", "abcd.net",      "com\r\n\xB0\xA1\xB0",
      "ABCD",     "t\r\n",          "zzzz",
  };
  for (const char* needle : needles) ExpectSameAsSearch(index, needle);
  EXPECT_TRUE(index.Contains("bcd.com"));          // the tail of a longer name is a duplicate
  EXPECT_FALSE(index.Contains("\xA1\xB0\xA1.n"));  // only across two characters: not there

  // The rarest piece of the needle ("bcde") sits at a character start, but the needle itself
  // would begin on the second byte of a two-byte character.
  SubstringIndex misaligned;
  misaligned.Append(
      "abcdXabcdY\xC0"
      "abcde");
  EXPECT_FALSE(misaligned.Contains("abcde"));
  ExpectSameAsSearch(misaligned, "abcde");
}

TEST(SubstringIndex, AppendsMatchARebuildOnRandomText) {
  std::mt19937 random(7);
  const std::string alphabet = "ab.\r\n\xB0\xA1";
  auto piece = [&](std::size_t most) {
    std::string text;
    for (std::size_t n = random() % most; n > 0; --n) text += alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 40; ++round) {
    SubstringIndex grown;
    for (int appends = 0; appends < 20; ++appends) grown.Append(piece(6));
    SubstringIndex rebuilt;
    rebuilt.Reset(grown.text());
    for (int probe = 0; probe < 50; ++probe) {
      const std::string needle = piece(7);
      ExpectSameAsSearch(grown, needle);
      EXPECT_EQ(grown.Contains(needle), rebuilt.Contains(needle));
    }
  }
}

}  // namespace
}  // namespace dh
