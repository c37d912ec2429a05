#include "cli/name_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "util/file_bytes.h"

namespace dh {
namespace {

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(20261212);  // fixed, so that a failure can be replayed
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  return bytes;
}

// Input as check and filing read it: a file, or what stands in its way.
enum class Source { File, Folder, Missing, ReadFails, NoPermission };

TEST(NameInput, BadLinesAndFiles) {
  struct Row {
    const char* what;
    Source source;
    std::string contents;
    int error;  // errno the read ends with, or 0
    std::size_t read;
    std::size_t skipped;
    std::vector<std::size_t> firstSkips;
    std::string names;  // program text; checked when the row gives it
  };
  const std::string tooLong = std::string(99996, 'a') + ".com\n";
  const std::string label(63, 'a');
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'a');
  const Row rows[] = {
      {"byte-order mark",
       Source::File,
       "\xEF\xBB\xBF"
       "aaaab.com\r\nb.cn\r\n",
       0,
       2,
       0,
       {},
       "aaaab.com\r\nb.cn\r\n"},
      {"byte-order mark past the start",
       Source::File,
       "a.com\n\xEF\xBB\xBF"
       "b.com\n",
       0,
       1,
       1,
       {2},
       "a.com\r\n"},
      {"invalid UTF-8",
       Source::File,
       "good.com\nbad\xFF\xFEutf.com\nab\xE4.cn\n",
       0,
       1,
       2,
       {2, 3},
       "good.com\r\n"},
      {"zero byte",
       Source::File,
       std::string("ab\0c.com\nok.com\n", 16),
       0,
       1,
       1,
       {1},
       "ok.com\r\n"},
      {"carriage return inside", Source::File, "ab\rc.com\r\n", 0, 0, 1, {1}, ""},
      {"old Mac line ends are one line", Source::File, "a.com\rb.com\r", 0, 0, 1, {1}, ""},
      {"blank, tab, ideographic space inside",
       Source::File,
       "ab c.com\nab\tc.com\nab\xE3\x80\x80"
       "c.com\n",
       0,
       0,
       3,
       {1, 2, 3},
       ""},
      {"other controls inside",
       Source::File,
       "a\x1b.com\na\x7f.com\na\xC2\x85.com\n",
       0,
       0,
       3,
       {1, 2, 3},
       ""},
      {"no dot", Source::File, "localhost\naaaab\n", 0, 0, 2, {1, 2}, ""},
      {"empty labels", Source::File, ".com\nabc.\na..com\n.\n", 0, 0, 4, {1, 2, 3, 4}, ""},
      {"outside code page 936",
       Source::File,
       "\xF0\x9F\x98\x80.com\nx\xE2\x82\xA9.cn\n",
       0,
       0,
       2,
       {1, 2},
       ""},
      {"Chinese names stay",
       Source::File,
       "中国.com\n例子.中国\n",
       0,
       2,
       0,
       {},
       "\xD6\xD0\xB9\xFA.com\r\n\xC0\xFD\xD7\xD3.\xD6\xD0\xB9\xFA\r\n"},
      {"100000-byte line", Source::File, "a.com\n" + tooLong, 0, 1, 1, {2}, "a.com\r\n"},
      {"253 bytes is the longest",
       Source::File,
       longest + "\n" + "a" + longest + "\n",
       0,
       1,
       1,
       {2},
       longest + "\r\n"},
      {"blank lines and surrounding blanks",
       Source::File,
       "\n  \n\t\n  a.com \t\r\n\xE3\x80\x80"
       "b.com\xE3\x80\x80\n\r\n",
       0,
       2,
       0,
       {},
       "a.com\r\nb.com\r\n"},
      {"no final line break", Source::File, "a.com\nb.com", 0, 2, 0, {}, "a.com\r\nb.com\r\n"},
      {"empty file", Source::File, "", 0, 0, 0, {}, ""},
      {"many bad lines: the first five told",
       Source::File,
       "x\ny\na.com\nz\nw\nv\nu\nt\n",
       0,
       1,
       7,
       {1, 2, 4, 5, 6},
       "a.com\r\n"},
      {"a folder", Source::Folder, "", EISDIR, 0, 0, {}, ""},
      {"a missing file", Source::Missing, "", ENOENT, 0, 0, {}, ""},
      {"a file whose read fails", Source::ReadFails, "", EIO, 0, 0, {}, ""},
      {"a file without read permission", Source::NoPermission, "a.com\n", EACCES, 0, 0, {}, ""},
  };
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string path;
    switch (row.source) {
      case Source::File:
        path = folder.Write("names.txt", row.contents);
        break;
      case Source::Folder:
        path = folder.path();
        break;
      case Source::Missing:
        path = folder.path() + "/missing.txt";
        break;
      case Source::ReadFails:
        path = "/proc/self/mem";  // opens, but reading at offset 0 fails, for root as well
        break;
      case Source::NoPermission:
        if (::geteuid() == 0) continue;  // root reads it anyway
        path = folder.Write("locked.txt", row.contents);
        ::chmod(path.c_str(), 0);
        break;
    }
    std::string bytes;
    ASSERT_EQ(ReadFileBytes(path, bytes), row.error) << SystemReason(row.error);
    if (row.error != 0) continue;
    const NameInput input = ReadNames(bytes);
    EXPECT_EQ(input.read, row.read);
    EXPECT_EQ(input.skipped, row.skipped);
    std::vector<std::size_t> skippedLines;
    for (const SkippedLine& skip : input.firstSkips) skippedLines.push_back(skip.line);
    EXPECT_EQ(skippedLines, row.firstSkips);
    EXPECT_EQ(input.names, row.names);
  }
}

