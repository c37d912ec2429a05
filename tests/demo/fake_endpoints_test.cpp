#include "demo/fake_endpoints.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "pipeline/listing_request.h"

namespace dh {
namespace {

std::unique_ptr<httplib::SSLClient> ClientFor(const FakeEndpoints& fakes) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", fakes.port());
  client->set_ca_cert_path(fakes.caFile());
  client->enable_server_certificate_verification(true);
  return client;
}

TEST(FakeListingTest, NamesAreDistinctAndNoneIsPartOfAnother) {
  FakeEndpoints fakes({.listingSize = 20000});
  std::set<std::string> all;
  std::size_t total = 0;
  for (int length = 1; length <= 6; ++length) {
    for (const std::string& name : fakes.ListingNames(length)) {
      EXPECT_EQ(name.find('.'), static_cast<std::size_t>(length)) << name;
      all.insert(name);
      ++total;
    }
  }
  ASSERT_EQ(all.size(), total);
  for (const std::string& name : all) {
    for (std::size_t from = 0; from < name.size(); ++from) {
      for (std::size_t size = 1; from + size <= name.size(); ++size) {
        if (size == name.size()) continue;
        ASSERT_EQ(all.count(name.substr(from, size)), 0u)
            << name.substr(from, size) << " in " << name;
      }
    }
  }
}

TEST(FakeListingTest, PagesFollowTheListingAndEndEmpty) {
  FakeEndpoints fakes({.listingSize = 250});
  auto client = ClientFor(fakes);
  const std::string target = "/ajax/yuming/guoqi.ashx?t=0.123&type=en";
  const auto names = fakes.ListingNames(3);
  ASSERT_EQ(names.size(), 250u);
  for (int page : {1, 3, 4}) {
    auto result = client->Post(target, ListingBody(page, "3"), "application/x-www-form-urlencoded");
    ASSERT_TRUE(result);
    std::string expected;
    for (std::size_t i = (page - 1) * 100u; i < names.size() && i < page * 100u; ++i)
      expected += "{\"Fulldomain\":\"" + names[i] + "\",\"Deldate\":\"2024-01-01\"}" +
                  (i + 1 < names.size() && i + 1 < page * 100u ? "," : "");
    EXPECT_NE(result->body.find("\"data\":[" + expected + "]"), std::string::npos) << page;
  }
  auto log = fakes.received(Endpoint::Listing);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, target);
  EXPECT_EQ(log[0].body, ListingBody(1, "3"));
}

TEST(FakeListingTest, LengthComesFromStrlen) {
  struct Case {
    const char* strlen;
    int length;
  } cases[] = {{"1,4", 4},
               {"1,2", 2},
               {"1,", FakeEndpoints::kDefaultLength},
               {"1,0", FakeEndpoints::kDefaultLength},
               {"1,x", FakeEndpoints::kDefaultLength},
               {"1,99", FakeEndpoints::kMaxLength}};
  for (const Case& c : cases)
    EXPECT_EQ(FakeEndpoints::ListingLength(c.strlen), c.length) << c.strlen;
}

TEST(FakeListingTest, KnobsShapeThePages) {
  FakeEndpoints fakes;
  fakes.RepeatPage(2);
  fakes.InjectName(5, 1, "tail.com");
  fakes.SetListingReply(7, "not json");
  EXPECT_EQ(fakes.ListingPage(3, 4), fakes.ListingPage(2, 4));
  EXPECT_EQ(fakes.ListingPage(5, 4).at(1), "tail.com");
  EXPECT_EQ(fakes.ListingPage(5, 4).size(), 101u);
  auto client = ClientFor(fakes);
  auto result = client->Post("/ajax/yuming/guoqi.ashx?t=1&type=en", ListingBody(7, "4"),
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "not json");
}

