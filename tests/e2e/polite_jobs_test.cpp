// What a run does about failures and busy sites: failures counted per run and shown in the
// captions, a check without its host, retries, the run-wide pause a Retry-After asks for, and
// pacing. The in-memory toolkit stands in for the window, the fakes for the sites.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "pipeline/captions.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

using namespace std::chrono_literals;

// Every second of a back-off or a Retry-After lasts this many milliseconds here.
constexpr int kSecondMs = 20;

Settings ShortWaits(Settings settings) {
  settings.Timings.firstRetryWait = settings.Timings.retryAfterSecond =
      std::chrono::milliseconds(kSecondMs);
  return settings;
}

std::string Box(const std::vector<std::string>& names) {
  std::string box;
  for (const std::string& name : names) box += name + "\r\n";
  return box;
}

std::vector<std::string> Lines(const std::string& box) {
  return SplitText(box, "\r\n");
}

std::string LastPanelText(MemoryToolkit& toolkit) {
  std::string text;
  for (const DrawOp& op : toolkit.PanelDrawing()) {
    if (op.kind == DrawOp::Kind::Text) text = op.text;
  }
  return text;
}

long long Failed(const std::atomic<JobRunPtr>& latest) {
  const JobRunPtr run = latest.load();
  return run ? run->failures.Total() : -1;
}

// Waits for `done` without a time assertion: the bound only turns a hang into a failure.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class PoliteJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakes_.valid());
    SetWebSettings({.caFile = fakes_.caFile()});
  }
  void TearDown() override {
    toolkit_.WaitForWorkers();
    SetWebSettings({});
  }

  Settings Hosts() const {
    Settings settings;
    settings.ExpiredListHost = settings.AvailabilityCheckHost = settings.FilingSearchHost =
        fakes_.host();
    return ShortWaits(settings);
  }

  FakeEndpoints fakes_{FakeEndpointsOptions{.listingSize = 1000}};
  MemoryToolkit toolkit_;
  SharedState state_;
};

// --- A check without its host ---

TEST_F(PoliteJobs, ACheckWithoutItsHostSaysSoOnThePanelAndTouchesNothing) {
  struct Row {
    const char* what;
    void (*start)(JobContext&);
    const char* news;
    Control button;
  };
  const std::vector<Row> rows = {
      {"availability", StartAvailabilityCheck, captions::kNoAvailabilityHost, Control::Button2},
      {"filing", StartFilingCheck, captions::kNoFilingHost, Control::Button3},
  };
  for (const Row& row : rows) {
    MemoryToolkit toolkit;
    SharedState state;
    Settings settings = Hosts();
    settings.AvailabilityCheckHost.clear();
    settings.FilingSearchHost.clear();
    // Unset, a check without the reseller's host would ask RDAP.
    settings.AvailabilityFrom = AvailabilitySource::Reseller;
    JobContext context{toolkit, state, settings};
    for (Control box : {Control::Edit1, Control::Edit3, Control::Edit4})
      toolkit.WriteText(box, "a.com\r\nb.com\r\n");
    state.UnregisteredCount.store(7);

    row.start(context);
    toolkit.WaitForWorkers();

    const std::vector<DrawOp> drawing = toolkit.PanelDrawing();
    ASSERT_FALSE(drawing.empty()) << row.what;
    EXPECT_EQ(drawing.back().kind, DrawOp::Kind::Text) << row.what;
    EXPECT_EQ(drawing.back().text, row.news) << row.what;
    EXPECT_LE(drawing.back().x1, 8) << row.what << ": written from the left edge";
    for (Control box : {Control::Edit1, Control::Edit3, Control::Edit4})
      EXPECT_EQ(toolkit.ReadText(box), "a.com\r\nb.com\r\n") << row.what;
    EXPECT_EQ(toolkit.ReadText(Control::Group2),
              "\xCE\xB4\xD7\xA2\xB2\xE1"
              "0\xB8\xF6");
    EXPECT_EQ(state.UnregisteredCount.load(), 7) << row.what;
    EXPECT_FALSE(toolkit.IsDisabled(row.button)) << row.what;
  }
  EXPECT_EQ(fakes_.requests(Endpoint::Availability) + fakes_.requests(Endpoint::Filing), 0u);
}

