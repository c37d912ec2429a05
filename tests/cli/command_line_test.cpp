#include "config/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dh {
namespace {

// The first proxy of the list, or none.
ProxyRoute FirstProxy(const Settings& settings) {
  return settings.Proxies.empty() ? ProxyRoute{} : settings.Proxies.front();
}

// The command line alone: no settings file is read.
ParsedCommandLine Parse(const std::vector<std::string>& arguments) {
  return ParseCommandLine(arguments, "");
}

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
      {{"check", "--retries", "many", "--version"}, Command::Version, "", 1000, 4},
      {{"--version", "--help"}, Command::Version, "", 1000, 4},
      {{"-h"}, Command::Help, "", 1000, 4},
      {{"check", "--retries", "many", "-h"}, Command::Help, "", 1000, 4},
      // Options between the command and its file, and a file named like an option after "--".
      {{"check", "--retries=2", "in.txt", "--quiet"}, Command::Check, "in.txt", 1000, 4},
      {{"check", "--", "-odd.txt"}, Command::Check, "-odd.txt", 1000, 4},
      {{"filing", "-"}, Command::Filing, "-", 1000, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const ParsedCommandLine parsed = Parse(row.arguments);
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

  const ParsedCommandLine parsed =
      Parse({"--expired-list-host", "127.0.0.1:8443", "--availability-host=localhost",
             "--filing-host", "[::1]:9000", "--ca-file", caFile, "--insecure", "--demo", "--quiet",
             "--filing-delay-ms", "250", "--availability-workers=4", "--retries", "3"});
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
  EXPECT_EQ(line.settings.FilingDelayMs, 250);
  EXPECT_EQ(line.settings.AvailabilityWorkers, 4);
  EXPECT_EQ(line.settings.Retries, 3);

  // The waits, in milliseconds, as a test or a hurried user sets them small.
  const JobTimings waits =
      Parse({"--backoff-ms", "20", "--route-rest-ms=200", "--stop-grace-ms", "0"})
          .line.settings.Timings;
  EXPECT_EQ(waits.firstRetryWait, std::chrono::milliseconds(20));
  EXPECT_EQ(waits.firstRouteRest, std::chrono::milliseconds(200));
  EXPECT_EQ(waits.stopGrace, std::chrono::milliseconds(0));

  // What the command line leaves out keeps its built-in value.
  const CommandLine plain = Parse({}).line;
  EXPECT_EQ(plain.settings.ExpiredListHost, Settings{}.ExpiredListHost);
  EXPECT_FALSE(plain.web.insecure);
  EXPECT_TRUE(plain.web.caFile.empty());
  EXPECT_EQ(plain.settings.FilingDelayMs, 0);
  EXPECT_EQ(plain.settings.AvailabilityWorkers, 16);
  EXPECT_EQ(plain.settings.Retries, 0);
  EXPECT_EQ(FirstProxy(plain.settings).url, "");
  EXPECT_EQ(plain.failedFile, "");
}

TEST(CommandLine, FailedFileBelongsToTheJobsThatReadNames) {
  EXPECT_EQ(Parse({"check", "in.txt", "--failed", "retry.txt"}).line.failedFile, "retry.txt");
  EXPECT_EQ(Parse({"--failed=retry.txt", "filing"}).line.failedFile, "retry.txt");
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"collect", "--failed", "f.txt"}, {"--failed", "f.txt"}, {"check", "--failed="}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_NE(Parse(arguments).error.find("--failed"), std::string::npos);
  }
  EXPECT_EQ(Parse({"collect", "--failed", "f.txt"}).error,
            "option --failed belongs to check and filing");
}

