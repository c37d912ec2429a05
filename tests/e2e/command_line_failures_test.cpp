// The program itself on the command line against the fakes on loopback: what each kind of
// failure prints, what --failed gets, that no failure passes for a result, a check without its
// host, a retry, and all three jobs through an HTTP and a SOCKS5 proxy with credentials.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/fake_endpoints.h"
#include "demo/temp_file.h"
#include "support/child_arguments.h"
#include "support/proxy_processes.h"

#ifndef DH_PROGRAM
#error "DH_PROGRAM comes from the build: the program under test"
#endif

namespace dh {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::string failed;  // what --failed wrote
};

// Runs the program with `arguments` and `input` on its standard input, a settings folder of its
// own (empty) so the user's file cannot interfere.
Outcome RunProgram(std::vector<std::string> arguments, const std::string& input,
                   const std::string& configHome) {
  const TempFile in(input, "dh-in");
  const TempFile out("", "dh-out");
  const TempFile err("", "dh-err");
  const TempFile failed("", "dh-failed");
  for (std::string& argument : arguments) argument = Replaced(argument, "{FAILED}", failed.path());
  arguments.insert(arguments.begin(), DH_PROGRAM);
  std::vector<char*> argv = NullEnded(arguments);
  std::vector<std::string> environment = EnvironmentWithConfigHome(configHome);
  std::vector<char*> envp = NullEnded(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.path().c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path().c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(), O_WRONLY, 0);
  pid_t pid = -1;
  Outcome outcome;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = ReadAll(out.path());
  outcome.err = ReadAll(err.path());
  outcome.failed = ReadAll(failed.path());
  return outcome;
}

class CommandLineFailures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fakes_.valid()); }
  // The settings folder given to the program; nothing is ever written there.
  const std::string configHome_ = ::testing::TempDir() + "dh-no-config";
  FakeEndpoints fakes_{FakeEndpointsOptions{.listingSize = 1000}};
};

// A port on 127.0.0.1 that is listened on but never accepted from: the kernel completes the TCP
// handshake for the backlog, and nobody ever answers the TLS hello.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  bool valid() const { return port_ > 0; }

 private:
  int fd_;
  int port_ = 0;
};

// A host name that fails to resolve without a query leaving the machine: glibc's resolver cannot
// encode a label longer than 63 bytes into a DNS message, so it gives up before it opens a socket
// (the files source, /etc/hosts, is read first and has no such name). The reserved .invalid
// ending keeps it meaningless even to a resolver that would take it.
const std::string kUnresolvable = std::string(64, 'x') + ".invalid";

// A search page whose first result is titled "T".
constexpr char kFiledPage[] =
    "<a class=\"ranking-wzBaxhs link-click\" title=\"T\">x</a> common.stopPropagation(event)";

struct Row {
  const char* what;
  std::function<void(FakeEndpoints&)> arrange;
  // {HOST}: the fakes, {CA}: their CA, {FAILED}: the file, {SILENT}: a port that never answers
  std::vector<std::string> arguments;
  std::string input;
  int status;
  std::string summary;  // the last line on standard error; {HOST} as above
  std::vector<std::string> results;
  std::vector<std::string> failed;
  CertKind cert = CertKind::Trusted;  // of the fakes
};