TEST_F(PoliteJobs, EachButtonShowsTheAddressItsJobAsks) {
  Settings settings = Hosts();
  ShowJobAddresses(toolkit_, settings, "/home/u/.config/domain-hunter/domain-hunter.ini");
  EXPECT_EQ(toolkit_.ToolTip(Control::Button1),
            "https://" + fakes_.host() + "/ajax/yuming/guoqi.ashx");
  EXPECT_EQ(toolkit_.ToolTip(Control::Button2),
            "https://" + fakes_.host() + "/shop/domain-search.php");
  EXPECT_EQ(toolkit_.ToolTip(Control::Button3), "https://" + fakes_.host() + "/search/");

  settings.FilingSearchHost.clear();
  ShowJobAddresses(toolkit_, settings, "/home/u/.config/domain-hunter/domain-hunter.ini");
  const std::string hint = toolkit_.ToolTip(Control::Button3);
  EXPECT_EQ(hint.rfind(captions::kNoFilingHost, 0), 0u) << hint;
  EXPECT_NE(hint.find("/home/u/.config/domain-hunter/domain-hunter.ini"), std::string::npos);
  EXPECT_NE(hint.find("filing-host"), std::string::npos);
}

// --- Failures in the captions ---

TEST_F(PoliteJobs, ARunWithFailuresShowsTheirCountInItsCaptionAndTheReasonsInItsTooltip) {
  JobContext context{toolkit_, state_, Hosts()};
  // Availability: the 503 page holds the word, the 429 page the whole answer.
  fakes_.SetAvailabilityReply("a.com", "Service Temporarily Unavailable");
  fakes_.SetStatus(Endpoint::Availability, "a.com", 503);
  fakes_.SetAvailabilityReply("b.com", "{\"status\":\"available\"}");
  fakes_.SetStatus(Endpoint::Availability, "b.com", 429);
  fakes_.SetAvailabilityReply("c.com", "{\"status\":\"available\"}");
  toolkit_.WriteText(Control::Edit1, Box({"a.com", "b.com", "c.com"}));
  CheckAvailability(context);
  toolkit_.WaitForWorkers();
  EXPECT_EQ(toolkit_.ReadText(Control::Edit3), "c.com\r\n");
  EXPECT_EQ(toolkit_.ReadText(Control::Group2),
            captions::CountCaption(captions::kUnregistered, 1, 2));
  EXPECT_EQ(captions::CountCaption(captions::kUnregistered, 1, 2),
            "\xCE\xB4\xD7\xA2\xB2\xE1"
            "1\xB8\xF6 \xCA\xA7\xB0\xDC"
            "2");  // 未注册1个 失败2
  const std::string reasons = toolkit_.ToolTip(Control::Group2);
  EXPECT_NE(reasons.find("HTTP 503 1 \xB8\xF6 (" + fakes_.host() + ")"), std::string::npos)
      << reasons;
  EXPECT_NE(reasons.find("HTTP 429 1 \xB8\xF6 (" + fakes_.host() + ")"), std::string::npos)
      << reasons;

  // Filing: a refused page with a record on it is no record.
  fakes_.SetStatus(Endpoint::Filing, "f.com", 403);
  fakes_.SetFilingReply("f.com", fakes_.FilingPage("f.com"));
  fakes_.SetFault(Endpoint::Filing, "g.com", Fault::Drop);
  toolkit_.WriteText(Control::Edit3, Box({"f.com", "g.com"}));
  CheckFiling(context);
  EXPECT_EQ(toolkit_.ReadText(Control::Edit4), "");
  EXPECT_EQ(toolkit_.ReadText(Control::Group3), captions::CountCaption(captions::kFiled, 0, 2));
  EXPECT_EQ(Failed(context.filingRun), 2);

  // Collector: an error page is a page without names; the run goes on to the next.
  fakes_.SetStatus(Endpoint::Listing, "1", 500);
  toolkit_.WriteText(Control::Edit2, "150");
  CollectExpiredDomains(context);
  std::vector<std::string> expected = fakes_.ListingNames(4);
  expected = {expected.begin() + 100, expected.begin() + 250};
  EXPECT_EQ(Lines(toolkit_.ReadText(Control::Edit1)), expected);
  EXPECT_EQ(toolkit_.ReadText(Control::Group1),
            captions::CountCaption(captions::kCollected, 150, 1));
  EXPECT_EQ(toolkit_.ToolTip(Control::Group1), "HTTP 500 1 \xB8\xF6 (" + fakes_.host() + ")");
}