TEST(CommandLine, ProxyIsSplitIntoUrlUserAndPassword) {
  struct Row {
    std::string given;
    std::string proxy;
    std::string user;
    std::string password;
  };
  const Row rows[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128", "", ""},
      {"HTTP://proxy.lan:8080/", "http://proxy.lan:8080", "", ""},
      {"socks5://[::1]:1080", "socks5://[::1]:1080", "", ""},
      {"socks5h://me@proxy.lan:1080", "socks5h://proxy.lan:1080", "me", ""},
      {"http://u:p@h:3128", "http://h:3128", "u", "p"},
      // Percent-encoding lets a password hold what would end it, and the empty password stays.
      {"http://us%65r:p%40ss%3Aw%2Fo%25rd@h:3128", "http://h:3128", "user", "p@ss:w/o%rd"},
      {"http://u:@h", "http://h:1080", "u", ""},
      // As curl takes them: no scheme is http://, and '_' in a host name.
      {"u:p@h:3128", "http://h:3128", "u", "p"},
      {"http://my_proxy.lan:3128", "http://my_proxy.lan:3128", "", ""},
      {"socks5://u:%E5%AF%86@h:1080", "socks5://h:1080", "u", "\xE5\xAF\x86"},
      {"", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    const ParsedCommandLine parsed = Parse({"--proxy", row.given});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(FirstProxy(parsed.line.settings).url, row.proxy);
    EXPECT_EQ(FirstProxy(parsed.line.settings).user, row.user);
    EXPECT_EQ(FirstProxy(parsed.line.settings).password, row.password);
  }
}

TEST(CommandLine, ABadProxyIsRefusedWithoutShowingItsPassword) {
  const std::string rows[] = {
      "ftp://u:s3cret@h:21",          // a scheme curl would not use as a proxy
      "http://u:s3cret@",             // no host
      "http://u:s3cret@h:0",          // no port 0
      "http://u:s3cret@h:3128/path",  // a path means nothing to a proxy
      "http://u:s3%cret@h:3128",      // a broken escape
      "http://u:s3cret%00@h:3128",    // a zero byte would cut the password
      "http://:s3cret@h:3128",        // a password without a user
      "http://u:s3cret%0A@h:3128",    // a control byte would cut or bend the password
      "socks5://u%7F:s3cret@h:1080",  // the same in the user
      "http://u:s3cr@et@h:3128",      // an @ in the password must be written %40
  };
  for (const std::string& given : rows) {
    SCOPED_TRACE(given);
    // Wherever the text lands: a value, a stray argument, a file name, an option's name.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--proxy", given},
                                               {"--proxy=" + given},
                                               {"check", "in.txt", given},
                                               {"--pr0xy=" + given},
                                               {"--" + given},
                                               {"--config", given},
                                               {"--ca-file", given},
                                               {"--proxy-list", given},
                                               {"check", "--failed", given, "--report", given}}) {
      const ParsedCommandLine parsed = Parse(arguments);
      EXPECT_NE(parsed.error, "");
      EXPECT_EQ(parsed.error.find("s3cr"), std::string::npos) << parsed.error;
    }
  }
  EXPECT_EQ(Parse({"--proxy", "ftp://u:s3cret@h:21"}).error,
            "bad value 'ftp://u:***@h:21' for --proxy: must be http://, socks5:// or "
            "socks5h://[USER:PASSWORD@]HOST[:PORT]");
  // Refused, not sent with the password cut short, and the part is named.
  EXPECT_EQ(Parse({"--proxy", "u:p%0A@h:1"}).error,
            "bad value 'u:***@h:1' for --proxy: the password holds an escaped control byte "
            "(%00-%1F or %7F)");
  EXPECT_EQ(Parse({"--proxy", "u%1F:p@h:1"}).error,
            "bad value 'u%1F:***@h:1' for --proxy: the user holds an escaped control byte "
            "(%00-%1F or %7F)");
}

TEST(CommandLine, SeveralProxiesEachWithItsCredentials) {
  const ParsedCommandLine parsed =
      Parse({"--proxy", "http://a:pa@one:3128", "check", "--proxy=socks5h://b:pb@two:1080"});
  ASSERT_EQ(parsed.error, "");
  const std::vector<ProxyRoute>& proxies = parsed.line.settings.Proxies;
  ASSERT_EQ(proxies.size(), 2u);
  EXPECT_EQ(proxies[0].url, "http://one:3128");
  EXPECT_EQ(proxies[0].user + ":" + proxies[0].password, "a:pa");
  EXPECT_EQ(proxies[1].url, "socks5h://two:1080");
  EXPECT_EQ(proxies[1].user + ":" + proxies[1].password, "b:pb");
  // '' goes direct, dropping those named before it.
  EXPECT_TRUE(Parse({"--proxy", "http://one:1", "--proxy", ""}).line.settings.Proxies.empty());
  EXPECT_EQ(Parse({"--proxy", "", "--proxy", "http://two:2"}).line.settings.Proxies.size(), 1u);
}