TEST_F(CommandLineFailures, EachKindOfFailureWithItsSummaryItsFailedNamesAndNoFalseResult) {
  const std::string names = "a.com\nb.com\nc.com\n";
  const std::vector<std::string> check = {
      "check", "--availability-host", "{HOST}", "--ca-file", "{CA}", "--failed", "{FAILED}"};
  const std::vector<std::string> filing = {"filing", "--filing-host", "{HOST}",  "--ca-file",
                                           "{CA}",   "--failed",      "{FAILED}"};
  auto answers = [](FakeEndpoints& f) {
    f.SetAvailabilityReply("a.com", "{\"status\":\"available\"}");
    f.SetAvailabilityReply("b.com", "{\"status\":\"available\"}");
    f.SetAvailabilityReply("c.com", "{\"status\":\"taken\"}");
  };
  auto with = [&](std::function<void(FakeEndpoints&)> more) {
    return [answers, more](FakeEndpoints& f) {
      answers(f);
      more(f);
    };
  };
  const std::vector<Row> rows = {
      {"a clean run",
       answers,
       check,
       names,
       0,
       "check: 3 read, 2 free, 0 failed",
       {"a.com", "b.com"},
       {}},
      {"a 503 page that reads Unavailable",
       with([](FakeEndpoints& f) {
         f.SetAvailabilityReply("a.com", "<h1>Service Temporarily Unavailable</h1>");
         f.SetStatus(Endpoint::Availability, "a.com", 503);
       }),
       check,
       names,
       3,
       "check: 3 read, 1 free, 1 failed (1 HTTP 503 from {HOST})",
       {"b.com"},
       {"a.com"}},
      {"429 pages that carry the answer",
       with([](FakeEndpoints& f) {
         f.SetStatus(Endpoint::Availability, "a.com", 429, "30");
         f.SetStatus(Endpoint::Availability, "c.com", 429, "30");
       }),
       check,
       names,
       3,
       "check: 3 read, 1 free, 2 failed (2 HTTP 429 from {HOST})",
       {"b.com"},
       {"a.com", "c.com"}},
      {"a dropped connection",
       with([](FakeEndpoints& f) { f.SetFault(Endpoint::Availability, "b.com", Fault::Drop); }),
       check,
       names,
       3,
       "check: 3 read, 1 free, 1 failed (1 connection reset)",
       {"a.com"},
       {"b.com"}},
      {"an empty reply is no failure",
       with([](FakeEndpoints& f) { f.SetFault(Endpoint::Availability, "a.com", Fault::Empty); }),
       check,
       names,
       0,
       "check: 3 read, 1 free, 0 failed",
       {"b.com"},
       {}},
      {"a certificate nobody vouches for",
       answers,
       {"check", "--availability-host", "{HOST}", "--failed", "{FAILED}"},
       names,
       3,
       "check: 3 read, 0 free, 3 failed (3 certificate refused)",
       {},
       {"a.com", "b.com", "c.com"}},
      {"nobody listening",
       answers,
       {"check", "--availability-host", "127.0.0.1:1", "--failed", "{FAILED}"},
       names,
       3,
       "check: 3 read, 0 free, 3 failed (3 could not connect)",
       {},
       {"a.com", "b.com", "c.com"}},
      {"a refused filing page that holds a record",
       [](FakeEndpoints& f) {
         f.SetFilingReply("f.com", kFiledPage);
         f.SetStatus(Endpoint::Filing, "f.com", 403);
         f.SetFilingReply("g.com", kFiledPage);
       },
       filing,
       "f.com\ng.com\n",
       3,
       "filing: 2 read, 1 filed, 1 failed (1 HTTP 403 from {HOST})",
       {"g.com|T"},
       {"f.com"}},
      // Five seconds: the filing search's time-out, which the command line cannot shorten.
      {"a search that never answers",
       [](FakeEndpoints& f) {
         f.SetFault(Endpoint::Filing, "f.com", Fault::Stall);
         f.SetFilingReply("g.com", kFiledPage);
       },
       filing,
       "f.com\ng.com\n",
       3,
       "filing: 2 read, 1 filed, 1 failed (1 stalled)",
       {"g.com|T"},
       {"f.com"}},
      {"a listing page with an error status",
       [](FakeEndpoints& f) { f.SetStatus(Endpoint::Listing, "1", 500); },
       {"collect", "--count", "150", "--expired-list-host", "{HOST}", "--ca-file", "{CA}"},
       "",
       3,
       "collect: 150 collected, 1 failed (1 HTTP 500 from {HOST})",
       {},
       {}},
      {"a host name that does not resolve",
       answers,
       {"check", "--availability-host", kUnresolvable, "--failed", "{FAILED}"},
       names,
       3,
       "check: 3 read, 0 free, 3 failed (3 could not resolve)",
       {},
       {"a.com", "b.com", "c.com"}},
      {"a server that speaks no TLS",
       answers,
       check,
       names,
       3,
       "check: 3 read, 0 free, 3 failed (3 TLS failed)",
       {},
       {"a.com", "b.com", "c.com"},
       CertKind::None},
      // Five seconds again: the filing search's connect time-out.
      {"a server that never answers the TLS hello",
       [](FakeEndpoints&) {},
       {"filing", "--filing-host", "{SILENT}", "--failed", "{FAILED}"},
       "f.com\n",
       3,
       "filing: 1 read, 0 filed, 1 failed (1 timed out)",
       {},
       {"f.com"}},
      {"a reply past the size cap",
       with([](FakeEndpoints& f) {
         f.SetAvailabilityReply("a.com", std::string((std::size_t{32} << 20) + 1, ' '));
       }),
       check,
       names,
       3,
       "check: 3 read, 1 free, 1 failed (1 reply too large)",
       {"b.com"},
       {"a.com"}},
      {"a redirect from https to plain http",
       with([](FakeEndpoints& f) {
         f.SetRedirect(Endpoint::Availability, "a.com", "http://127.0.0.1:1/");
       }),
       check,
       names,
       3,
       "check: 3 read, 1 free, 1 failed (1 redirect refused)",
       {"b.com"},
       {"a.com"}},
  };
  const SilentPort silent;
  ASSERT_TRUE(silent.valid());
  for (const Row& row : rows) {
    FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 1000, .cert = row.cert});
    ASSERT_TRUE(fakes.valid());
    row.arrange(fakes);
    std::vector<std::string> arguments;
    for (const std::string& argument : row.arguments)
      arguments.push_back(
          Replaced(Replaced(Replaced(argument, "{HOST}", fakes.host()), "{CA}", fakes.caFile()),
                   "{SILENT}", silent.host()));
    const Outcome outcome = RunProgram(arguments, row.input, configHome_);
    EXPECT_EQ(outcome.status, row.status) << row.what << ": " << outcome.err;
    const std::vector<std::string> err = LinesOf(outcome.err);
    ASSERT_FALSE(err.empty()) << row.what;
    const std::string summary = Replaced(row.summary, "{HOST}", fakes.host());
    EXPECT_EQ(err.back(), summary) << row.what;
    const std::vector<std::string>& results = row.results;
    if (row.arguments[0] == "collect") {
      EXPECT_EQ(LinesOf(outcome.out).size(), 150u) << row.what;
    } else {
      EXPECT_EQ(Sorted(LinesOf(outcome.out)), Sorted(results)) << row.what;
      EXPECT_EQ(Sorted(LinesOf(outcome.failed)), Sorted(row.failed)) << row.what;
    }
  }
}