TEST_F(PoliteJobs, ACleanRunLooksAsItAlwaysDid) {
  JobContext context{toolkit_, state_, Hosts()};
  std::vector<std::string> names = fakes_.ListingNames(4);
  names.resize(30);
  toolkit_.WriteText(Control::Edit1, Box(names));
  CheckAvailability(context);
  toolkit_.WaitForWorkers();
  const long long hits = static_cast<long long>(Lines(toolkit_.ReadText(Control::Edit3)).size());
  ASSERT_GT(hits, 0);
  EXPECT_EQ(toolkit_.ReadText(Control::Group2),
            captions::CountCaption(captions::kUnregistered, hits));
  EXPECT_EQ(toolkit_.ToolTip(Control::Group2), "");
  EXPECT_EQ(LastPanelText(toolkit_), "30 / 30  100%");
  EXPECT_EQ(Failed(context.availabilityRun), 0);
}

TEST_F(PoliteJobs, TheFailureCountIsExactOnceTheLastWorkerHasEndedBesideAnotherJob) {
  JobContext context{toolkit_, state_, Hosts()};
  std::vector<std::string> names;
  for (int i = 0; i < 48; ++i) {
    names.push_back("n" + std::to_string(i) + ".com");
    fakes_.SetAvailabilityReply("n" + std::to_string(i) + ".com", "available");
    if (i % 4 == 0) fakes_.SetStatus(Endpoint::Availability, names.back(), 503);
  }
  fakes_.SetLatency(Endpoint::Availability, 30ms);
  toolkit_.WriteText(Control::Edit1, Box(names));
  toolkit_.WriteText(Control::Edit3, Box({"x.com", "y.com"}));
  // The filing run paints the bar while the workers still end.
  StartAvailabilityCheck(context);
  StartFilingCheck(context);
  toolkit_.WaitForWorkers();
  EXPECT_EQ(toolkit_.ReadText(Control::Group2),
            captions::CountCaption(captions::kUnregistered, 36, 12));
  EXPECT_EQ(toolkit_.ToolTip(Control::Group2), "HTTP 503 12 \xB8\xF6 (" + fakes_.host() + ")");
}

// --- Retries ---

TEST_F(PoliteJobs, RetriesSendOneRequestMoreThanTheirNumberAndCountTheNameOnceByItsLastOutcome) {
  struct Row {
    const char* what;
    int retries;
    int status;  // 0: a dropped connection
    int times;   // how many replies get it; -1 all
    std::size_t requests;
    bool listed;
  };
  const std::vector<Row> rows = {
      {"503 without retries", 0, 503, -1, 1, false},
      {"503 three times over", 3, 503, -1, 4, false},
      {"429 twice, then an answer", 2, 429, 2, 3, true},
      {"429 once more than retried", 1, 429, 2, 2, false},
      {"408 once", 1, 408, 1, 2, true},
      {"500 twice", 2, 500, 2, 3, true},
      {"502 once", 1, 502, 1, 2, true},
      {"504 once", 1, 504, 1, 2, true},
      {"403 is not retried", 3, 403, -1, 1, false},
      {"501 is not retried", 3, 501, -1, 1, false},
      {"no reply, twice retried", 2, 0, -1, 3, false},
  };
  for (const Row& row : rows) {
    FakeEndpoints fakes;
    SetWebSettings({.caFile = fakes.caFile()});
    fakes.SetAvailabilityReply("r.com", "available");
    if (row.status == 0)
      fakes.SetFault(Endpoint::Availability, "r.com", Fault::Drop);
    else
      fakes.SetStatus(Endpoint::Availability, "r.com", row.status, "", row.times);
    MemoryToolkit toolkit;
    SharedState state;
    Settings settings = ShortWaits({});
    settings.AvailabilityCheckHost = fakes.host();
    settings.Retries = row.retries;
    JobContext context{toolkit, state, settings};
    int notices = 0;
    context.onRetry = [&](const RetryNotice& notice) {
      ++notices;
      EXPECT_FALSE(notice.wholeRun);
      EXPECT_EQ(notice.wait, std::chrono::milliseconds(kSecondMs << (notice.retry - 1)));
    };
    toolkit.WriteText(Control::Edit1, "r.com\r\n");
    CheckAvailability(context);
    toolkit.WaitForWorkers();
    EXPECT_EQ(fakes.requests(Endpoint::Availability), row.requests) << row.what;
    EXPECT_EQ(notices, static_cast<int>(row.requests) - 1) << row.what;
    EXPECT_EQ(toolkit.ReadText(Control::Edit3), row.listed ? "r.com\r\n" : "") << row.what;
    EXPECT_EQ(Failed(context.availabilityRun), row.listed ? 0 : 1) << row.what;
  }
}

