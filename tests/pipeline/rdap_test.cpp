// Availability by RDAP: what each reply means, which server a name goes to, where the bootstrap
// comes from, and the pace kept for each server. Against the loopback RDAP fake; nothing here
// reaches the internet (a refresh from "IANA" goes to the fake or to a closed port).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "cli/temp_folder.h"
#include "demo/fake_rdap.h"
#include "pipeline/rdap_bootstrap.h"
#include "pipeline/rdap_directory.h"
#include "pipeline/rdap_source.h"
#include "pipeline/run_failures.h"
#include "util/file_bytes.h"
#include "util/idna.h"
#include "web/web_request.h"

namespace dh {
namespace {

using namespace std::chrono_literals;
using Kind = RdapAnswer::Kind;
namespace fs = std::filesystem;

// A port nothing listens on: a fetch there fails at once.
constexpr char kNowhere[] = "https://127.0.0.1:1/rdap/dns.json";

std::string Bootstrap(const std::string& services) {
  return R"({"version":"1.0","publication":"2026-12-01T00:00:00Z","services":[)" + services + "]}";
}

TEST(RdapDirectory, TheLongestSuffixWinsAndHttpsIsPreferred) {
  const std::optional<std::vector<RdapService>> services = ReadRdapBootstrap(
      Bootstrap(R"([["com"],["http://plain.example/com/","https://secure.example/com"]],)"
                R"([["uk"],["https://nic.example/uk/"]],[["co.uk"],["https://co.example/"]],)"
                R"([["plain"],["http://only.example/base"]],[["ftp"],["ftp://files.example/"]],)"
                R"([[".Dotted."],["https://dotted.example/"]])"));
  ASSERT_TRUE(services);
  const RdapDirectory directory(*services);
  const struct {
    const char* name;
    const char* base;  // "" for none
  } rows[] = {
      {"abc.com", "https://secure.example/com/"},
      {"ABC.CO.UK", "https://co.example/"},
      {"abc.uk", "https://nic.example/uk/"},
      {"x.abc.co.uk", "https://co.example/"},
      {"abc.plain", "http://only.example/base/"},  // an http-only service is still a service
      {"abc.dotted", "https://dotted.example/"},
      {"abc.cn", ""},   // no service listed
      {"abc.ftp", ""},  // no URL the program can ask
      {"com", ""},      // a TLD alone is no name to ask about
  };
  for (const auto& row : rows) {
    EXPECT_EQ(directory.BaseFor(row.name).value_or(""), row.base) << row.name;
  }
  EXPECT_EQ(TopLevelOf("abc.com.CN"), ".cn");
}

TEST(RdapDirectory, TheBuiltInTableCoversTheListingsTlds) {
  const RdapDirectory builtIn = RdapDirectory::BuiltIn();
  EXPECT_EQ(builtIn.BaseFor("abc.com").value_or(""), "https://rdap.verisign.com/com/v1/");
  EXPECT_EQ(builtIn.BaseFor("abc.net").value_or(""), "https://rdap.verisign.com/net/v1/");
  EXPECT_FALSE(builtIn.BaseFor("abc.cn"));
}

class RdapSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.valid());
    SetWebSettings({.caFile = fake_.caFile()});
    settings_.RdapBootstrap = fake_.bootstrapUrl();
    settings_.Retries = 1;
    settings_.Timings.firstRetryWait = 10ms;
    settings_.Timings.retryAfterSecond = 10ms;
  }
  void TearDown() override { SetWebSettings({}); }