TEST_F(CommandLineFailures, ACheckWithoutItsHostSendsNothingAndSaysWhereToSetIt) {
  struct HostRow {
    const char* command;
    const char* message;
  };
  const std::string file = configHome_ + "/domain-hunter/domain-hunter.ini";
  for (const HostRow& row :
       {HostRow{"check", "no availability host: set --availability-host or availability-host in "},
        HostRow{"filing", "no filing host: set --filing-host or filing-host in "}}) {
    // Unset, a check without the reseller's host would ask RDAP.
    const Outcome outcome =
        RunProgram({row.command, "--availability-source", "reseller", "--failed", "{FAILED}"},
                   "a.com\n", configHome_);
    EXPECT_EQ(outcome.status, 2) << row.command;
    EXPECT_EQ(outcome.err, "domain-hunter: " + std::string(row.message) + file + "\n");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(CommandLineFailures, ARetriedRequestThatSucceedsCountsAsASuccess) {
  fakes_.SetAvailabilityReply("a.com", "{\"status\":\"available\"}");
  fakes_.SetStatus(Endpoint::Availability, "a.com", 429, "1", 1);
  const Outcome outcome = RunProgram({"check", "--availability-host", fakes_.host(), "--ca-file",
                                      fakes_.caFile(), "--retries", "2", "--failed", "{FAILED}"},
                                     "a.com\n", configHome_);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "a.com\n");
  EXPECT_EQ(outcome.failed, "");
  EXPECT_EQ(outcome.err, "check: HTTP 429 from " + fakes_.host() +
                             " for a.com, retry 1 in 1.000 s (the whole run waits)\n"
                             "check: 1 read, 1 free, 0 failed\n");
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 2u);
}

// --- Proxies ---

struct ProxyRow {
  const char* what;
  std::string proxy;          // {PORT}: the proxy's
  std::string summaryReason;  // "" when every request must pass
};