TEST_F(PoliteJobs, ARetryAfterPausesEveryWorkerOfTheRun) {
  // Fifteen workers wait on the fake while the sixteenth is told to come back in a "second";
  // only once the run has closed its gate are the fifteen answered, and every request that
  // follows, the sixteen next workers' and the retry, must come after the pause. The pause is
  // long beside the moment the fifteen take to end, so without the gate the next workers' requests
  // would land inside it.
  constexpr auto kPause = 1500ms;
  Settings settings = Hosts();
  settings.Timings.retryAfterSecond = kPause;
  settings.Retries = 1;
  JobContext context{toolkit_, state_, settings};
  std::vector<std::string> names;
  for (int i = 0; i < 15; ++i) names.push_back("held" + std::to_string(i) + ".com");
  names.push_back("told.com");
  for (int i = 0; i < 16; ++i) names.push_back("later" + std::to_string(i) + ".com");
  for (const std::string& name : names) {
    fakes_.SetAvailabilityReply(name, "available");
    if (name != "told.com" && !name.starts_with("later"))
      fakes_.HoldKey(Endpoint::Availability, name);
  }
  fakes_.HoldKey(Endpoint::Availability, "told.com");
  fakes_.SetStatus(Endpoint::Availability, "told.com", 429, "1", 1);

  std::mutex mutex;
  std::condition_variable told;
  std::optional<RetryNotice> notice;
  std::chrono::steady_clock::time_point toldAt;
  context.onRetry = [&](const RetryNotice& n) {
    std::lock_guard lock(mutex);
    notice = n;
    toldAt = std::chrono::steady_clock::now();
    told.notify_all();
  };
  toolkit_.WriteText(Control::Edit1, Box(names));
  StartAvailabilityCheck(context);
  ASSERT_TRUE(Eventually([&] { return fakes_.inFlight() == 16; }));
  fakes_.ReleaseKey(Endpoint::Availability, "told.com");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, 60s, [&] { return notice.has_value(); }));
  }
  for (int i = 0; i < 15; ++i) fakes_.ReleaseKey(Endpoint::Availability, names[i]);
  toolkit_.WaitForWorkers();

  EXPECT_TRUE(notice->wholeRun);
  EXPECT_EQ(notice->wait, kPause);
  const std::vector<ReceivedRequest> requests = fakes_.received(Endpoint::Availability);
  ASSERT_EQ(requests.size(), 33u);  // 32 names, one of them twice
  for (const ReceivedRequest& request : requests) {
    EXPECT_FALSE(request.arrived >= toldAt && request.arrived < notice->resume)
        << request.target << " reached the site during the pause";
  }
  int afterThePause = 0;
  int toldSeen = 0;
  for (const ReceivedRequest& request : requests) {
    bool follows = request.target.find("domain_names%5B%5D=later") != std::string::npos;
    if (request.target.find("domain_names%5B%5D=told&") != std::string::npos)
      follows = ++toldSeen == 2;  // the retry; the first was told to wait
    if (!follows) continue;
    ++afterThePause;
    // Measured at the server: a lower bound, whatever the machine's load.
    EXPECT_GE(request.arrived, notice->resume) << request.target;
  }
  EXPECT_EQ(afterThePause, 17);
  EXPECT_EQ(Lines(toolkit_.ReadText(Control::Edit3)).size(), 32u);  // the retry was a success
  EXPECT_EQ(Failed(context.availabilityRun), 0);
}