TEST(NameInput, RandomBytesSendNothing) {
  const NameInput input = ReadNames(RandomBytes(1 << 20));
  EXPECT_EQ(input.read, 0u);
  EXPECT_EQ(input.names, "");
  EXPECT_GT(input.skipped, 1000u);
  EXPECT_EQ(input.firstSkips.size(), kSkipsTold);
}

TEST(NameInput, SkippedLinesAreToldThenCounted) {
  NameInput input = ReadNames("a.com\nbad\n");
  EXPECT_EQ(SkippedLinesReport(input, "(stdin)"), "domain-hunter: (stdin):2: skipped: no dot\n");
  input = ReadNames("1\n2\n3\n4\n5\n6\n7\n8\n");
  EXPECT_EQ(SkippedLinesReport(input, "in.txt"),
            "domain-hunter: in.txt:1: skipped: no dot\n"
            "domain-hunter: in.txt:2: skipped: no dot\n"
            "domain-hunter: in.txt:3: skipped: no dot\n"
            "domain-hunter: in.txt:4: skipped: no dot\n"
            "domain-hunter: in.txt:5: skipped: no dot\n"
            "domain-hunter: in.txt: 3 more lines skipped\n");
  EXPECT_EQ(SkippedLinesReport(ReadNames("1\n2\n3\n4\n5\n6\n"), "in.txt")
                .ends_with("in.txt: 1 more line skipped\n"),
            true);
  EXPECT_EQ(SkippedLinesReport(ReadNames("a.com\n"), "in.txt"), "");
  EXPECT_EQ(LinesSkipped(1), "1 line skipped");
  EXPECT_EQ(LinesSkipped(2), "2 lines skipped");
}

