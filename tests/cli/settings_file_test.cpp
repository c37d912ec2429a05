#include "config/settings_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/command_line.h"
#include "temp_folder.h"
#include "util/file_bytes.h"
#include "util/text.h"

namespace dh {
namespace {

// The first proxy of the list, or none.
ProxyRoute FirstProxy(const Settings& settings) {
  return settings.Proxies.empty() ? ProxyRoute{} : settings.Proxies.front();
}

constexpr const char* kPath = "/conf/dh.ini";

TEST(SettingsFile, ValuesComeThroughAsWritten) {
  struct Row {
    std::string text;
    std::function<std::string(const CommandLine&)> read;
    std::string expected;
  };
  auto proxy = [](const CommandLine& l) {
    return FirstProxy(l.settings).url + " " + FirstProxy(l.settings).user + " " +
           FirstProxy(l.settings).password;
  };
  auto retries = [](const CommandLine& l) { return std::to_string(l.settings.Retries); };
  auto availability = [](const CommandLine& l) { return l.settings.AvailabilityCheckHost; };
  const Row rows[] = {
      // ':', '/', '@' and '=' inside a value are the value's own.
      {"proxy = http://u:p@h:3128\n", proxy, "http://h:3128 u p"},
      {"proxy=http://u:a=b@h:3128", proxy, "http://h:3128 u a=b"},
      {"proxy = socks5h://u%3Ax:p%40%3D%3B@h:1080/", proxy, "socks5h://h:1080 u:x p@=;"},
      {"proxy = http://u:p@h:3128 ; where the office proxy is\n", proxy, "http://h:3128 u p"},
      {"proxy =\n", proxy, "  "},
      // "name: value" is inih's other form.
      {"availability-host: avail.example:8443", availability, "avail.example:8443"},
      // Comments: whole lines of '#' or ';', and either after a blank.
      {"# the reseller\n; the same\n\navailability-host = a.example # mine\n", availability,
       "a.example"},
      {"availability-host = a.example\t;mine", availability, "a.example"},
      // Indented lines are settings of their own, not continuations of the line above.
      {"retries = 2\n  availability-host = a.example\n", availability, "a.example"},
      {"retries = 2\n\tretries = 3\n", retries, "3"},
      // A byte-order mark from a Windows editor, CR LF line ends, no final line break.
      {"\xEF\xBB\xBFretries = 4\r\nfiling-delay-ms = 10\r\n", retries, "4"},
      {"retries=5", retries, "5"},
      {"retries = 1\nretries = 6\n", retries, "6"},  // the later line wins
      {"filing-delay-ms = 1500",
       [](const CommandLine& l) { return std::to_string(l.settings.FilingDelayMs); }, "1500"},
      {"availability-workers = 1",
       [](const CommandLine& l) { return std::to_string(l.settings.AvailabilityWorkers); }, "1"},
      {"expired-list-host = [::1]:9443",
       [](const CommandLine& l) { return l.settings.ExpiredListHost; }, "[::1]:9443"},
      {"filing-host = filing.example",
       [](const CommandLine& l) { return l.settings.FilingSearchHost; }, "filing.example"},
      {"insecure = true", [](const CommandLine& l) { return std::to_string(l.web.insecure); }, "1"},
      {"insecure = true\ninsecure = false",
       [](const CommandLine& l) { return std::to_string(l.web.insecure); }, "0"},
      {"", retries, "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CommandLine line;
    ASSERT_EQ(ApplySettingsText(row.text, kPath, line), "");
    EXPECT_EQ(row.read(line), row.expected);
  }
}

TEST(SettingsFile, EachFaultIsOneLineWithPathLineAndKey) {
  struct Row {
    std::string text;
    std::string message;
  };
  const std::string longLine = "ca-file = /" + std::string(300, 'a') + ".pem\n";
  const Row rows[] = {
      {"availability-workers = 17",
       "/conf/dh.ini:1: availability-workers: must be a whole number from 1 to 16"},
      {"# mine\n\nretries = many\n",
       "/conf/dh.ini:3: retries: must be a whole number from 0 to 10"},
      {"retries = 3 three", "/conf/dh.ini:1: retries: must be a whole number from 0 to 10"},
      {"filing-delay-ms = -1",
       "/conf/dh.ini:1: filing-delay-ms: must be a whole number from 0 to 3600000"},
      {"colour = blue", "/conf/dh.ini:1: colour: not a setting"},
      {"Retries = 1", "/conf/dh.ini:1: Retries: not a setting; did you mean retries?"},
      {"--retries = 1", "/conf/dh.ini:1: --retries: not a setting; did you mean retries?"},
      {"availabilty-host = h",
       "/conf/dh.ini:1: availabilty-host: not a setting; did you mean availability-host?"},
      {"journal = no", "/conf/dh.ini:1: journal: must be true or false"},
      {"no-journal = true", "/conf/dh.ini:1: no-journal: not a setting; write journal = false"},
      {"report = r.csv", "/conf/dh.ini:1: report: only on the command line (--report)"},
      {"availability-rate = fast",
       "/conf/dh.ini:1: availability-rate: must be a number of requests per second from 0 to "
       "1000 (0: no cap)"},
      {"proxy-list = none.txt", "/conf/dh.ini:1: proxy-list: No such file or directory"},
      {"proxy = http://u:s3cret%00@h:1",
       "/conf/dh.ini:1: proxy: the password holds an escaped control byte (%00-%1F or %7F)"},
      {"demo = true", "/conf/dh.ini:1: demo: only on the command line (--demo)"},
      {"config = /etc/x.ini", "/conf/dh.ini:1: config: only on the command line (--config)"},
      {"failed = f.txt", "/conf/dh.ini:1: failed: only on the command line (--failed)"},
      {"count = 5", "/conf/dh.ini:1: count: only on the command line (--count)"},
      {"quiet = true", "/conf/dh.ini:1: quiet: only on the command line (--quiet)"},
      {"insecure = yes", "/conf/dh.ini:1: insecure: must be true or false"},
      {"insecure =", "/conf/dh.ini:1: insecure: must be true or false"},
      {"insecure", "/conf/dh.ini:1: not a KEY = VALUE line"},
      {"retries = 1\njust some words\n", "/conf/dh.ini:2: not a KEY = VALUE line"},
      {"= 3", "/conf/dh.ini:1: no key before the '='"},
      {"[network]\nretries = 1",
       "/conf/dh.ini:1: sections are not used: write KEY = VALUE lines only"},
      {"filing-host = filing.example/search",
       "/conf/dh.ini:1: filing-host: must be HOST or HOST:PORT (port 1-65535)"},
      {"filing-host = \"filing.example\"",
       "/conf/dh.ini:1: filing-host: must be HOST or HOST:PORT (port 1-65535)"},
      {"availability-host =",
       "/conf/dh.ini:1: availability-host: must be HOST or HOST:PORT (port 1-65535)"},
      {"ca-file = ca.pem", "/conf/dh.ini:1: ca-file: No such file or directory"},
      {"retries = 1\n" + longLine, "/conf/dh.ini:2: ca-file: longer than 199 bytes"},
      {"# " + longLine, ""},
      {std::string("retries = 1\0\n", 13), "/conf/dh.ini:1: not text (a zero byte)"},
      // Every bad line is told, in the file's order, whichever kind it is.
      {"junk\nretries = x\n",
       "/conf/dh.ini:1: not a KEY = VALUE line\n"
       "/conf/dh.ini:2: retries: must be a whole number from 0 to 10"},
      {"retries = x\njunk\nretries = 2\n[s]\ncolour = red\n",
       "/conf/dh.ini:1: retries: must be a whole number from 0 to 10\n"
       "/conf/dh.ini:2: not a KEY = VALUE line\n"
       "/conf/dh.ini:4: sections are not used: write KEY = VALUE lines only\n"
       "/conf/dh.ini:5: colour: not a setting"},
      {"\n\nproxy = ftp://u:s3cret@h:21\n",
       "/conf/dh.ini:3: proxy: must be http://, socks5:// or "
       "socks5h://[USER:PASSWORD@]HOST[:PORT]"},
      {"proxy = http://u:s3cr@et@h:21",
       "/conf/dh.ini:1: proxy: the user and password must be percent-encoded (%40 for @, %3A "
       "for :)"},
      // Without an '=' inih splits at the first ':', so the key it finds is shown, not the line.
      {"proxy http://u:s3cret@h:21",
       "/conf/dh.ini:1: proxy http: not a setting; did you mean proxy?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CommandLine line;
    EXPECT_EQ(ApplySettingsText(row.text, kPath, line), row.message);
  }
}

TEST(SettingsFile, FilesThatCannotBeRead) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string missing = folder.path() + "/none.ini";
  CommandLine line;
  std::vector<std::string> warnings;
  EXPECT_EQ(ReadSettingsFile(missing, false, line, warnings), "");
  EXPECT_EQ(ReadSettingsFile(missing, true, line, warnings),
            missing + ": No such file or directory");
  EXPECT_EQ(ReadSettingsFile(folder.path(), false, line, warnings),
            folder.path() + ": Is a directory");
  // A file where a folder of the path should be is as good as no file, for the default.
  const std::string file = folder.Write("plain", "");
  EXPECT_EQ(ReadSettingsFile(file + "/dh.ini", false, line, warnings), "");
  EXPECT_EQ(ReadSettingsFile(file + "/dh.ini", true, line, warnings),
            file + "/dh.ini: Not a directory");
  EXPECT_TRUE(warnings.empty());
}

TEST(SettingsFile, CommandLineGoesOverTheFile) {
  TempFolder folder;
  const std::string defaults =
      folder.Write("conf/domain-hunter.ini",
                   "retries = 3\navailability-host = file.example\nfiling-delay-ms = 200\n");
  const ParsedCommandLine parsed =
      ParseCommandLine({"check", "--retries", "5", "--filing-host=cli.example"}, defaults);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.line.settings.Retries, 5);
  EXPECT_EQ(parsed.line.settings.AvailabilityCheckHost, "file.example");
  EXPECT_EQ(parsed.line.settings.FilingSearchHost, "cli.example");
  EXPECT_EQ(parsed.line.settings.FilingDelayMs, 200);
  EXPECT_EQ(parsed.line.settingsFile, defaults);
  EXPECT_EQ(parsed.line.command, Command::Check);

  // A missing default file is no fault, and the path is kept for messages that point there.
  const ParsedCommandLine none = ParseCommandLine({}, folder.path() + "/nothing/here.ini");
  EXPECT_EQ(none.error, "");
  EXPECT_EQ(none.line.settingsFile, folder.path() + "/nothing/here.ini");
  EXPECT_EQ(none.line.settings.Retries, 0);
}

TEST(SettingsFile, ConfigNamesTheOnlyFileRead) {
  TempFolder folder;
  const std::string broken = folder.Write("default.ini", "colour = blue\n");
  const std::string chosen = folder.Write("chosen.ini", "retries = 7\n");
  const ParsedCommandLine parsed = ParseCommandLine({"--config", chosen}, broken);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.line.settings.Retries, 7);
  EXPECT_EQ(parsed.line.settingsFile, chosen);