TEST_F(CommandLineFailures, AllThreeJobsThroughProxiesWithCredentialsNeverShowingThePassword) {
  if (::access(kTinyproxy, X_OK) != 0 || ::access(kMicrosocks, X_OK) != 0)
    GTEST_SKIP() << "tinyproxy or microsocks is not installed";
  // microsocks takes a password that needs its escapes in a URL, so both of its forms can be
  // looked for in the output; tinyproxy's configuration allows no '@' or ':'.
  const std::string password = "pa@ss:w0rd";
  const std::string written = "pa%40ss%3Aw0rd";
  const std::string plainPassword = "s3cret-w0rd";
  Tinyproxy tinyproxy("user " + plainPassword);
  Microsocks microsocks("user", password);
  ASSERT_TRUE(tinyproxy.running());
  ASSERT_TRUE(microsocks.running());
  const std::string socks = "127.0.0.1:" + std::to_string(microsocks.port());
  const std::vector<ProxyRow> rows = {
      {"tinyproxy", "http://user:" + plainPassword + "@" + tinyproxy.address(), ""},
      {"tinyproxy, wrong password", "http://user:wr0ng%40pw@" + tinyproxy.address(),
       "proxy refused"},
      {"microsocks", "socks5://user:" + written + "@" + socks, ""},
      {"microsocks resolving names", "socks5h://user:" + written + "@" + socks, ""},
      {"microsocks, wrong password", "socks5://user:wr0ng%40pw@" + socks, "proxy refused"},
  };
  const std::vector<std::string> names = fakes_.ListingNames(4);
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += names[static_cast<std::size_t>(i)] + "\n";
  for (const ProxyRow& row : rows) {
    fakes_.ResetCounters();
    const std::vector<std::string> common = {"--proxy",
                                             row.proxy,
                                             "--ca-file",
                                             fakes_.caFile(),
                                             "--expired-list-host",
                                             fakes_.host(),
                                             "--availability-host",
                                             fakes_.host(),
                                             "--filing-host",
                                             fakes_.host()};
    struct Job {
      std::vector<std::string> command;
      const char* name;
      int total;
    };
    for (const Job& job : {Job{{"collect", "--count", "20"}, "collect", 20},
                           Job{{"check"}, "check", 20}, Job{{"filing"}, "filing", 20}}) {
      std::vector<std::string> arguments = job.command;
      arguments.insert(arguments.end(), common.begin(), common.end());
      const Outcome outcome = RunProgram(arguments, twenty, configHome_);
      const std::string all = outcome.out + outcome.err;
      EXPECT_EQ(all.find(password), std::string::npos) << row.what << " " << job.name;
      EXPECT_EQ(all.find(written), std::string::npos) << row.what << " " << job.name;
      EXPECT_EQ(all.find(plainPassword), std::string::npos) << row.what << " " << job.name;
      EXPECT_EQ(all.find("wr0ng"), std::string::npos) << row.what << " " << job.name;
      EXPECT_EQ(outcome.status, row.summaryReason.empty() ? 0 : 3)
          << row.what << " " << job.name << ": " << outcome.err;
      const std::vector<std::string> err = LinesOf(outcome.err);
      ASSERT_FALSE(err.empty()) << row.what << " " << job.name;
      if (row.summaryReason.empty()) {
        EXPECT_TRUE(err.back().ends_with(", 0 failed")) << row.what << ": " << err.back();
      } else {
        // The collector gives up after five pages without names; the checks fail every name.
        const int failed = std::string(job.name) == "collect" ? 5 : job.total;
        EXPECT_NE(err.back().find(", " + std::to_string(failed) + " failed (" +
                                  std::to_string(failed) + " " + row.summaryReason + ")"),
                  std::string::npos)
            << row.what << " " << job.name << ": " << err.back();
      }
    }
    const std::size_t sent = fakes_.requests(Endpoint::Listing) +
                             fakes_.requests(Endpoint::Availability) +
                             fakes_.requests(Endpoint::Filing);
    EXPECT_EQ(sent, row.summaryReason.empty() ? 1u + 20u + 20u : 0u) << row.what;
  }
}

}  // namespace
}  // namespace dh