TEST(CommandLine, NewSettingsAndFlags) {
  const CommandLine line =
      Parse({"--availability-rate", "2.5", "--no-journal", "--no-insecure", "--insecure"}).line;
  EXPECT_DOUBLE_EQ(line.settings.AvailabilityRate, 2.5);
  EXPECT_FALSE(line.settings.Journal);
  EXPECT_TRUE(line.web.insecure);  // the later of the two
  const CommandLine plain = Parse({}).line;
  EXPECT_DOUBLE_EQ(plain.settings.AvailabilityRate, 0);
  EXPECT_TRUE(plain.settings.Journal);
  EXPECT_TRUE(Parse({"--no-journal", "--journal"}).line.settings.Journal);
  EXPECT_FALSE(Parse({"--insecure", "--no-insecure"}).line.web.insecure);
  // The availability source: unset picks by the reseller's host; RDAP keeps its own pace unless
  // a rate is given.
  EXPECT_TRUE(AvailabilityByRdap(plain.settings));
  EXPECT_FALSE(plain.settings.AvailabilityRateGiven);
  EXPECT_TRUE(line.settings.AvailabilityRateGiven);
  EXPECT_FALSE(AvailabilityByRdap(Parse({"--availability-host", "h"}).line.settings));
  EXPECT_TRUE(AvailabilityByRdap(
      Parse({"--availability-host", "h", "--availability-source", "rdap"}).line.settings));
  EXPECT_FALSE(AvailabilityByRdap(Parse({"--availability-source", "reseller"}).line.settings));
  EXPECT_EQ(Parse({"--rdap-bootstrap", "https://x/dns.json"}).line.settings.RdapBootstrap,
            "https://x/dns.json");
  EXPECT_EQ(DefaultRdapCacheFile("/xdg", "/home/u"), "/xdg/domain-hunter/rdap-dns.json");
  EXPECT_EQ(DefaultRdapCacheFile("relative", "/home/u"),
            "/home/u/.cache/domain-hunter/rdap-dns.json");
  EXPECT_EQ(DefaultRdapCacheFile(nullptr, nullptr), "");
  const CommandLine report = Parse({"filing", "--report", "r.csv", "--failed", "f.txt"}).line;
  EXPECT_EQ(report.reportFile, "r.csv");
  EXPECT_EQ(report.failedFile, "f.txt");
}

// Slips users make, answered with the name they meant; a password typed into an option's name
// stays hidden.
TEST(CommandLine, AnUnknownNameNamesTheNearestKnownOne) {
  struct Row {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Row rows[] = {
      {{"--cout", "5", "collect"}, "unknown option --cout; did you mean --count?"},
      {{"--retires=2"}, "unknown option --retires; did you mean --retries?"},
      {{"--availabilty-host", "h"},
       "unknown option --availabilty-host; did you mean --availability-host?"},
      {{"--nojournal"}, "unknown option --nojournal; did you mean --no-journal?"},
      // getopt_long would take these abbreviated; no script may come to rely on that.
      {{"--ret", "3"}, "unknown option --ret; did you mean --retries?"},
      {{"--no-j"}, "unknown option --no-j; did you mean --no-journal?"},
      {{"--pro", "http://h:1"}, "unknown option --pro; did you mean --proxy?"},
      {{"-count", "5"}, "unknown option -count; did you mean --count?"},
      {{"--proxyhttp://u:s3cretPW@h:1"},
       "unknown option --proxyhttp://u:***@h:1; did you mean --proxy?"},
      {{"chek"}, "unknown command chek; did you mean check?"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"harvest"}, "unknown command harvest"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    EXPECT_EQ(Parse(row.arguments).error, row.error);
  }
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
      {{"--version=2"}, "--version"},
      {{"--ca-file", "/no/such/file.pem"}, "/no/such/file.pem"},
      {{"--ca-file", "/tmp"}, "Is a directory"},
      {{"--filing-host", "evil.example/path"}, "evil.example/path"},
      {{"--filing-host", "user@evil.example"}, "user@evil.example"},
      {{"--filing-host", "a\\b"}, "a\\b"},
      {{"--availability-host", "host:0"}, "host:0"},
      {{"--availability-host", "host:70000"}, "host:70000"},
      {{"--availability-host", "host:https"}, "host:https"},
      {{"--availability-host", "host:"}, "host:"},
      {{"--availability-host", ""}, "--availability-host"},
      {{"--expired-list-host", ":443"}, ":443"},
      {{"--expired-list-host", "[::1"}, "[::1"},
      {{"--filing-delay-ms", "-1"}, "-1"},
      {{"--filing-delay-ms", "1.5"}, "1.5"},
      {{"--availability-workers", "0"}, "from 1 to 16"},
      {{"--availability-workers", "17"}, "17"},
      {{"--retries", "11"}, "from 0 to 10"},
      {{"--retries", " 1"}, "--retries"},
      // A longer grace would break the promise that a stopped run ends within 3 s.
      {{"--stop-grace-ms", "2001"}, "from 0 to 2000"},
      {{"--backoff-ms", "-5"}, "from 0 to 60000"},
      {{"--config"}, "--config"},
      {{"--config="}, "--config"},
      // Flags take no value, neither way round: --flag=false would read as true elsewhere.
      {{"--insecure=false"}, "option --insecure takes no value"},
      {{"--no-insecure=true"}, "option --no-insecure takes no value"},
      {{"--demo=false", "collect"}, "option --demo takes no value"},
      {{"--help=1"}, "--help"},
      {{"-x"}, "unknown option -x"},
      {{"collect", "--no-journal"}, "option --no-journal belongs to the window"},
      {{"check", "--journal"}, "option --journal belongs to the window"},
      {{"--report", "r.csv"}, "option --report belongs to check and filing"},
      {{"collect", "--report", "r.csv"}, "--report"},
      {{"check", "--report="}, "--report"},
      {{"check", "--report", "same.txt", "--failed", "./same.txt"},
       "--report and --failed name the same file same.txt"},
      {{"--availability-rate", "-1"}, "from 0 to 1000"},
      {{"--availability-rate", "1001"}, "1001"},
      {{"--availability-rate", "1e3"}, "1e3"},
      {{"--availability-rate", "inf"}, "inf"},
      {{"--availability-rate", "nan"}, "nan"},
      {{"--availability-rate", ""}, "--availability-rate"},
      {{"--availability-source", "whois"}, "must be rdap or reseller"},
      {{"--rdap-bootstrap", "/no/such/dns.json"}, "No such file or directory"},
      {{"--rdap-bootstrap="}, "--rdap-bootstrap"},
      {{"--proxy-list", "/no/such/list.txt"}, "No such file or directory"},
      {{"--proxy-list", "/dev/zero"}, "not a regular file or pipe"},
      {{"--proxy-list="}, "--proxy-list"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const ParsedCommandLine parsed = Parse(row.arguments);
    EXPECT_NE(parsed.error.find(row.named), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
    EXPECT_FALSE(parsed.inSettingsFile);
    EXPECT_EQ(ErrorLine(parsed), "domain-hunter: " + parsed.error + " (see --help)");
  }
}

// getopt_long prints its own complaints unless told not to; every message is ours, once.
TEST(CommandLine, TheParserPrintsNothingItself) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--ret", "1"}, {"-x"}, {"--count"}, {"--insecure=1"}, {"--pro", "x"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const ParsedCommandLine parsed = Parse(arguments);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(parsed.error, "");
  }
}