  // A relative name is made full, so that messages say which file was meant.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const ParsedCommandLine relative = ParseCommandLine({"--config=./chosen.ini"}, broken);
  const ParsedCommandLine missing = ParseCommandLine({"--config", "gone.ini"}, broken);
  std::filesystem::current_path(before);
  EXPECT_EQ(relative.error, "");
  EXPECT_EQ(relative.line.settingsFile, chosen);
  EXPECT_EQ(missing.error, folder.path() + "/gone.ini: No such file or directory");
  EXPECT_TRUE(missing.inSettingsFile);

  const ParsedCommandLine bad = ParseCommandLine({"collect"}, broken);
  EXPECT_EQ(bad.error, broken + ":1: colour: not a setting");
  EXPECT_TRUE(bad.inSettingsFile);
  EXPECT_EQ(ErrorLine(bad), "domain-hunter: " + broken + ":1: colour: not a setting");

  // Help and the version answer even when the file is broken; a usage error comes first.
  EXPECT_EQ(ParseCommandLine({"--help"}, broken).error, "");
  EXPECT_EQ(ParseCommandLine({"--version"}, broken).line.command, Command::Version);
  const ParsedCommandLine both = ParseCommandLine({"--bogus"}, broken);
  EXPECT_FALSE(both.inSettingsFile);
  EXPECT_NE(both.error.find("--bogus"), std::string::npos);
}

TEST(SettingsFile, RelativeCaFileStartsFromTheFilesFolder) {
  TempFolder folder;
  const std::string ca = folder.Write("conf/ca.pem", "not checked here\n");
  const std::string settings = folder.Write("conf/dh.ini", "ca-file = ca.pem\n");
  const ParsedCommandLine parsed = ParseCommandLine({}, settings);
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.line.web.caFile, ca);
}

