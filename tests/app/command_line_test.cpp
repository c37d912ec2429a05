#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dh {
namespace {

TEST(CommandLine, GoodForms) {
  struct Row {
    std::vector<std::string> arguments;
    Command command;
    std::string file;
    int count;
    int maxLength;
  };
  const Row rows[] = {
      {{}, Command::Window, "", 1000, 4},
      {{"--quiet"}, Command::Window, "", 1000, 4},
      {{"collect"}, Command::Collect, "", 1000, 4},
      {{"collect", "--count", "300", "--max-length", "6"}, Command::Collect, "", 300, 6},
      {{"--count=7", "--max-length=0", "collect"}, Command::Collect, "", 7, 0},
      {{"collect", "--max-length", "100"}, Command::Collect, "", 1000, 100},
      {{"check"}, Command::Check, "", 1000, 4},
      {{"check", "names.txt"}, Command::Check, "names.txt", 1000, 4},
      {{"--quiet", "filing", "free.txt", "--demo"}, Command::Filing, "free.txt", 1000, 4},
      {{"collect", "--bogus", "--help"}, Command::Help, "", 1000, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(row.arguments);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.line.command, row.command);
    EXPECT_EQ(parsed.line.file, row.file);
    EXPECT_EQ(parsed.line.count, row.count);
    EXPECT_EQ(parsed.line.maxLength, row.maxLength);
  }
}

TEST(CommandLine, HostsFlagsAndWebOptions) {
  char caFile[] = "/tmp/dh-ca-XXXXXX";
  const int descriptor = mkstemp(caFile);
  ASSERT_GE(descriptor, 0);
  close(descriptor);

  const ParsedCommandLine parsed = ParseCommandLine(
      {"--expired-list-host", "127.0.0.1:8443", "--availability-host=localhost", "--filing-host",
       "[::1]:9000", "--ca-file", caFile, "--insecure", "--demo", "--quiet"});
  std::remove(caFile);
  ASSERT_EQ(parsed.error, "");
  const CommandLine& line = parsed.line;
  EXPECT_EQ(line.settings.ExpiredListHost, "127.0.0.1:8443");
  EXPECT_EQ(line.settings.AvailabilityCheckHost, "localhost");
  EXPECT_EQ(line.settings.FilingSearchHost, "[::1]:9000");
  EXPECT_EQ(line.web.caFile, caFile);
  EXPECT_TRUE(line.web.insecure);
  EXPECT_TRUE(line.demo);
  EXPECT_TRUE(line.quiet);

  // What the command line leaves out keeps its built-in value.
  const CommandLine plain = ParseCommandLine({}).line;
  EXPECT_EQ(plain.settings.ExpiredListHost, Settings{}.ExpiredListHost);
  EXPECT_FALSE(plain.web.insecure);
  EXPECT_TRUE(plain.web.caFile.empty());
}

TEST(CommandLine, UsageErrorsNameTheBadArgumentOnOneLine) {
  struct Row {
    std::vector<std::string> arguments;
    std::string named;
  };
  const Row rows[] = {
      {{"--bogus"}, "--bogus"},
      {{"harvest"}, "harvest"},
      {{"collect", "extra"}, "extra"},
      {{"check", "a.txt", "b.txt"}, "b.txt"},
      {{"collect", "--count"}, "--count"},
      {{"collect", "--count", "abc"}, "abc"},
      {{"collect", "--count", "0"}, "--count"},
      {{"collect", "--count", "-5"}, "-5"},
      {{"collect", "--count", "99999999999"}, "99999999999"},
      {{"collect", "--count="}, "--count"},
      {{"collect", "--max-length", "101"}, "101"},
      {{"check", "--count", "5"}, "--count"},
      {{"--max-length", "4"}, "--max-length"},
      {{"--insecure=yes"}, "--insecure"},
      {{"--ca-file", "/no/such/file.pem"}, "/no/such/file.pem"},
      {{"--filing-host", "evil.example/path"}, "evil.example/path"},
      {{"--filing-host", "user@evil.example"}, "user@evil.example"},
      {{"--filing-host", "a\\b"}, "a\\b"},
      {{"--availability-host", "host:0"}, "host:0"},
      {{"--availability-host", "host:70000"}, "host:70000"},
      {{"--availability-host", "host:https"}, "host:https"},
      {{"--availability-host", "host:"}, "host:"},
      {{"--expired-list-host", ":443"}, ":443"},
      {{"--expired-list-host", "[::1"}, "[::1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(row.arguments);
    EXPECT_NE(parsed.error.find(row.named), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
  }
}

}  // namespace
}  // namespace dh