TEST(CommandLine, HelpListsEveryOptionAndNoSecret) {
  const std::string usage = UsageText();
  for (const char* option : {"--count",
                             "--max-length",
                             "--failed",
                             "--expired-list-host",
                             "--availability-host",
                             "--filing-host",
                             "--ca-file",
                             "--insecure",
                             "--proxy",
                             "--filing-delay-ms",
                             "--availability-workers",
                             "--retries",
                             "--config",
                             "--demo",
                             "--quiet",
                             "--version",
                             "--help",
                             "-h,",
                             "--report",
                             "--proxy-list",
                             "--availability-rate",
                             "--availability-source",
                             "--rdap-bootstrap",
                             "--no-journal",
                             "--no-insecure"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_TRUE(VersionText().starts_with("domain-hunter "));
  EXPECT_TRUE(VersionText().ends_with("\n"));
  EXPECT_GT(VersionText().size(), std::string("domain-hunter \n").size());
}

TEST(CommandLine, DefaultSettingsFileFollowsXdg) {
  struct Row {
    const char* xdgConfigHome;
    const char* home;
    std::string file;
  };
  const Row rows[] = {
      {"/x/conf", "/home/u", "/x/conf/domain-hunter/domain-hunter.ini"},
      {"/x/conf/", "/home/u", "/x/conf/domain-hunter/domain-hunter.ini"},
      {nullptr, "/home/u", "/home/u/.config/domain-hunter/domain-hunter.ini"},
      {"", "/home/u", "/home/u/.config/domain-hunter/domain-hunter.ini"},
      {"relative/conf", "/home/u", "/home/u/.config/domain-hunter/domain-hunter.ini"},
      {"/", nullptr, "/domain-hunter/domain-hunter.ini"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.xdgConfigHome ? row.xdgConfigHome : "(unset)") + " " +
                 (row.home ? row.home : "(unset)"));
    EXPECT_EQ(DefaultSettingsFile(row.xdgConfigHome, row.home), row.file);
  }
}

}  // namespace
}  // namespace dh