TEST(SettingsFile, DemoIgnoresAProxyFromTheFileOnly) {
  TempFolder folder;
  const std::string settings = folder.Write("dh.ini", "proxy = http://u:p@office:3128\n");
  const CommandLine plain = ParseCommandLine({"collect"}, settings).line;
  EXPECT_EQ(FirstProxy(plain.settings).url, "http://office:3128");
  const CommandLine demo = ParseCommandLine({"--demo", "collect"}, settings).line;
  EXPECT_EQ(FirstProxy(demo.settings).url, "");
  EXPECT_EQ(FirstProxy(demo.settings).user, "");
  EXPECT_EQ(FirstProxy(demo.settings).password, "");
  const CommandLine asked =
      ParseCommandLine({"--demo", "--proxy", "socks5://127.0.0.1:1080"}, settings).line;
  EXPECT_EQ(FirstProxy(asked.settings).url, "socks5://127.0.0.1:1080");
  EXPECT_EQ(FirstProxy(asked.settings).password, "");
}

// The routes as "url user:password" strings, in order.
std::vector<std::string> Routes(const CommandLine& line) {
  std::vector<std::string> routes;
  for (const ProxyRoute& each : line.settings.Proxies) {
    routes.push_back(each.url + " " + each.user + ":" + each.password);
  }
  return routes;
}

