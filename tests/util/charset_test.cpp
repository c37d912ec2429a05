#include "util/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace dh {
namespace {

using namespace std::string_literals;

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::string ansi;
};

class Utf8ToAnsiTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToAnsiTest, Converts) {
  EXPECT_EQ(Utf8ToAnsi(GetParam().utf8), GetParam().ansi);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToAnsiTest,
    ::testing::Values(
        Utf8Case{"Empty", "", ""},
        Utf8Case{"Ascii", "{\"data\":[1,2]}\r\n", "{\"data\":[1,2]}\r\n"},
        Utf8Case{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        Utf8Case{"EuroIsByte80", "\xE2\x82\xAC", "\x80"},
        Utf8Case{"EmojiBecomesOneQuestionMark", "a\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87z",
                 "a\xD6\xD0?\xCE\xC4z"},
        // Text already in code page 936 is garbled, not refused; its ASCII survives.
        Utf8Case{"AnsiInput", "x\xD6\xD0y", "x??y"},
        Utf8Case{"TruncatedSequenceAtEnd", "ab\xE4\xB8", "ab?"},
        Utf8Case{"LoneContinuationBytes", "\x80\xBFok", "??ok"},
        Utf8Case{"EncodedSurrogate", "\xED\xA0\x80x", "???x"},
        Utf8Case{"ByteOrderMarkKept", "\xEF\xBB\xBFok", "?ok"},
        Utf8Case{"StopsAtZeroByte", "ab\0cd"s, "ab"},
        // Short ASCII gaps between Chinese characters and long ones take different paths.
        Utf8Case{"MixedRuns", "\xE4\xB8\xAD-\xE6\x96\x87" + std::string(40, 'x') + "\xE4\xB8\xAD",
                 "\xD6\xD0-\xCE\xC4" + std::string(40, 'x') + "\xD6\xD0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextToUtf16, EndsWithOneZeroUnit) {
  EXPECT_EQ(TextToUtf16("A"), "A\0\0\0"s);
  EXPECT_EQ(TextToUtf16(""), "");
  EXPECT_EQ(TextToUtf16("\xD6\xD0", 936), "\x2D\x4E\0\0"s);
  EXPECT_EQ(TextToUtf16("\xF0\x9F\x98\x80"), "\x3D\xD8\x00\xDE\0\0"s);
}

TEST(Utf16ToText, ReadsUpToZeroUnitOrWholeBuffer) {
  EXPECT_EQ(Utf16ToText("A\0B\0"s), "AB");     // no terminator: all of it
  EXPECT_EQ(Utf16ToText("A\0\0\0B\0"s), "A");  // stops at the zero unit
  EXPECT_EQ(Utf16ToText("\x2D\x4E"s, 936), "\xD6\xD0");
  EXPECT_EQ(Utf16ToText("\x3D\xD8\x00\xDE"s), "?");  // emoji has no code-page-936 form
  EXPECT_EQ(Utf16ToText("\x00\xD8"
                        "A\0"s),
            "?A");                        // lone surrogate
  EXPECT_EQ(Utf16ToText("A\0B"s), "AB");  // odd last byte pairs with a zero
  EXPECT_EQ(Utf16ToText(""), "");
  EXPECT_EQ(Utf16ToText("A\0"s, 12345), "");  // unknown code page
}

TEST(Charset, RoundTripsThroughProgramCodePage) {
  const std::string ansi = "\xD6\xD0\xCE\xC4 abc \x80";
  EXPECT_EQ(U16ToAnsi(AnsiToU16(ansi)), ansi);
  EXPECT_EQ(AnsiToU16(ansi), u"中文 abc €");
  EXPECT_EQ(AnsiToUtf8(ansi), "中文 abc €");
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(ansi)), ansi);
  EXPECT_EQ(AnsiToUtf8("\xD6"), "\xEF\xBF\xBD");  // dangling lead byte
}

// Each thread converts with its own descriptors; run under the thread sanitizer to see races.
TEST(Charset, ConcurrentConversions) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 200; ++i) ok[t] += Utf8ToAnsi("\xE4\xB8\xAD") == "\xD6\xD0";
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 200);
}

}  // namespace
}  // namespace dh
