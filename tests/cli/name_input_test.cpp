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
  const std::string longest = std::string(249, 'a') + ".com";  // 253 bytes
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
    EXPECT_EQ(input.firstSkips, row.firstSkips);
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
  EXPECT_EQ(SkippedLinesReport(input, "(stdin)"),
            "domain-hunter: (stdin):2: not a domain name, skipped\n");
  input = ReadNames("1\n2\n3\n4\n5\n6\n7\n8\n");
  EXPECT_EQ(SkippedLinesReport(input, "in.txt"),
            "domain-hunter: in.txt:1: not a domain name, skipped\n"
            "domain-hunter: in.txt:2: not a domain name, skipped\n"
            "domain-hunter: in.txt:3: not a domain name, skipped\n"
            "domain-hunter: in.txt:4: not a domain name, skipped\n"
            "domain-hunter: in.txt:5: not a domain name, skipped\n"
            "domain-hunter: in.txt: 3 more lines that are no domain names skipped\n");
  EXPECT_EQ(SkippedLinesReport(ReadNames("a.com\n"), "in.txt"), "");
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

}  // namespace
}  // namespace dh
