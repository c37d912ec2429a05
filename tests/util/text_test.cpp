#include "util/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "reference.h"

namespace dh {
namespace {

using namespace std::string_literals;

void ExpectSameAsReference(const std::string& text, const std::string& needle) {
  const int n = static_cast<int>(text.size());
  for (bool ic : {false, true}) {
    for (int from = -1; from <= n + 2; ++from) {
      ASSERT_EQ(FindText(text, needle, from, ic), fuzz::RefFind(text, needle, from, ic))
          << "text=" << ::testing::PrintToString(text) << " needle=" << needle << " from=" << from
          << " ic=" << ic;
    }
    for (int limit = -1; limit <= n + 1; ++limit) {
      ASSERT_EQ(FindLastText(text, needle, limit, ic), fuzz::RefFindLast(text, needle, limit, ic))
          << "text=" << ::testing::PrintToString(text) << " needle=" << needle << " limit=" << limit
          << " ic=" << ic;
    }
    // The extraction routines' position arithmetic on both sides of zero.
    for (int start = -n - 2; start <= n + 2; ++start) {
      ASSERT_EQ(TextBefore(text, needle, start, ic), fuzz::RefTextBefore(text, needle, start, ic))
          << "text=" << ::testing::PrintToString(text) << " needle=" << needle << " start=" << start
          << " ic=" << ic;
      ASSERT_EQ(TextAfterLast(text, needle, start, ic),
                fuzz::RefTextAfterLast(text, needle, start, ic))
          << "text=" << ::testing::PrintToString(text) << " needle=" << needle << " start=" << start
          << " ic=" << ic;
    }
  }
}

TEST(FindText, AgreesWithTheReferenceOnTrickyCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0"},  // only across two characters
      {"\xB0\xA1\xA1\xB0", "\xA1\xB0"},  // across first, then at a real start
      {"\xB0"
       "AA",
       "A"},  // a trail byte that looks like a letter
      {"\xB0"
       "aA",
       "a"},
      {"\xB0\x61", "\xB0\x41"},          // trail letters compare exactly, even ignoring case
      {"\xC1\xA1\xE1\xA1", "\xE1\xA1"},  // high bytes never fold
      {"xAbCabc", "ABC"},
      {"a.b.c.", "."},
      {"aaaa", "aa"},
      {"ab\xD6", "\xD6"},  // dangling lead byte at the end
      {"ab\xD6", "b\xD6"},
      {"", ""},
      {"abc", ""},
      {"abc", "abcd"},
      {"\xD6\xD0\xCE\xC4\xD6\xD0", "\xD6\xD0"},
      {"\xD6\xD0\xCE\xC4"
       "ab"
       "\xD6\xD0",
       "\xC4"
       "a"},
      {std::string(17, '\xB0') + "AA", "A"},  // long runs of high bytes, odd and even
      {std::string(16, '\xB0') + "AA", "A"},
      {"x" + std::string(24, '\xB0') + "A\xB0", "\xB0"},
  };
  for (const auto& [text, needle] : cases) ExpectSameAsReference(text, needle);
}

// Random texts over an alphabet rich in lead bytes, letters of both cases and trail-like bytes.
TEST(FindText, AgreesWithTheReferenceOnRandomTexts) {
  const char alphabet[] = {'a', 'A', 'b', '.', '\xB0', '\xA1', '\xD6', '\x41'};
  std::mt19937 rng(20261209);
  auto randomText = [&](size_t maxLen) {
    std::string s(rng() % (maxLen + 1), ' ');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    ExpectSameAsReference(randomText(40), randomText(3));
    if (HasFatalFailure()) return;
  }
}

// Searches over many two-byte characters stay linear: with a quadratic boundary check these
// would not finish.
TEST(FindText, LongTextOfTwoByteCharacters) {
  std::string text;
  for (int i = 0; i < 1 << 20; ++i) text += "\xB0\xA1";
  EXPECT_EQ(FindText(text, "\xA1\xB0"), -1);
  EXPECT_EQ(FindLastText(text, "\xB0\xA1", static_cast<int>(text.size())),
            static_cast<int>(text.size()) - 1);
  EXPECT_EQ(SplitText(text, "\xA1\xB0").size(), 1u);
  text += "x";
  EXPECT_EQ(FindText(text, "X", 1, true), static_cast<int>(text.size()));
}

struct BeforeCase {
  std::string source, marker;
  int start;
  std::string expected;
};

TEST(TextBefore, Cases) {
  const BeforeCase cases[] = {
      {"abc.def.com", ".", 0, "abc"},
      {"abc", ".", 0, ""},  // absent marker: empty, not the whole text
      {"abc", "", 0, ""},
      {"", "", 0, ""},
      {".abc", ".", 0, ""},
      {"a.b.c", ".", 3, "a.b"},  // the result still begins at the first byte
      {"a.b.c", ".", 1, "a"},
      {"a.b.c", ".", -1, "a.b"},
      {"a.b.", ".", -1, "a.b"},  // -1 searches the whole text, its last byte included
      {"a.b.", ".", -2, "a"},    // a marker among the last two bytes is not seen
      {"a.b.c", ".", -2, "a"},   // the second dot is among the last two bytes
      {"ab.", ".", -1, "ab"},
      {"ab.", ".", -2, ""},
      {"a.b.", ".b.", -1, "a"},  // a marker ending the text is seen whole
      {"a.b.", ".b.", -2, ""},
      {"a.b.c", ".", -5, ""},
      {"a.b.c", ".", INT_MIN, ""},
      {"a.b.c", ".", INT_MAX, ""},
      {"Set-Cookie: a=1", ": ", 0, "Set-Cookie"},
      {"\xD6\xD0.\xCE\xC4", ".", 0, "\xD6\xD0"},
      {"\xB0\xA1\xB0\xA1"
       "x",
       "\xA1\xB0", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextBefore(c.source, c.marker, c.start), c.expected)
        << c.source << " / " << c.marker << " / " << c.start;
  }
  EXPECT_EQ(TextBefore("aXbxc", "x", 0, true), "a");
}

struct BetweenCase {
  std::string source, left, right;
  int start;
  bool ignoreCase;
  std::string expected;
};

// "#引号" in code page 936.
const std::string kQuoteWord = "#\xD2\xFD\xBA\xC5";

TEST(TextBetween, Cases) {
  const BetweenCase cases[] = {
      {"xx<a>yy", "<", ">", 0, false, "a"},
      {"<>", "<", ">", 0, false, ""},
      {"b>a<", "<", ">", 0, false, ""},      // right only before left
      {"<1<2>", "<", ">", 0, false, "1<2"},  // only the first left counts
      {"<1>", "[", ">", 0, false, ""},
      {"ab>c", "", ">", 0, false, "ab"},
      {"a<b>", "<", "", 0, false, ""},
      {"", "", "", 0, false, ""},
      {"<1><2>", "<", ">", 3, false, "2"},
      {"<1><2>", "<", ">", 1, false, "1"},
      {"<1><2>", "<", ">", -7, false, "1"},
      {"<1><2>", "<", ">", 99, false, ""},
      {"<A>x</a>", "<a>", "</A>", 0, true, "x"},
      {"<A>x</a>", "<a>", "</A>", 0, false, ""},
      {"title=\"T\">", "title=" + kQuoteWord, kQuoteWord + ">", 0, false, "T"},
      // The source is searched as it is: its own spelled-out quote word is no quote.
      {kQuoteWord + "a\"b\"", kQuoteWord, kQuoteWord, 0, false, "b"},
      {"\xB0\xA1\xB0\xA1\xA1\xB0"
       "z",
       "\xA1\xB0", "z", 0, false, ""},
      {"Set-Cookie: sid=9; path=/", "Set-Cookie:", ";", 0, false, " sid=9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextBetween(c.source, c.left, c.right, c.start, c.ignoreCase), c.expected)
        << c.source << " / " << c.left << " / " << c.right << " / " << c.start;
  }
}

TEST(TextBetween, FilingTitleInTwoSteps) {
  const std::string page =
      "<div>ranking-wzBaxhs link-click\" title=\"\xD6\xD0\xCE\xC4\">x</a> "
      "onclick=\"common.stopPropagation(event)\">";
  const std::string piece =
      TextBetween(page, "ranking-wzBaxhs link-click", "common.stopPropagation(event)");
  EXPECT_EQ(TextBetween(piece, "title=\"", "\">"), "\xD6\xD0\xCE\xC4");
}

struct AfterLastCase {
  std::string text, marker;
  int position;
  std::string expected;
};

TEST(TextAfterLast, Cases) {
  const AfterLastCase cases[] = {
      {"a.b.c", ".", 0, "c"},
      {"x.y.z", ".", 0, "z"},
      {"a.b.", ".", 0, ""},  // marker ends the text
      {"abc", ".", 0, ""},
      {"abc", "", 0, "abc"},
      {"", "", 0, ""},
      {"a.b.c", ".", 2, "b.c"},  // within the first three bytes
      {"a.b.c", ".", 5, ""},
      {"a.b.c", ".", -1, "b.c"},
      {"a.b.c", ".", -3, "c"},
      {"a.b.c", ".", -6, ""},
      {"a.b.c", ".", INT_MIN, ""},
      {"a.b.c", ".", INT_MAX, ""},
      {"\xD6\xD0.\xCE\xC4", ".", 0, "\xCE\xC4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextAfterLast(c.text, c.marker, c.position), c.expected)
        << c.text << " / " << c.marker << " / " << c.position;
  }
  EXPECT_EQ(TextAfterLast("a.COMx.com", "COM", 0, true), "");
  EXPECT_EQ(TextAfterLast("a.COMx.com", "COM", 0, false), "x.com");
}

TEST(SplitText, Cases) {
  using Pieces = std::vector<std::string>;
  const std::pair<std::string, Pieces> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\r\n", {""}},
      {"\r\nb", {"", "b"}},
      {"\xD6\xD0\r\n\xCE\xC4", {"\xD6\xD0", "\xCE\xC4"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(SplitText(text, "\r\n"), pieces) << text;
  EXPECT_EQ(SplitText("\xB0\xA1\xB0\xA1", "\xA1\xB0"), Pieces{"\xB0\xA1\xB0\xA1"});
  EXPECT_EQ(SplitText("abc", ""), Pieces{"abc"});
}

TEST(TrimText, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\xA1\xA1 a\xA1\xA1 ", "a"},
      {"\ta\r\n", "\ta\r\n"},  // only the two blanks are trimmed
      {"", ""},
      {"  \xA1\xA1", ""},
      {"\xB0\xA1\xA1", "\xB0\xA1\xA1"},  // the A1 A1 pair straddles two characters
      {"\xB0\xA1\xA1\xA1", "\xB0\xA1"},
      {"\xA1", "\xA1"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(TrimText(text), trimmed) << ::testing::PrintToString(text);
  }
}

TEST(ReadInteger, Cases) {
  const std::pair<std::string, int> cases[] = {
      {"1000", 1000},
      {"  -42x", -42},
      {"+7", 7},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"12 3", 12},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
      {"\xA3\xB1", 0},  // a full-width digit is no digit
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ReadInteger(text), value) << text;
}

TEST(ReplaceText, Cases) {
  EXPECT_EQ(ReplaceText("a.b.c", ".", "-"), "a-b-c");
  EXPECT_EQ(ReplaceText("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceText("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceText("xAxa", "a", "b", true), "xbxb");
  EXPECT_EQ(ReplaceText("xAxa", "a", "b"), "xAxb");
  EXPECT_EQ(ReplaceText("\xB0\xA1\xB0\xA1", "\xA1\xB0", "X"), "\xB0\xA1\xB0\xA1");
  EXPECT_EQ(ReplaceText("a\xD6\xD0"
                        "b",
                        "\xD6\xD0", ""),
            "ab");
}

TEST(TextUpToZero, CutsAtFirstZeroByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"ab\0cd"s, "ab"}, {"abc", "abc"}, {"", ""}, {"\0x"s, ""}, {"\xD6\xD0\0\0"s, "\xD6\xD0"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(TextUpToZero(std::string_view(bytes)), text);
    EXPECT_EQ(TextUpToZero(bytes), text);
  }
}

TEST(AsciiPrefixLength, CountsUpToTheFirstHighByte) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x80", 0},
      {"ab\xD6\xD0", 2},
      {std::string(8, 'a') + "\xFF", 8},  // a high byte right after a whole word
      {std::string(15, 'a') + "\x80" + std::string(20, 'b'), 15},
      {std::string(40, 'a'), 40},
  };
  for (const auto& [bytes, length] : cases) {
    EXPECT_EQ(AsciiPrefixLength(bytes), length) << ::testing::PrintToString(bytes);
  }
}

TEST(EqualsIgnoringAsciiCase, FoldsAsciiLettersOnly) {
  struct Row {
    std::string a, b;
    bool equal;
  };
  const Row rows[] = {
      {"Content-Length", "content-length", true},
      {"AZ", "az", true},
      {"", "", true},
      {"abc", "ab", false},
      {"ab", "abc", false},
      // Bytes next to the letters that a fold by bit 0x20 would take for cases of each other.
      {"@[\\]^", "`{|}~", false},
      // A high byte is half of a character (or Latin-1 \xC1 and \xE1): never folded.
      {"\xC1", "\xE1", false},
      {"\xD6\xD0", "\xD6\xD0", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(row.a, row.b), row.equal) << row.a << " / " << row.b;
  }
  EXPECT_EQ(AsciiLowered("HTTPS://Host.EXAMPLE/\xC1@["), "https://host.example/\xC1@[");
}

}  // namespace
}  // namespace dh