// Input lines must be host names; each one that is not says why.
TEST(NameInput, HostNameRulesAndTheirReasons) {
  struct Row {
    std::string line;
    std::string reason;  // "" for a name
    std::string name;    // the name taken (program text)
  };
  const std::string label63(63, 'a');
  const Row rows[] = {
      {"Example.COM", "", "example.com"},
      {"a-b.example.com", "", "a-b.example.com"},
      {"xn--fiqs8s.cn", "", "xn--fiqs8s.cn"},
      {"中国.COM", "", "\xD6\xD0\xB9\xFA.com"},
      {label63 + ".com", "", label63 + ".com"},
      {"1a.2b", "", "1a.2b"},
      {"https://www.x.com/", "a URL, not a name", ""},
      {"localhost", "no dot", ""},
      {"bad\xFF.com", "not valid UTF-8: is the file GBK or UTF-16?", ""},
      {std::string("a\0b.com", 7), "not valid UTF-8: is the file GBK or UTF-16?", ""},
      {"\xC0\xAE.com", "not valid UTF-8: is the file GBK or UTF-16?", ""},      // overlong '.'
      {"\xED\xA0\x80.com", "not valid UTF-8: is the file GBK or UTF-16?", ""},  // a surrogate
      {"x.com,", "',' is no letter, digit or hyphen", ""},
      {"a_b.com", "'_' is no letter, digit or hyphen", ""},
      {"1.2.3.4", "an IP address, not a name", ""},
      {"0x7f.0.0.1", "an IP address, not a name", ""},
      {"127.1", "an IP address, not a name", ""},
      {"[::1]", "an IP address, not a name", ""},
      {"x.123", "a top label without a letter", ""},
      {"a.\xE4\xB8\xAD\xE5\x9B\xBD", "", "a.\xD6\xD0\xB9\xFA"},
      {"-bad-.com", "a hyphen at a label's end", ""},
      {"bad-.com", "a hyphen at a label's end", ""},
      {"a.-com", "a hyphen at a label's end", ""},
      {"a" + label63 + ".com", "a label longer than 63 bytes", ""},
      {"a..com", "an empty label", ""},
      {".com", "an empty label", ""},
      {"a b.com", "a blank or control character inside", ""},
      {"\xF0\x9F\x98\x80.com", "refused as a domain name: string contains a disallowed character",
       ""},
      {"ab--cd.com", "refused as a domain name: string contains forbidden two hyphens pattern", ""},
      {"a\xE2\x80\x8D"
       "b.com",
       "refused as a domain name: string contains a forbidden context-j character", ""},
      // Code page 936 has no Korean or Thai: such a name goes on as its A-label.
      {"한국.com", "", "xn--3e0b707e.com"},
      {"ไทย.com", "", "xn--o3cw4h.com"},
      {"XN--FSQU00A.com", "", "xn--fsqu00a.com"},
      {std::string(250, 'a') + ".com", "longer than 253 bytes", ""},
  };
  for (const Row& row : rows) {
    std::string name;
    EXPECT_EQ(ReadDomainName(row.line, name), row.reason) << row.line;
    if (row.reason.empty()) {
      EXPECT_EQ(name, row.name) << row.line;
    }
  }
}

// A U-label name and its A-label are one name: asked once, in the form met first.
TEST(NameInput, AnInternationalisedNameAndItsALabelAreOneName) {
  const NameInput input =
      ReadNames("例子.com\nxn--fsqu00a.com\nXN--FSQU00A.COM\nxn--3e0b707e.com\n한국.com\n");
  EXPECT_EQ(input.names, "\xC0\xFD\xD7\xD3.com\r\nxn--3e0b707e.com\r\n");
  EXPECT_EQ(input.read, 2u);
  EXPECT_EQ(input.repeated, 3u);

  // A name that travels as its A-label is shown as it was given, in either form.
  ReadNames("ไทย.COM\nxn--o3cw4h.com\nxn--9n2bp8q.com\n");
  EXPECT_EQ(NameAsUtf8("xn--o3cw4h.com"), "ไทย.com");
  EXPECT_EQ(NameAsUtf8("xn--9n2bp8q.com"), "xn--9n2bp8q.com");
  EXPECT_EQ(NameAsUtf8("xn--3e0b707e.com"), "xn--3e0b707e.com");
}

// A name met again, in any case, is asked once and counted.
TEST(NameInput, RepeatedNamesAreTakenOnce) {
  const NameInput input = ReadNames("a.com\nA.com\nb.com\na.COM\n");
  EXPECT_EQ(input.names, "a.com\r\nb.com\r\n");
  EXPECT_EQ(input.read, 2u);
  EXPECT_EQ(input.repeated, 2u);
}

// Input comes in pieces of any size: a line, the byte-order mark and a long line split anywhere
// give what the whole gives.
TEST(NameInput, PiecesGiveWhatTheWholeGives) {
  const std::string bytes =
      "\xEF\xBB\xBF"
      "a.com\r\nno-dot\n" +
      std::string(5000, 'x') +
      ".com\nb.cn\n\xEF\xBB"
      "c.com\nd.com";
  const NameInput whole = ReadNames(bytes);
  // Two bytes of a mark before text are no mark: that line is not UTF-8, and as GB18030 it is
  // a character and then c.com, which code page 936 holds as the same bytes.
  EXPECT_EQ(whole.names,
            "a.com\r\nb.cn\r\n\xEF\xBB"
            "c.com\r\nd.com\r\n");
  for (std::size_t size : {1u, 2u, 3u, 7u, 4096u}) {
    std::string names;
    std::vector<SkippedLine> skips;
    NameReader reader([&](std::string name) { names += name + "\r\n"; },
                      [&](const SkippedLine& skip) { skips.push_back(skip); });
    for (std::size_t at = 0; at < bytes.size(); at += size) {
      reader.Feed(std::string_view(bytes).substr(at, size));
    }
    reader.Finish();
    EXPECT_EQ(names, whole.names) << size;
    EXPECT_EQ(skips, whole.firstSkips) << size;
  }
  EXPECT_EQ(whole.firstSkips[1], (SkippedLine{3, "longer than 253 bytes"}));
}

