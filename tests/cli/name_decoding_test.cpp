// Name files from Windows editors: UTF-16 by its mark, GB18030 line by line, and lines that are
// neither; and the host-name edges that look like names.

#include "cli/name_decoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "cli/host_name_edges.h"

namespace dh {
namespace {

// "中" in the encodings at hand.
const std::string kZhongUtf8 = "\xE4\xB8\xAD";
const std::string kZhongGbk = "\xD6\xD0";

std::string Utf16(const std::string& ascii, bool big) {
  std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out += big ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// All of `bytes` through a decoder, fed `piece` bytes at a time.
std::string Decoded(const std::string& bytes, std::size_t piece) {
  InputDecoder decoder;
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    out += decoder.Feed(bytes.substr(at, piece));
  return out + decoder.Finish();
}

TEST(InputDecoder, Utf16ByItsMarkAsItArrivesAndAnythingElseAsItIs) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string zhongLe = "\x2D\x4E";         // U+4E2D little-endian
  const std::string clefLe = "\x34\xD8\x1E\xDD";  // U+1D11E, a surrogate pair
  struct Row {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"UTF-16LE", Utf16("a.com\r\nb.net\r\n", false), bom + "a.com\r\nb.net\r\n"},
      {"UTF-16BE", Utf16("a.com\nb.net", true), bom + "a.com\nb.net"},
      {"UTF-16LE Chinese and a pair", std::string("\xFF\xFE") + zhongLe + ".\0c\0\n\0"s + clefLe,
       bom + kZhongUtf8 + ".c\n\xF0\x9D\x84\x9E"},
      {"a lone surrogate",
       std::string("\xFF\xFE") + "a\0\x00\xDC"
                                 "b\0"s,
       bom + "a\xEF\xBF\xBD"
             "b"},
      {"cut inside its last unit", std::string("\xFF\xFE") + "a\0b"s, bom + "a\xEF\xBF\xBD"},
      {"UTF-8 with its mark", bom + "a.com\n", bom + "a.com\n"},
      {"GBK passes", kZhongGbk + ".cn\n", kZhongGbk + ".cn\n"},
      {"one byte", "a", "a"},
      {"nothing", "", ""},
  };
  for (const Row& row : rows) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      EXPECT_EQ(Decoded(row.bytes, piece), row.text) << row.what << ", pieces of " << piece;
    }
  }
  InputDecoder told;
  told.Feed(Utf16("a", true));
  EXPECT_STREQ(told.Encoding(), "UTF-16BE");
}

TEST(DecodeNameLine, Utf8StaysGb18030IsDecodedWholeAndTheRestIsNeither) {
  struct Row {
    const char* what;
    std::string line;
    LineCoding coding;
    std::string utf8;
  };
  const Row rows[] = {
      {"ASCII", "a.com", LineCoding::Utf8, "a.com"},
      {"UTF-8 Chinese", kZhongUtf8 + ".cn", LineCoding::Utf8, kZhongUtf8 + ".cn"},
      {"GBK Chinese", kZhongGbk + "\xCE\xC4.cn", LineCoding::Gb18030,
       kZhongUtf8 + "\xE6\x96\x87.cn"},
      {"GB18030 four bytes", "\x81\x30\x81\x30.cn", LineCoding::Gb18030, "\xC2\x80.cn"},
      // A lead byte before a dot, or at the end: no GB18030 pair, nothing guessed.
      {"Latin-1 before a dot", "caf\xE9.com", LineCoding::Neither, ""},
      {"a lead byte at the end", "a.com\xD6", LineCoding::Neither, ""},
      {"0x80 and 0xFF", "\x80\xFF.com", LineCoding::Neither, ""},
      // UTF-8 cut short may be a GB18030 pair (E4 B8); a lone lead before a dot is not.
      {"UTF-8 cut short", "\xE4\xB8.cn", LineCoding::Gb18030, "\xE6\xB6\x93.cn"},
      {"a lone lead byte", "\xE4.cn", LineCoding::Neither, ""},
      {"a surrogate in UTF-8", "\xED\xA0\x80.cn", LineCoding::Neither, ""},
  };
  for (const Row& row : rows) {
    std::string utf8 = "stale";
    EXPECT_EQ(DecodeNameLine(row.line, utf8), row.coding) << row.what;
    EXPECT_EQ(utf8, row.utf8) << row.what;
  }
  EXPECT_EQ(
      Gb18030Note("names.txt", 4, kZhongUtf8 + ".cn"),
      "domain-hunter: names.txt:4: not UTF-8, read as GB18030 (GBK): " + kZhongUtf8 + ".cn\n");
}

TEST(HostNameEdge, AddressFormsAndTopLabelsWithoutALetterAreNoNames) {
  const std::string address = "an IP address, not a name";
  const std::string noLetter = "a top label without a letter";
  const std::pair<std::string, std::string> rows[] = {
      {"0x7f.0.0.1", address}, {"127.1", address},
      {"0177.0.0.1", address}, {"2130706433", ""},
      {"1.2.3.4", address},    {"[::1]", address},
      {"::1", address},        {"[2001:db8::1]", address},
      {"x.123", noLetter},     {"a.b.0123", noLetter},
      {"x.1-2", noLetter},     {"example.com", ""},
      {"0x7f.com", ""},        {"123.com", ""},
      {"a." + kZhongUtf8, ""}, {"xn--fiqs8s", ""},
      {"[a.com]", ""},         {"a.com.", ""},
  };
  for (const auto& [text, reason] : rows) EXPECT_EQ(HostNameEdge(text), reason) << text;
}

}  // namespace
}  // namespace dh