TEST(FakeAvailabilityTest, ReplyHoldsTheWordExactlyForAvailableNames) {
  FakeEndpoints fakes;
  auto client = ClientFor(fakes);
  std::vector<std::pair<std::string, std::string>> names = {
      {"available", "com"}, {"unavailable", "net"}, {"", ""}, {"x", "z"}};
  for (const std::string& name : fakes.ListingNames(4)) {
    if (names.size() >= 60) break;
    names.emplace_back(name.substr(0, 4), name.substr(5));
  }
  int hits = 0;
  for (const auto& [label, suffix] : names) {
    auto result =
        client->Get("/shop/domain-search.php?domain_names%5B%5D=" + label +
                    "&tlds%5B%5D=" + suffix + "&action=multiple-check-availability&idn_language=");
    ASSERT_TRUE(result);
    bool available = FakeEndpoints::IsAvailable(label, suffix);
    hits += available;
    EXPECT_EQ(result->body.find("available") != std::string::npos, available)
        << label << "." << suffix;
  }
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, static_cast<int>(names.size()));
}

// The filing job's own cut over these pages is the jobs' end-to-end test; here, that every name
// gets its page, an encoded one too, and that the pages come in every shape the cut must meet.
TEST(FakeFilingTest, EachNameGetsItsPageInEveryShape) {
  FakeEndpoints fakes;
  auto client = ClientFor(fakes);
  std::set<std::string> kinds;  // filed titles seen, by their shape
  int unfiled = 0;
  auto names = fakes.ListingNames(4);
  names.resize(120);
  names.push_back("");
  for (const std::string& name : names) {
    auto result = client->Get("/search/" + name);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, FakeEndpoints::FilingPage(name)) << name;
    const std::string expected = FakeEndpoints::ExpectedTitle(name);
    if (expected.empty()) {
      ++unfiled;
    } else {
      EXPECT_NE(result->body.find("title=\"" + expected + "\">"), std::string::npos) << name;
      kinds.insert(expected.find('|') != std::string::npos       ? "bar"
                   : expected.find("&amp;") != std::string::npos ? "entity"
                                                                 : "plain");
    }
  }
  EXPECT_EQ(kinds.size(), 3u);
  EXPECT_GT(unfiled, 0);
  auto encoded = client->Get("/search/%E4%B8%AD%E6%96%87.com");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->body, FakeEndpoints::FilingPage("中文.com"));
  ASSERT_EQ(fakes.received(Endpoint::Filing).back().target, "/search/%E4%B8%AD%E6%96%87.com");
}

TEST(FakeFaultTest, FaultsOverridesAndCounters) {
  auto fakes = std::make_unique<FakeEndpoints>();
  fakes->SetFault(Endpoint::Filing, "drop.com", Fault::Drop);
  fakes->SetFault(Endpoint::Filing, "empty.com", Fault::Empty);
  fakes->SetFault(Endpoint::Filing, "stall.com", Fault::Stall);
  fakes->SetFilingReply("mine.com", "custom");
  auto client = ClientFor(*fakes);
  EXPECT_FALSE(client->Get("/search/drop.com"));
  auto empty = client->Get("/search/empty.com");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "");
  auto mine = client->Get("/search/mine.com");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->body, "custom");

  const int port = fakes->port();
  const std::string ca = fakes->caFile();
  std::vector<std::future<bool>> stalled;
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(std::async(std::launch::async, [port, ca] {
      httplib::SSLClient c("127.0.0.1", port);
      c.set_ca_cert_path(ca);
      c.set_read_timeout(std::chrono::seconds(120));
      return static_cast<bool>(c.Get("/search/stall.com"));
    }));
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fakes->inFlight() < 5 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(fakes->inFlight(), 5u);
  EXPECT_EQ(fakes->maxInFlight(), 5u);
  EXPECT_EQ(fakes->requests(Endpoint::Filing), 8u);
  EXPECT_EQ(fakes->requests(Endpoint::Availability), 0u);
  fakes.reset();  // ends the stalls
  for (auto& s : stalled) s.get();
}

}  // namespace
}  // namespace dh