  FakeRdap fake_;
  Settings settings_;
  RunStop stop_;
};

// A .com name the fake answers as free (or as taken).
std::string NameThatIs(bool free, const char* label = "n") {
  for (int i = 0;; ++i) {
    const std::string name = label + std::to_string(i) + ".com";
    if (FakeRdap::IsFree(name) == free) return name;
  }
}

TEST_F(RdapSourceTest, EachReplyIsFreeTakenOrAFailureWithItsReason) {
  const std::string host = fake_.url("/").substr(8, fake_.url("/").size() - 9);
  const std::string free = NameThatIs(true);
  const std::string taken = NameThatIs(false);
  const std::string moved = NameThatIs(false, "moved");
  const struct {
    std::string name;  // as given
    std::function<void(FakeRdap&)> setUp;
    Kind kind;
    std::string reasonOrRegistrar;  // Failed: the reason; Taken: the registrar
    std::size_t requests;           // that reached the fake for the name
  } rows[] = {
      {free, nullptr, Kind::Free, "", 1},
      {taken, nullptr, Kind::Taken, FakeRdap::kRegistrar, 1},
      // RFC 9083's own example shape: lower-case ldhName, a registrar without a vCard, plain JSON.
      {"plain.com",
       [](FakeRdap& f) {
         f.SetReply("plain.com", 200,
                    R"({"objectClassName":"domain","ldhName":"plain.com","entities":[)"
                    R"({"objectClassName":"entity","handle":"XXXX","roles":["registrar"]}]})",
                    "Content-Type: application/json");
       },
       Kind::Taken, "XXXX", 1},
      {"other.com",
       [](FakeRdap& f) { f.SetReply("other.com", 200, FakeRdap::DomainObject("another.com")); },
       Kind::Failed, "unreadable RDAP reply", 1},
      {"entity.com",
       [](FakeRdap& f) {
         f.SetReply("entity.com", 200, R"({"objectClassName":"entity","handle":"X"})");
       },
       Kind::Failed, "unreadable RDAP reply", 1},
      {"html.com",
       [](FakeRdap& f) {
         f.SetReply("html.com", 200, "<html><body>Not available</body></html>",
                    "Content-Type: text/html");
       },
       Kind::Failed, "unreadable RDAP reply", 1},
      {"empty.com", [](FakeRdap& f) { f.SetReply("empty.com", 200, ""); }, Kind::Failed,
       "unreadable RDAP reply", 1},
      {"broken.com", [](FakeRdap& f) { f.SetReply("broken.com", 500, "{}"); }, Kind::Failed,
       "HTTP 500 from " + host, 2},
      {"teapot.com", [](FakeRdap& f) { f.SetReply("teapot.com", 403, "{}"); }, Kind::Failed,
       "HTTP 403 from " + host, 1},
      // Told to wait, then answered: the retry the settings allow.
      {"busy.com", [](FakeRdap& f) { f.SetStatus("busy.com", 429, "1", 1); }, Kind::Free, "", 2},
      {"busier.com", [](FakeRdap& f) { f.SetStatus("busier.com", 429, "1", 5); }, Kind::Failed,
       "HTTP 429 from " + host, 2},
      // A registry refers the question to another base: followed.
      {moved, [moved](FakeRdap& f) { f.SetReferral(moved); }, Kind::Taken, FakeRdap::kRegistrar,
       2},
      {"abc.cn", nullptr, Kind::Failed, "no RDAP service for .cn: set an availability host", 0},
      {"例子.中国", nullptr,
       FakeRdap::IsFree("xn--fsqu00a.xn--fiqs8s") ? Kind::Free : Kind::Taken,
       FakeRdap::kRegistrar, 1},
      {"ab--cd.com", nullptr, Kind::Failed,
       "not a domain name: string contains forbidden two hyphens pattern", 0},
  };
  RdapBootstrap bootstrap(settings_);
  RdapSource source(settings_, stop_, bootstrap);
  for (const auto& row : rows) {
    if (row.setUp) row.setUp(fake_);
    const RdapAnswer answer = source.Ask(row.name);
    const std::string ascii = ToAsciiName(row.name).name;
    EXPECT_EQ(answer.kind, row.kind) << row.name << ": " << RunFailures::Describe(answer.failure, answer.url);
    if (row.kind == Kind::Failed) {
      EXPECT_EQ(RunFailures::Describe(answer.failure, answer.url), row.reasonOrRegistrar)
          << row.name;
    }
    if (row.kind == Kind::Taken) {
      EXPECT_EQ(answer.registrar, row.reasonOrRegistrar) << row.name;
      if (row.reasonOrRegistrar == FakeRdap::kRegistrar) {
        EXPECT_EQ(answer.expires, FakeRdap::Expiry(ascii)) << row.name;
      }
    }
    if (!ascii.empty()) {
      EXPECT_EQ(fake_.requests(ascii), row.requests) << row.name;
    }
  }
  EXPECT_EQ(fake_.LastHeader(taken, "Accept"), "application/rdap+json");
  EXPECT_EQ(source.BootstrapNote(), fake_.bootstrapUrl());
}

TEST_F(RdapSourceTest, ARetryAfterHoldsOnlyTheServerThatSentIt) {
  FakeRdap other;
  ASSERT_TRUE(other.valid());
  fake_.SetBootstrap(Bootstrap(R"([["com"],[")" + fake_.url(FakeRdap::kBase) + R"("]],)" +
                               R"([["net"],[")" + other.url(FakeRdap::kBase) + R"("]])"));
  // A minute's wait at the first server: far longer than the other's answer takes.
  settings_.Timings.retryAfterSecond = 1000ms;
  fake_.SetStatus("held.com", 429, "60", 1);
  RdapBootstrap bootstrap(settings_);
  RdapSource source(settings_, stop_, bootstrap);
  auto held = std::async(std::launch::async, [&] { return source.Ask("held.com"); });
  while (fake_.requests("held.com") == 0) std::this_thread::sleep_for(5ms);

  const std::string elsewhere = "n1.net";
  const RdapAnswer answer = source.Ask(elsewhere);
  EXPECT_NE(answer.kind, Kind::Failed);
  EXPECT_EQ(other.requests(elsewhere), 1u);
  EXPECT_EQ(fake_.requests("held.com"), 1u);  // still waiting out its Retry-After

  // Cut off while it waited to be asked again: it keeps the 429 it got.
  stop_.Stop();
  EXPECT_EQ(held.get().kind, Kind::Failed);
}

// The cache and the fetch from "IANA" (the fake), as a fresh install and later runs meet them.
class RdapBootstrapTest : public RdapSourceTest {
 protected:
  void SetUp() override {
    RdapSourceTest::SetUp();
    settings_.RdapBootstrap.clear();
    settings_.RdapCacheFile = (fs::path(folder_.path()) / "cache" / "rdap-dns.json").string();
    settings_.RdapIanaUrl = fake_.bootstrapUrl();
  }
  std::string Cached() const {
    std::string body;
    ReadFileBytes(settings_.RdapCacheFile, body);
    return body;
  }
  void WriteCache(const std::string& body, std::chrono::hours age) {
    folder_.Write("cache/rdap-dns.json", body);
    fs::last_write_time(settings_.RdapCacheFile, fs::file_time_type::clock::now() - age);
  }