TEST(SettingsFile, SeveralProxiesFromLinesAndAListTheCommandLineReplaces) {
  TempFolder folder;
  folder.Write("conf/proxies.txt",
               "# the office\nhttp://a:pa@one.lan:3128\n\n  socks5h://two.lan:1080  # spare\n");
  const std::string settings = folder.Write(
      "conf/dh.ini", "proxy = http://zero.lan:8080\nproxy-list = proxies.txt\nretries = 1\n");
  const ParsedCommandLine file = ParseCommandLine({"check"}, settings);
  ASSERT_EQ(file.error, "");
  EXPECT_EQ(Routes(file.line),
            (std::vector<std::string>{"http://zero.lan:8080 :", "http://one.lan:3128 a:pa",
                                      "socks5h://two.lan:1080 :"}));

  const std::string list = folder.Write("mine.txt", "socks5://u:pu@three.lan:1\n");
  struct Row {
    std::vector<std::string> arguments;
    std::vector<std::string> routes;
  };
  const Row rows[] = {
      {{"--proxy", "http://cli.lan:1"}, {"http://cli.lan:1 :"}},
      {{"--proxy-list", list, "--proxy", "http://cli.lan:1"},
       {"socks5://three.lan:1 u:pu", "http://cli.lan:1 :"}},
      {{"--proxy", ""}, {}},
      {{"--demo"}, {}},
      {{"--demo", "--proxy-list", list}, {"socks5://three.lan:1 u:pu"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const ParsedCommandLine parsed = ParseCommandLine(row.arguments, settings);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(Routes(parsed.line), row.routes);
    EXPECT_EQ(parsed.line.settings.Retries, 1);
  }
}

// A settings file and a proxy list are read with a bound, as names are: a device that never
// ends, a file past 1 MiB and a pipe that never ends are refused with the file named.
TEST(SettingsFile, TheFilesItReadsAreBounded) {
  TempFolder folder;
  const std::string big = folder.Write("big.txt", std::string((1u << 20) + 1, '#'));
  // A writer that goes on for ever, unless the reader stops reading.
  ::signal(SIGPIPE, SIG_IGN);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  std::thread writer([in = pipeEnds[1]] {
    const std::string line(4096, '#');
    while (::write(in, line.data(), line.size()) > 0) {
    }
    ::close(in);
  });
  const std::string endless = "/dev/fd/" + std::to_string(pipeEnds[0]);
  struct Row {
    std::string path;
    const char* why;
  };
  const std::vector<Row> rows = {
      {"/dev/zero", "not a regular file or pipe"},
      {big, "larger than 1 MiB"},
      {endless, "larger than 1 MiB"},
  };
  for (const Row& row : rows) {
    const ParsedCommandLine settings = ParseCommandLine({"--config", row.path, "collect"}, "");
    EXPECT_EQ(settings.error, row.path + ": " + row.why);
    EXPECT_TRUE(settings.inSettingsFile) << row.path;
    const ParsedCommandLine list = ParseCommandLine({"--proxy-list", row.path, "collect"}, "");
    EXPECT_EQ(list.error, "bad value '" + row.path + "' for --proxy-list: " + row.why);
  }
  ::close(pipeEnds[0]);
  writer.join();
  // A list given by a pipe that ends is read as a file, by the settings file's line rules.
  int listEnds[2];
  ASSERT_EQ(::pipe(listEnds), 0);
  const std::string list = "\xEF\xBB\xBF http://a.lan:1 # first\r\n\t# none\r\nb.lan:2\t\r\n";
  ASSERT_EQ(::write(listEnds[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
  ::close(listEnds[1]);
  const ParsedCommandLine piped =
      ParseCommandLine({"--proxy-list", "/dev/fd/" + std::to_string(listEnds[0])}, "");
  ::close(listEnds[0]);
  EXPECT_EQ(piped.error, "");
  ASSERT_EQ(piped.line.settings.Proxies.size(), 2u);
  EXPECT_EQ(piped.line.settings.Proxies[0].url, "http://a.lan:1");
  EXPECT_EQ(piped.line.settings.Proxies[1].url, "http://b.lan:2");
}

TEST(SettingsFile, AProxyListNamesItsOwnBadLines) {
  TempFolder folder;
  const std::string list = folder.Write(
      "list.txt", "http://ok.lan:1\nftp://u:s3cret@bad.lan:21\n# fine\nhttp://u:s3%0D@h:1\n");
  const std::string settings =
      folder.Write("dh.ini", "retries = x\nproxy-list = list.txt\ncolour = red\n");
  const ParsedCommandLine fromFile = ParseCommandLine({}, settings);
  EXPECT_TRUE(fromFile.inSettingsFile);
  EXPECT_EQ(fromFile.error,
            settings + ":1: retries: must be a whole number from 0 to 10\n" + list +
                ":2: must be http://, socks5:// or socks5h://[USER:PASSWORD@]HOST[:PORT]\n" + list +
                ":4: the password holds an escaped control byte (%00-%1F or %7F)\n" + settings +
                ":3: colour: not a setting");
  const ParsedCommandLine given = ParseCommandLine({"--proxy-list", list}, "");
  EXPECT_TRUE(given.inSettingsFile);
  EXPECT_EQ(ErrorLine(given),
            "domain-hunter: " + list +
                ":2: must be http://, socks5:// or socks5h://[USER:PASSWORD@]HOST[:PORT]\n"
                "domain-hunter: " +
                list + ":4: the password holds an escaped control byte (%00-%1F or %7F)");
  EXPECT_EQ(given.error.find("s3cret"), std::string::npos);
  // The command after the list is still known (the window shows a file's faults in a box), and a
  // usage error anywhere on the line comes first.
  const ParsedCommandLine collect = ParseCommandLine({"--proxy-list", list, "collect"}, "");
  EXPECT_TRUE(collect.inSettingsFile);
  EXPECT_EQ(collect.line.command, Command::Collect);
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--proxy-list", list, "--bogus"}, {"--proxy-list", list, "--count", "3"}}) {
    const ParsedCommandLine usage = ParseCommandLine(arguments, "");
    EXPECT_FALSE(usage.inSettingsFile) << usage.error;
    EXPECT_EQ(usage.error.find(list), std::string::npos) << usage.error;
  }
  // A list of comments alone would go direct without a word.
  const std::string empty = folder.Write("empty.txt", "# none yet\n\n");
  EXPECT_EQ(ParseCommandLine({"--proxy-list", empty}, "").error,
            "bad value '" + empty + "' for --proxy-list: names no proxy");
}

TEST(SettingsFile, AFileOfCredentialsOthersMayReadIsWarnedAbout) {
  TempFolder folder;
  const std::string secret = "http://me:s3cret@office.lan:3128\n";
  struct Row {
    std::string name;
    std::string text;
    std::filesystem::perms mode;
    bool warned;
  };
  using std::filesystem::perms;
  const Row rows[] = {
      {"shared.ini", "proxy = " + secret,
       perms::owner_read | perms::owner_write | perms::group_read, true},
      {"world.ini", "proxy = " + secret, perms::owner_read | perms::others_read, true},
      {"mine.ini", "proxy = " + secret, perms::owner_read | perms::owner_write, false},
      {"plain.ini", "proxy = http://office.lan:3128\n", perms::owner_read | perms::others_read,
       false},
      {"user-only.ini", "proxy = socks5://me@office.lan:1080\n",
       perms::owner_read | perms::others_read, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder.Write(row.name, row.text);
    std::filesystem::permissions(path, row.mode);
    const ParsedCommandLine parsed = ParseCommandLine({}, path);
    ASSERT_EQ(parsed.error, "");
    if (row.warned) {
      EXPECT_EQ(parsed.warnings,
                std::vector<std::string>{"warning: " + path +
                                         " holds proxy credentials and can be read by others: "
                                         "chmod 600 " +
                                         path});
    } else {
      EXPECT_TRUE(parsed.warnings.empty()) << testing::PrintToString(parsed.warnings);
    }
  }

  // A list file the same, once however often it is named; the settings file naming it is not
  // the one that holds the password.
  const std::string list = folder.Write("list.txt", secret);
  std::filesystem::permissions(list, perms::owner_read | perms::group_read);
  const std::string settings = folder.Write("dh.ini", "proxy-list = list.txt\n");
  std::filesystem::permissions(settings, perms::owner_read | perms::others_read);
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{}, {"--proxy-list", list, "--proxy-list", list}}) {
    const ParsedCommandLine parsed = ParseCommandLine(arguments, settings);
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.warnings.size(), 1u);
    EXPECT_EQ(parsed.warnings[0].find(list + " holds proxy credentials"), 9u);
    EXPECT_EQ(parsed.warnings[0].find("s3cret"), std::string::npos);
  }
}

TEST(SettingsFile, TheShippedExampleReads) {
  const std::string path = std::string(DH_SOURCE_DIR) + "/domain-hunter.ini.example";
  std::string text;
  ASSERT_EQ(ReadFileBytes(path, text), 0) << path;
  CommandLine line;
  EXPECT_EQ(ApplySettingsText(text, path, line), "");
  // Every example setting still reads once its ';' is taken away, but the CA file, which is
  // only a placeholder for one on the reader's machine.
  std::string enabled;
  int settings = 0;
  for (const std::string& each : SplitText(text, "\n")) {
    const bool example = each.starts_with(";") && each.find(" = ") != std::string::npos &&
                         !each.starts_with(";ca-file") && !each.starts_with(";proxy-list");
    if (example) ++settings;
    enabled += (example ? each.substr(1) : each) + "\n";
  }
  EXPECT_GE(settings, 8);
  CommandLine all;
  EXPECT_EQ(ApplySettingsText(enabled, path, all), "");
  // Each proxy line is a route of its own, in the file's order.
  ASSERT_EQ(all.settings.Proxies.size(), 2u);
  EXPECT_EQ(all.settings.Proxies[0].url, "http://proxy.lan:3128");
  EXPECT_EQ(all.settings.Proxies[0].password, "my@password");
  EXPECT_EQ(FirstProxy(all.settings).url, "http://proxy.lan:3128");
  EXPECT_EQ(all.settings.Proxies[1].url, "socks5h://127.0.0.1:1080");
  EXPECT_EQ(all.settings.AvailabilityWorkers, 4);
  EXPECT_DOUBLE_EQ(all.settings.AvailabilityRate, 5);
}

}  // namespace
}  // namespace dh
