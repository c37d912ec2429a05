// Where the jobs put their lines: each on a line of its own whatever the user typed, and the
// filing check's look-ups, one per route in flight, shown in the order of the names.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "support/proxy_processes.h"
#include "util/charset.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

using std::chrono::milliseconds;

bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::string Box(const std::vector<std::string>& names) {
  std::string box;
  for (const std::string& name : names) box += name + "\r\n";
  return box;
}

class JobLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakes_.valid());
    SetWebSettings({.caFile = fakes_.caFile()});
  }
  void TearDown() override {
    fakes_.Hold(Endpoint::Listing, false);
    fakes_.Hold(Endpoint::Availability, false);
    fakes_.Hold(Endpoint::Filing, false);
    toolkit_.WaitForWorkers();
    SetWebSettings({});
  }

  // The first `count` listing names that the filing fake files, with their lines as 编辑框4
  // shows them.
  std::vector<std::string> FiledNames(std::size_t count) const {
    std::vector<std::string> names;
    for (const std::string& name : fakes_.ListingNames(4)) {
      if (!FakeEndpoints::ExpectedTitle(name).empty()) names.push_back(name);
      if (names.size() == count) break;
    }
    return names;
  }
  static std::string FiledBox(const std::vector<std::string>& names) {
    std::string box;
    for (const std::string& name : names)
      box += name + "|" + Utf8ToAnsi(FakeEndpoints::ExpectedTitle(name)) + "\r\n";
    return box;
  }

  FakeEndpoints fakes_{FakeEndpointsOptions{.listingSize = 1000}};
  MemoryToolkit toolkit_;
  SharedState state_;
  JobContext context_{toolkit_, state_, {fakes_.host(), fakes_.host(), fakes_.host()}};
};

// Text typed into a list without a final line break, before or during a run, gets one before the
// job's next line, in each of the three lists.
TEST_F(JobLines, AJobsLineStartsALineOfItsOwn) {
  const std::vector<std::string> filed = FiledNames(2);
  std::string free;
  for (const std::string& name : fakes_.ListingNames(4)) {
    if (FakeEndpoints::IsAvailable(TextBefore(name, "."), TextAfterLast(name, "."))) {
      free = name;
      break;
    }
  }
  struct Row {
    const char* what;
    Endpoint endpoint;
    Control box;
    std::function<void()> start;
    std::string typed;
    std::string after;  // what the job adds after the typed text and its line break
  };
  const std::vector<std::string> listing = fakes_.ListingNames(4);
  const Row rows[] = {
      {"collect", Endpoint::Listing, Control::Edit1,
       [&] {
         toolkit_.WriteText(Control::Edit2, "3");
         StartCollector(context_);
       },
       "typed.com", Box({listing[0], listing[1], listing[2]})},
      {"availability", Endpoint::Availability, Control::Edit3,
       [&] {
         toolkit_.WriteText(Control::Edit1, free + "\r\n");
         StartAvailabilityCheck(context_);
       },
       "typed.com", free + "\r\n"},
      {"filing", Endpoint::Filing, Control::Edit4,
       [&] {
         toolkit_.WriteText(Control::Edit3, Box(filed));
         StartFilingCheck(context_);
       },
       "typed.com|title", FiledBox(filed)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fakes_.ResetCounters();
    toolkit_.WriteText(row.box, "");
    // Typed while the run waits for its first reply: the run has emptied its box by then.
    fakes_.Hold(row.endpoint, true);
    row.start();
    ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(row.endpoint) >= 1; }));
    toolkit_.WriteText(row.box, row.typed);
    fakes_.Hold(row.endpoint, false);
    toolkit_.WaitForWorkers();
    EXPECT_EQ(toolkit_.ReadText(row.box), row.typed + "\r\n" + row.after);
  }
}

// With three routes up to three look-ups are in flight at once, so a slow one holds up no other
// look-up; it holds back the later names' lines, so 编辑框4 keeps the names' order.
TEST_F(JobLines, FilingKeepsOneLookUpPerRouteInFlightAndTheNamesOrder) {
  Tinyproxy tinyproxy;
  ASSERT_TRUE(tinyproxy.running());
  const std::vector<std::string> names = FiledNames(6);
  for (int routes : {1, 3}) {
    SCOPED_TRACE(routes);
    Settings settings = context_.settings;
    settings.Proxies.assign(static_cast<std::size_t>(routes),
                            ProxyRoute{.url = "http://" + tinyproxy.address()});
    JobContext context{toolkit_, state_, settings};
    fakes_.ResetCounters();
    toolkit_.WriteText(Control::Edit4, "");
    toolkit_.WriteText(Control::Edit3, Box(names));
    fakes_.HoldKey(Endpoint::Filing, names[0]);
    StartFilingCheck(context);
    ASSERT_TRUE(WaitUntil([&] { return fakes_.requests(Endpoint::Filing) >= 1; }));
    std::this_thread::sleep_for(milliseconds(300));
    // One route waits for the held name; with more, the others go on past it.
    EXPECT_EQ(fakes_.requests(Endpoint::Filing), routes == 1 ? 1u : names.size());
    // Later look-ups may have ended, but nothing shows before the first name's line.
    EXPECT_EQ(toolkit_.ReadText(Control::Edit4), "");
    fakes_.ReleaseKey(Endpoint::Filing, names[0]);
    toolkit_.WaitForWorkers();
    EXPECT_EQ(toolkit_.ReadText(Control::Edit4), FiledBox(names));
    EXPECT_LE(fakes_.maxInFlight(), static_cast<std::size_t>(routes));
  }
}

}  // namespace
}  // namespace dh