  TempFolder folder_;
};

TEST_F(RdapBootstrapTest, AFreshInstallUsesTheBuiltInTableWhileIanasFileIsFetchedAndCached) {
  RdapBootstrap bootstrap(settings_);
  const RdapBootstrapView first = bootstrap.Current();
  ASSERT_TRUE(first.directory);
  EXPECT_EQ(first.source, "built-in table");
  EXPECT_EQ(first.directory->BaseFor("a.com").value_or(""), "https://rdap.verisign.com/com/v1/");

  bootstrap.WaitForRefresh();
  const RdapBootstrapView later = bootstrap.Current();
  EXPECT_EQ(later.source, "IANA file cached in " + settings_.RdapCacheFile);
  EXPECT_EQ(later.directory->BaseFor("a.com").value_or(""), fake_.url(FakeRdap::kBase));
  EXPECT_EQ(Cached(), fake_.DefaultBootstrap());
  EXPECT_EQ(fake_.LastHeader("", "If-Modified-Since"), "");  // nothing to compare with yet
}

TEST_F(RdapBootstrapTest, AnUnreachableIanaLeavesTheBuiltInTable) {
  settings_.RdapIanaUrl = kNowhere;
  RdapBootstrap bootstrap(settings_);
  EXPECT_EQ(bootstrap.Current().source, "built-in table");
  bootstrap.WaitForRefresh();
  EXPECT_EQ(bootstrap.Current().source, "built-in table");
  EXPECT_FALSE(fs::exists(settings_.RdapCacheFile));
}

TEST_F(RdapBootstrapTest, AFreshCacheIsUsedWithoutAsking) {
  const std::string cached = Bootstrap(R"([["com"],["https://cached.example/"]])");
  WriteCache(cached, 24h);
  RdapBootstrap bootstrap(settings_);
  const RdapBootstrapView view = bootstrap.Current();
  EXPECT_EQ(view.source, "IANA file cached in " + settings_.RdapCacheFile);
  EXPECT_EQ(view.directory->BaseFor("a.com").value_or(""), "https://cached.example/");
  bootstrap.WaitForRefresh();
  EXPECT_EQ(fake_.bootstrapRequests(), 0u);
}

TEST_F(RdapBootstrapTest, AStaleCacheServesWhileAConditionalGetRenewsIt) {
  const std::string cached = Bootstrap(R"([["com"],["https://cached.example/"]])");
  const struct {
    int status;             // IANA's answer; 0 its file
    std::string afterward;  // the cache's contents after the refresh
  } rows[] = {{304, cached}, {0, fake_.DefaultBootstrap()}};
  for (const auto& row : rows) {
    WriteCache(cached, 8 * 24h);
    if (row.status != 0) fake_.SetBootstrapStatus(row.status, 1);
    RdapBootstrap bootstrap(settings_);
    EXPECT_EQ(bootstrap.Current().directory->BaseFor("a.com").value_or(""),
              "https://cached.example/");
    bootstrap.WaitForRefresh();
    EXPECT_NE(fake_.LastHeader("", "If-Modified-Since"), "") << row.status;
    EXPECT_EQ(Cached(), row.afterward) << row.status;
    // Renewed either way: the next run does not ask again.
    EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(settings_.RdapCacheFile),
              std::chrono::hours(1));
  }
}

TEST_F(RdapBootstrapTest, ACorruptCacheIsIgnoredAndReplaced) {
  for (const char* corrupt : {"{\"services\": [[[\"com\"", "<html>", "{\"services\":[]}"}) {
    WriteCache(corrupt, 1h);
    RdapBootstrap bootstrap(settings_);
    EXPECT_EQ(bootstrap.Current().source, "built-in table") << corrupt;
    bootstrap.WaitForRefresh();
    EXPECT_EQ(Cached(), fake_.DefaultBootstrap()) << corrupt;
  }
}

TEST_F(RdapBootstrapTest, AGivenBootstrapIsUsedAloneOrFailsClearly) {
  const std::string file = folder_.Write("mine.json", Bootstrap(R"([["com"],["https://mine/"]])"));
  const std::string notOne = folder_.Write("not.json", R"({"services":"none"})");
  fake_.SetBootstrapStatus(500, 1);
  const struct {
    std::string given;
    std::string base;   // for a.com
    std::string error;  // "" when usable
  } rows[] = {
      {file, "https://mine/", ""},
      {fake_.bootstrapUrl(), "", "RDAP bootstrap " + fake_.bootstrapUrl() + ": HTTP 500"},
      {fake_.bootstrapUrl(), fake_.url(FakeRdap::kBase), ""},
      {notOne, "", "RDAP bootstrap " + notOne + ": not an RDAP bootstrap"},
      {file + ".gone", "", "RDAP bootstrap " + file + ".gone: No such file or directory"},
  };
  for (const auto& row : rows) {
    settings_.RdapBootstrap = row.given;
    RdapBootstrap bootstrap(settings_);
    const RdapBootstrapView view = bootstrap.Current();
    EXPECT_EQ(view.error, row.error);
    EXPECT_EQ(view.directory ? view.directory->BaseFor("a.com").value_or("") : "", row.base);
    bootstrap.WaitForRefresh();
  }
  // Neither the cache nor IANA was touched.
  EXPECT_FALSE(fs::exists(settings_.RdapCacheFile));
  EXPECT_EQ(fake_.bootstrapRequests(), 2u);
}

}  // namespace
}  // namespace dh