TEST_F(PoliteJobs, ARetryAfterOnTheLastTryStillPausesTheRunWhenRetriesAreOn) {
  constexpr auto kPause = 600ms;
  Settings settings = Hosts();
  settings.Timings.retryAfterSecond = kPause;
  settings.Retries = 1;
  settings.AvailabilityWorkers = 1;
  JobContext context{toolkit_, state_, settings};
  fakes_.SetStatus(Endpoint::Availability, "last.com", 429, "1", 2);
  toolkit_.WriteText(Control::Edit1, Box({"last.com", "next.com"}));
  CheckAvailability(context);
  toolkit_.WaitForWorkers();
  const std::vector<ReceivedRequest> requests = fakes_.received(Endpoint::Availability);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].target.find("=next&"), std::string::npos) << requests[2].target;
  // Measured at the server: the gate opened a pause after the refusal left it.
  EXPECT_GE(requests[2].arrived - requests[1].arrived, kPause);
  EXPECT_EQ(Failed(context.availabilityRun), 1);
}

// --- Pacing ---

TEST_F(PoliteJobs, RetriesKeepTheFilingPace) {
  constexpr auto kDelay = 300ms;
  Settings settings = Hosts();
  settings.FilingDelayMs = static_cast<int>(kDelay.count());
  settings.Retries = 2;
  JobContext context{toolkit_, state_, settings};
  fakes_.SetStatus(Endpoint::Filing, "r.com", 503, "0", 1);  // "come back at once"
  fakes_.SetStatus(Endpoint::Filing, "s.com", 503, "", 1);   // back off one short "second"
  std::vector<std::chrono::milliseconds> waits;
  context.onRetry = [&](const RetryNotice& notice) { waits.push_back(notice.wait); };
  toolkit_.WriteText(Control::Edit3, Box({"r.com", "s.com", "t.com"}));
  CheckFiling(context);
  const std::vector<ReceivedRequest> requests = fakes_.received(Endpoint::Filing);
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // Measured at the server: a lower bound, whatever the machine's load.
    EXPECT_GE(requests[i].arrived - requests[i - 1].arrived, kDelay) << requests[i].target;
  }
  // What the retry lines say is the wait the pace makes, not the shorter one asked for.
  ASSERT_EQ(waits.size(), 2u);
  for (const auto wait : waits) EXPECT_GT(wait, kDelay / 2);
  EXPECT_EQ(Failed(context.filingRun), 0);
}

TEST_F(PoliteJobs, FilingLookupsComeAtLeastTheDelayApart) {
  Settings settings = Hosts();
  settings.FilingDelayMs = 60;
  JobContext context{toolkit_, state_, settings};
  toolkit_.WriteText(Control::Edit3, Box({"a.com", "b.com", "c.com", "d.com", "e.com"}));
  CheckFiling(context);
  const std::vector<ReceivedRequest> requests = fakes_.received(Endpoint::Filing);
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // Measured at the server: a lower bound, whatever the machine's load.
    EXPECT_GE(requests[i].arrived - requests[i - 1].arrived, 60ms) << i;
  }
}

TEST_F(PoliteJobs, AvailabilityWorkersCapTheRequestsInFlight) {
  Settings settings = Hosts();
  settings.AvailabilityWorkers = 4;
  JobContext context{toolkit_, state_, settings};
  const std::vector<std::string> all = fakes_.ListingNames(4);
  fakes_.SetLatency(Endpoint::Availability, 40ms);
  toolkit_.WriteText(Control::Edit1, Box({all.begin(), all.begin() + 24}));
  CheckAvailability(context);
  toolkit_.WaitForWorkers();
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 24u);
  EXPECT_LE(fakes_.maxInFlight(), 4u);
}

}  // namespace
}  // namespace dh