TEST(NameInput, ReadingStandardInputTellsTheSystemsReason) {
  std::string bytes;
  TempFolder folder;
  const int descriptor = ::open(folder.path().c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(ReadDescriptorBytes(descriptor, bytes), EISDIR);  // check < /etc
  ::close(descriptor);
  EXPECT_EQ(SystemReason(EISDIR), "Is a directory");
}

// Files as Windows editors save them, whole and in pieces of any size: what is taken, what is
// skipped and why, and the one note for names that came in GB18030.
TEST(NameInput, Utf16AndGb18030FilesAreDecoded) {
  const auto utf16 = [](std::string_view ascii, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  const std::string zhongGbk = "\xD6\xD0", guoGbk = "\xB9\xFA";  // 中, 国
  struct Row {
    const char* what;
    std::string bytes;
    std::string names;  // program text
    std::vector<SkippedLine> skips;
    std::string note;  // "line:name" of the GB18030 note
  };
  const Row rows[] = {
      {"UTF-16LE with its mark", utf16("a.com\r\nB.net\r\n", false), "a.com\r\nb.net\r\n", {}, ""},
      {"UTF-16BE with its mark",
       utf16("a.com\nno-dot\nb.net", true),
       "a.com\r\nb.net\r\n",
       {{2, "no dot"}},
       ""},
      {"UTF-16LE Chinese",
       std::string("\xFF\xFE\x2D\x4E\xFD\x56.\0c\0n\0", 12),
       zhongGbk + guoGbk + ".cn\r\n",
       {},
       ""},
      {"GBK lines among UTF-8 ones",
       "a.com\n" + zhongGbk + guoGbk + ".cn\n\xE4\xB8\xAD.com\n" + guoGbk + ".net\n",
       "a.com\r\n" + zhongGbk + guoGbk + ".cn\r\n" + zhongGbk + ".com\r\n" + guoGbk + ".net\r\n",
       {},
       "2:\xE4\xB8\xAD\xE5\x9B\xBD.cn"},
      // Latin-1 that forms no GB18030 text, bytes that are no text at all, a GB18030 character
      // that libidn2 refuses (a C1 control).
      {"mixed garbage",
       "caf\xE9.com\n\x80\xFF.com\nok.com\n\x81\x30\x81\x30.cn\ncaf\xE9s.com\n",
       "ok.com\r\n",
       {{1, "neither UTF-8 nor GB18030 (GBK) text"},
        {2, "neither UTF-8 nor GB18030 (GBK) text"},
        {4, "refused as a domain name: string contains a disallowed character"},
        // Latin-1 whose bytes happen to pair up in GBK (\xE9s is a rare character).
        {5, "neither UTF-8 nor GB18030 (GBK) text"}},
       ""},
  };
  for (const Row& row : rows) {
    for (std::size_t size : {1u, 3u, 4096u}) {
      std::string names, note;
      std::vector<SkippedLine> skips;
      NameReader reader([&](std::string name) { names += name + "\r\n"; },
                        [&](const SkippedLine& skip) { skips.push_back(skip); },
                        [&](std::size_t line, const std::string& utf8) {
                          note += std::to_string(line) + ":" + utf8;
                        });
      for (std::size_t at = 0; at < row.bytes.size(); at += size)
        reader.Feed(std::string_view(row.bytes).substr(at, size));
      reader.Finish();
      EXPECT_EQ(names, row.names) << row.what << ", pieces of " << size;
      EXPECT_EQ(skips, row.skips) << row.what << ", pieces of " << size;
      EXPECT_EQ(note, row.note) << row.what << ", pieces of " << size;
    }
  }
}

}  // namespace
}  // namespace dh
