// The pieces of a polite request that need no server: which failures are worth another try, how
// long a Retry-After asks to wait, and how a run's failures are summed up.

#include "pipeline/polite_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/run_failures.h"

namespace dh {
namespace {

using std::chrono::seconds;

TEST(RetryAfter, SecondsOrAnHttpDateWithinSixtySeconds) {
  // 1994-11-06 08:49:37 UTC
  constexpr long long kNow = 784111777;
  struct Row {
    const char* value;
    std::optional<seconds> wait;
  };
  const std::vector<Row> rows = {
      {"1", seconds(1)},
      {" 30 ", seconds(30)},
      {"0", seconds(0)},
      {"60", seconds(60)},
      {"61", seconds(60)},
      {"99999999999999999999999", seconds(60)},  // no overflow on the way to the cap
      {"9223372036854775807", seconds(60)},
      {"9223372036854775808", seconds(60)},  // one past what a long long holds
      {"00000000000000000000000000007", seconds(7)},
      {"+5", std::nullopt},
      {"5s", std::nullopt},
      {"Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)},
      {"Sunday, 06-Nov-94 08:50:07 GMT", seconds(30)},  // the obsolete RFC 850 form
      {"Sun Nov  6 08:50:07 1994", seconds(30)},        // and asctime's
      {"Sun, 06 Nov 1994 09:49:37 GMT", seconds(60)},   // an hour ahead: capped
      {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},    // already past
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 25:00:00 GMT", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(RetryAfter(row.value, kNow), row.wait) << row.value;
}

TEST(MayPassOnRetry, TransientFailuresOnly) {
  struct Row {
    WebFailureKind kind;
    int status;
    bool retried;
  };
  const std::vector<Row> rows = {
      {WebFailureKind::None, 0, false},
      {WebFailureKind::TimedOut, 0, true},
      {WebFailureKind::Stalled, 0, true},
      {WebFailureKind::Reset, 0, true},
      {WebFailureKind::Connect, 0, true},
      {WebFailureKind::Resolve, 0, true},
      {WebFailureKind::HttpStatus, 408, true},
      {WebFailureKind::HttpStatus, 429, true},
      {WebFailureKind::HttpStatus, 500, true},
      {WebFailureKind::HttpStatus, 502, true},
      {WebFailureKind::HttpStatus, 503, true},
      {WebFailureKind::HttpStatus, 504, true},
      {WebFailureKind::HttpStatus, 400, false},
      {WebFailureKind::HttpStatus, 403, false},
      {WebFailureKind::HttpStatus, 404, false},
      {WebFailureKind::HttpStatus, 501, false},
      {WebFailureKind::HttpStatus, 505, false},
      {WebFailureKind::ProxyRefused, 407, false},
      {WebFailureKind::Certificate, 0, false},
      {WebFailureKind::TooLarge, 0, false},
      {WebFailureKind::RedirectRefused, 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MayPassOnRetry({.kind = row.kind, .status = row.status}), row.retried)
        << WebFailureText(row.kind) << " " << row.status;
  }
}

TEST(RunFailures, CountsByReasonWithOneExampleTheMostFrequentFirst) {
  std::vector<std::string> told;
  RunFailures failures([&](const std::string& name, const WebFailure&) { told.push_back(name); });
  EXPECT_EQ(failures.Summary(), "");
  EXPECT_EQ(failures.Total(), 0);

  const WebFailure timedOut{.kind = WebFailureKind::TimedOut, .message = "Operation timed out"};
  const WebFailure busy{.kind = WebFailureKind::HttpStatus, .status = 429, .message = "HTTP 429"};
  const WebFailure gone{.kind = WebFailureKind::HttpStatus, .status = 503, .message = "HTTP 503"};
  failures.Record("a.com", busy, "https://host.example/shop/x?y=1");
  failures.Record("b.com", timedOut, "https://host.example/x");
  failures.Record("c.com", timedOut, "https://host.example/x");
  failures.Record("d.com", gone, "https://127.0.0.1:8443/search/d.com");
  failures.Record("e.com", busy, "https://other.example/");
  failures.Record("f.com", timedOut, "https://host.example/x");

  EXPECT_EQ(failures.Total(), 6);
  // Each status is a reason of its own; a reason keeps the host of its first example; ties go in
  // the order the reasons first came.
  EXPECT_EQ(failures.Summary(),
            "3 timed out; 2 HTTP 429 from host.example:443; 1 HTTP 503 from 127.0.0.1:8443");
  EXPECT_EQ(told, (std::vector<std::string>{"a.com", "b.com", "c.com", "d.com", "e.com", "f.com"}));
}

TEST(RunFailures, WithSeveralRoutesEachReasonCountsByRoute) {
  const std::map<std::string, std::string> routes = {{"a.com", "proxy2.lan:3128"},
                                                     {"b.com", "proxy2.lan:3128"},
                                                     {"c.com", "direct"},
                                                     {"d.com", "proxy1.lan:3128"},
                                                     {"e.com", "proxy2.lan:3128"}};
  RunFailures failures(nullptr, [&](const std::string& name) { return routes.at(name); });
  const WebFailure busy{.kind = WebFailureKind::HttpStatus, .status = 429, .message = "HTTP 429"};
  const WebFailure timedOut{.kind = WebFailureKind::TimedOut};
  for (const char* name : {"a.com", "b.com", "d.com", "e.com"}) {
    failures.Record(name, busy, "https://host.example/x");
  }
  failures.Record("c.com", timedOut, "https://host.example/x");
  EXPECT_EQ(
      failures.Summary(),
      "3 HTTP 429 via proxy2.lan:3128; 1 HTTP 429 via proxy1.lan:3128; 1 timed out via direct");
}

std::string ReadDoc(const std::string& relative) {
  std::ifstream file(std::string(DH_SOURCE_DIR) + "/" + relative);
  std::stringstream read;
  read << file.rdbuf();
  const std::string text = read.str();
  // One space for every run of blanks and line breaks; the man page's escaped hyphens as typed.
  std::string flat;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && !flat.empty() && flat.back() == ' ') continue;
    flat += blank ? ' ' : c;
  }
  return flat;
}

// Every reason the summary can give, as the README and the man page list them: the words of each
// kind of failure, without what the run fills in (the host, the status, the proxy's answer).
TEST(RunFailures, EveryKindOfReasonIsInTheReadmeAndTheManPage) {
  const std::string readme = ReadDoc("README.md");
  const std::string manual = ReadDoc("packaging/domain-hunter.1.in");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (int k = static_cast<int>(WebFailureKind::None) + 1;
       k <= static_cast<int>(WebFailureKind::Other); ++k) {
    for (const bool viaProxy : {false, true}) {
      const WebFailure failure{
          .kind = static_cast<WebFailureKind>(k), .status = 403, .proxy = viaProxy ? "PROXY" : ""};
      std::string reason = RunFailures::Describe(failure, "https://SITE/x", "");
      for (const char* filled : {" (", " PROXY", " 403", " from SITE"}) {
        reason = reason.substr(0, reason.find(filled));
      }
      EXPECT_NE(readme.find("`" + reason), std::string::npos) << reason;
      EXPECT_NE(manual.find(reason), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace dh
