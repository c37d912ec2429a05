// Routes: which one a request takes, the pace of each, and the ones set aside. The table alone
// first, on a clock the test moves; then jobs through real proxies on loopback, each leaving
// from its own 127.0.0.N, so the fake sees which route every request came by.

#include "pipeline/route_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "pipeline/captions.h"
#include "pipeline/jobs.h"
#include "pipeline/name_source.h"
#include "pipeline/polite_request.h"
#include "shell/memory_toolkit.h"
#include "support/proxy_processes.h"
#include "web/web_request.h"

namespace dh {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Clock = RouteTable::Clock;
using Kind = RouteTable::Choice::Kind;

const Clock::time_point kT0 = Clock::time_point() + 1000h;

std::vector<ProxyRoute> Proxies(int count) {
  std::vector<ProxyRoute> proxies;
  for (int i = 0; i < count; ++i) {
    proxies.push_back({.url = "http://proxy" + std::to_string(i) + ".lan:3128"});
  }
  return proxies;
}

JobTimings Rests(milliseconds first, milliseconds longest) {
  JobTimings timings;
  timings.firstRouteRest = first;
  timings.longestRouteRest = longest;
  return timings;
}

// Takes whatever the table offers at `now` and ends it at once, well; the route taken.
std::size_t TakeAndEnd(RouteTable& table, Clock::time_point now) {
  const RouteTable::Choice choice = table.Choose({}, now);
  EXPECT_EQ(choice.kind, Kind::Take);
  table.Done(choice.route, now, {});
  return choice.route;
}

TEST(RouteTable, RoutesThatMaySendAlikeAreTakenInTurn) {
  RouteTable table(Proxies(3), {}, {});
  std::vector<std::size_t> taken;
  for (int i = 0; i < 7; ++i) taken.push_back(TakeAndEnd(table, kT0));
  EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2, 0}));

  RouteTable direct({}, {}, {});
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct.label(0), "direct");
  EXPECT_EQ(direct.proxy(0).url, "");
}

TEST(RouteTable, TheRouteThatMaySendSoonestIsTakenAndEachKeepsItsOwnPace) {
  // A least gap after each request's end, one in flight per route: a filing job's pace.
  RouteTable filing(Proxies(2), {.leastGap = 1000ms, .oneAtATime = true}, {});
  RouteTable::Choice first = filing.Choose({}, kT0);
  RouteTable::Choice second = filing.Choose({}, kT0);
  ASSERT_EQ(first.kind, Kind::Take);
  ASSERT_EQ(second.kind, Kind::Take);
  EXPECT_NE(first.route, second.route);
  // Both busy: nothing is due; only a request's end may change that.
  RouteTable::Choice busy = filing.Choose({}, kT0);
  EXPECT_EQ(busy.kind, Kind::Wait);
  EXPECT_EQ(busy.until, Clock::time_point::max());
  const std::uint64_t before = filing.version();
  filing.Done(second.route, kT0 + 300ms, {});
  EXPECT_NE(filing.version(), before);
  filing.Done(first.route, kT0 + 500ms, {});
  // The one that ended first may send first, and not before its gap is over.
  RouteTable::Choice next = filing.Choose({}, kT0 + 600ms);
  EXPECT_EQ(next.kind, Kind::Wait);
  EXPECT_EQ(next.route, second.route);
  EXPECT_EQ(next.until, kT0 + 1300ms);
  next = filing.Choose({}, kT0 + 1300ms);
  EXPECT_EQ(next.kind, Kind::Take);
  EXPECT_EQ(next.route, second.route);

  // A rate: starts 1/N s apart on each route, however many are in flight.
  RouteTable availability(Proxies(2), {.perSecond = 5}, {});
  EXPECT_EQ(TakeAndEnd(availability, kT0), 0u);
  EXPECT_EQ(TakeAndEnd(availability, kT0), 1u);
  RouteTable::Choice paced = availability.Choose({}, kT0 + 100ms);
  EXPECT_EQ(paced.kind, Kind::Wait);
  EXPECT_EQ(paced.until, kT0 + 200ms);
  EXPECT_EQ(availability.SoonestSlot(kT0 + 100ms), kT0 + 200ms);
  EXPECT_EQ(availability.Choose({}, kT0 + 200ms).kind, Kind::Take);
}

TEST(RouteTable, ARouteRestsDoublingWhileItKeepsFailingAndAsLongAsItWasAsked) {
  RouteTable table(Proxies(2), {}, Rests(30s, 100s));
  // Each rest begins once its route may send again, by a request sent after the last began.
  Clock::time_point now = kT0;
  std::vector<milliseconds> rests;
  for (int i = 0; i < 4; ++i) {
    const std::optional<milliseconds> rest = table.Rest(0, now, std::nullopt, now);
    ASSERT_TRUE(rest);
    rests.push_back(*rest);
    // Requests that were already on their way when it began bring no rest of their own.
    EXPECT_FALSE(table.Rest(0, now - 1ms, std::nullopt, now + *rest + 1ms));
    now += *rest;
  }
  EXPECT_EQ(rests, (std::vector<milliseconds>{30s, 60s, 100s, 100s}));
  // While it rests, its turn goes to the other.
  EXPECT_EQ(TakeAndEnd(table, now - 1ms), 1u);
  EXPECT_EQ(TakeAndEnd(table, now - 1ms), 1u);
  // A request it carries well ends the run of rests.
  const RouteTable::Choice back = table.Choose({false, true}, now);
  ASSERT_EQ(back.kind, Kind::Take);
  table.Done(back.route, now, {});
  EXPECT_EQ(table.Rest(0, now, std::nullopt, now), milliseconds(30s));
  // A Retry-After is honoured as it was given, and only lengthens a rest under way.
  now += 30s;
  EXPECT_EQ(table.Rest(0, now, 5s, now), milliseconds(5s));
  EXPECT_FALSE(table.Rest(0, now, 20s, now + 1s));
  EXPECT_EQ(table.Choose({false, true}, now + 2s).until, now + 21s);

  const std::vector<RouteReport> reports = table.Reports();
  EXPECT_EQ(reports[0].rests, 6);
  EXPECT_EQ(reports[1].requests, 2);
}

TEST(RouteTable, EveryRouteRestingIsToldOnceAndRoutesSetAsideOrSkippedAreNotTaken) {
  RouteTable table(Proxies(3), {}, Rests(30s, 600s));
  EXPECT_TRUE(table.Drop(2));
  EXPECT_FALSE(table.Drop(2));
  table.Rest(0, kT0, 10s, kT0);
  table.Rest(1, kT0, 20s, kT0);
  RouteTable::Choice waiting = table.Choose({}, kT0);
  EXPECT_EQ(waiting.kind, Kind::Wait);
  EXPECT_TRUE(waiting.newlyAllResting);
  EXPECT_EQ(waiting.firstBack, 0u);
  EXPECT_EQ(waiting.backAt, kT0 + 10s);
  EXPECT_EQ(waiting.until, kT0 + 10s);
  EXPECT_FALSE(table.Choose({}, kT0 + 1s).newlyAllResting);
  // Route 0 is back for a moment and is turned away again: the same stretch, no news.
  RouteTable::Choice back = table.Choose({}, kT0 + 10s);
  ASSERT_EQ(back.kind, Kind::Take);
  table.Rest(0, kT0 + 10s, 5s, kT0 + 10s);
  table.Done(0, kT0 + 10s, {.refused = true, .fault = RouteFault::Rest});
  EXPECT_FALSE(table.Choose({}, kT0 + 10s).newlyAllResting);
  // Back, it carries a request well, and rests again: that is news again.
  EXPECT_EQ(TakeAndEnd(table, kT0 + 15s), 0u);
  table.Rest(0, kT0 + 15s, 5s, kT0 + 15s);
  EXPECT_TRUE(table.Choose({}, kT0 + 16s).newlyAllResting);

  // A name that has tried route 0 waits for route 1 however soon route 0 is back.
  const RouteTable::Choice skipping = table.Choose({true, false, false}, kT0 + 16s);
  EXPECT_EQ(skipping.kind, Kind::Wait);
  EXPECT_EQ(skipping.until, kT0 + 20s);
  EXPECT_EQ(table.Choose({true, true, false}, kT0 + 30s).kind, Kind::None);
  EXPECT_TRUE(table.AnyLeft({true, false, false}));
  EXPECT_FALSE(table.AnyLeft({true, true, false}));
  table.Drop(0);
  table.Drop(1);
  EXPECT_EQ(table.Choose({}, kT0 + 30s).kind, Kind::None);
  EXPECT_TRUE(table.Reports()[2].dropped);

  // A wait under a second is no news, nor does it use up the news of the stretch.
  RouteTable brief(Proxies(1), {}, Rests(30s, 600s));
  brief.Rest(0, kT0, 1500ms, kT0);
  EXPECT_FALSE(brief.Choose({}, kT0 + 600ms).newlyAllResting);
  brief.Rest(0, kT0 + 600ms, 5s, kT0 + 600ms);
  EXPECT_TRUE(brief.Choose({}, kT0 + 700ms).newlyAllResting);
}

TEST(RouteTable, RefusalsInARowCountOnlyRequestsThatWentAfterTheLastRefusal) {
  RouteTable table(Proxies(1), {}, Rests(30s, 600s));
  const TryEnd refused{.refused = true, .fault = RouteFault::Rest, .started = kT0};
  // Sixteen requests that went together and were turned away together are one refusal.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(table.Done(0, kT0 + 100ms, refused), 1);
  // Each that went after the last refusal is one more, up to an answer between.
  TryEnd later = refused;
  for (int i = 2; i <= 4; ++i) {
    later.started = kT0 + std::chrono::seconds(i);
    EXPECT_EQ(table.Done(0, later.started + 100ms, later), i);
  }
  EXPECT_EQ(table.Done(0, kT0 + 5s, {.answered = true, .started = kT0 + 5s}), 0);
  later.started = kT0 + 6s;
  EXPECT_EQ(table.Done(0, kT0 + 6s, later), 1);
}

TEST(RouteTable, NamesAndReportLines) {
  EXPECT_EQ(RouteLabel({.url = "http://proxy2.lan:3128"}), "proxy2.lan:3128");
  // The user tells apart two routes through one proxy; the password never shows.
  EXPECT_EQ(RouteLabel({.url = "socks5h://s.lan:1080", .user = "u", .password = "p"}),
            "socks5h://u@s.lan:1080");
  EXPECT_EQ(RouteLabel({.url = "http://p.lan:8080", .user = "ann", .password = "p"}),
            "ann@p.lan:8080");
  EXPECT_EQ(RouteLabel({.url = "HTTP://p.lan"}), "p.lan:1080");
  EXPECT_EQ(RouteLabel({}), "direct");
  EXPECT_EQ(RouteReportLine({"proxy2.lan:3128", 120, 3, 2, false}),
            "proxy2.lan:3128: 120 requests, 3 refused, rested 2 times");
  EXPECT_EQ(RouteReportLine({"direct", 1, 0, 1, false}),
            "direct: 1 request, 0 refused, rested 1 time");
  EXPECT_EQ(RouteReportLine({"p:1", 2, 2, 0, true}),
            "p:1: 2 requests, 2 refused, rested 0 times, dropped: it refused the credentials");
}

TEST(RouteNoticeText, SaysWhichRouteAndForHowLong) {
  const WebFailure busy{.kind = WebFailureKind::HttpStatus, .status = 429};
  struct Row {
    RouteNotice notice;
    const char* text;
  };
  const std::vector<Row> rows = {
      {{RouteNotice::Kind::Rests, "proxy2.lan:3128", busy, 30s},
       "proxy2.lan:3128 rests 30 s after HTTP 429"},
      {{RouteNotice::Kind::Rests, "direct", {.kind = WebFailureKind::Connect}, 1250ms},
       "direct rests 1.25 s after could not connect"},
      {{RouteNotice::Kind::Rests,
        "p.lan:8080",
        {.kind = WebFailureKind::ProxyFailed, .status = 403},
        30s},
       "p.lan:8080 rests 30 s after could not connect through the proxy (HTTP 403)"},
      {{RouteNotice::Kind::Rests,
        "socks5://s.lan:1080",
        {.kind = WebFailureKind::ProxyFailed, .message = "SOCKS connection refused"},
        30s},
       "socks5://s.lan:1080 rests 30 s after could not connect through the proxy (SOCKS connection "
       "refused)"},
      {{RouteNotice::Kind::GaveUp, "", {}, 0ms}, "every route refused 5 times in a row"},
      {{RouteNotice::Kind::Dropped, "p.lan:8080", {.kind = WebFailureKind::ProxyRefused}, 0ms},
       "p.lan:8080 refused its credentials: not used again in this run"},
      {{RouteNotice::Kind::AllResting, "proxy1.lan:3128", {}, 1500ms},
       "every route rests: waiting 1.5 s for proxy1.lan:3128"},
  };
  for (const Row& row : rows) EXPECT_EQ(RouteNoticeText(row.notice), row.text);
}

TEST(RouteFaultOf, OnlyTheRoutesOwnFaultsSetItAside) {
  struct Row {
    WebFailureKind kind;
    int status;
    bool retryAfter;
    bool viaProxy;
    bool proxy;
    RouteFault fault;
  };
  // The kinds and statuses the web layer gives (proxy: a failure on the way to the proxy).
  const std::vector<Row> rows = {
      {WebFailureKind::HttpStatus, 429, false, true, false, RouteFault::Rest},
      {WebFailureKind::HttpStatus, 429, false, false, false, RouteFault::Rest},
      {WebFailureKind::HttpStatus, 503, true, true, false, RouteFault::Rest},
      {WebFailureKind::HttpStatus, 503, false, true, false, RouteFault::None},
      {WebFailureKind::HttpStatus, 403, false, true, false, RouteFault::None},
      {WebFailureKind::Connect, 0, false, true, true, RouteFault::Rest},
      {WebFailureKind::Connect, 0, false, false, false, RouteFault::None},
      {WebFailureKind::Resolve, 0, false, true, true, RouteFault::Rest},
      {WebFailureKind::Resolve, 0, false, true, false, RouteFault::None},
      {WebFailureKind::Resolve, 0, false, false, false, RouteFault::None},
      {WebFailureKind::ProxyRefused, 407, false, true, true, RouteFault::Credentials},
      {WebFailureKind::ProxyRefused, 401, false, true, true, RouteFault::Credentials},
      {WebFailureKind::ProxyRefused, 0, false, true, true, RouteFault::Credentials},  // SOCKS
      {WebFailureKind::ProxyFailed, 403, false, true, true, RouteFault::Rest},
      {WebFailureKind::ProxyFailed, 502, false, true, true, RouteFault::Rest},
      {WebFailureKind::ProxyFailed, 0, false, true, true, RouteFault::Rest},  // SOCKS
      {WebFailureKind::Reset, 0, false, true, false, RouteFault::Broke},
      {WebFailureKind::Reset, 0, false, false, false, RouteFault::None},
      {WebFailureKind::TimedOut, 0, false, true, false, RouteFault::None},
      {WebFailureKind::Tls, 0, false, true, false, RouteFault::None},
  };
  for (const Row& row : rows) {
    const WebFailure failure{
        .kind = row.kind, .status = row.status, .proxy = row.proxy ? "p.lan:3128" : ""};
    EXPECT_EQ(RouteFaultOf(failure, row.retryAfter, row.viaProxy), row.fault)
        << WebFailureText(row.kind) << " " << row.status << (row.retryAfter ? " Retry-After" : "")
        << (row.viaProxy ? " via a proxy" : "");
  }
  // A body cut short after its status line came through the proxy: the site's, not the route's.
  EXPECT_EQ(RouteFaultOf({.kind = WebFailureKind::Reset, .replyStarted = true}, false, true),
            RouteFault::None);
}

// --- Jobs through real proxies ---

// The loopback address each proxy leaves from; the fake listens on 127.0.0.1.
constexpr const char* kLeaveFrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

class Routes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakes_.valid());
    // A missing proxy program is a broken setup, not a reason to pass.
    ASSERT_TRUE(http0_.running() && http1_.running() && socks_.running())
        << kTinyproxy << " and " << kMicrosocks << " must be installed";
    SetWebSettings({.caFile = fakes_.caFile()});
  }
  void TearDown() override { SetWebSettings({}); }

  // The three proxies in order, a route each.
  Settings ThreeRoutes() const {
    Settings settings;
    settings.AvailabilityCheckHost = settings.FilingSearchHost = fakes_.host();
    settings.Proxies = {{.url = "http://" + http0_.address()},
                        {.url = "http://" + http1_.address()},
                        {.url = "socks5://127.0.0.1:" + std::to_string(socks_.port())}};
    settings.Timings.requestTimeout = settings.Timings.filingTimeout = 5s;
    settings.Timings.firstRetryWait = 20ms;
    return settings;
  }

  // How many requests of `endpoint` came from each address.
  std::map<std::string, int> From(Endpoint endpoint) const {
    std::map<std::string, int> counts;
    for (const ReceivedRequest& request : fakes_.received(endpoint)) ++counts[request.from];
    return counts;
  }

  FakeEndpoints fakes_;
  Tinyproxy http0_{"", kLeaveFrom[0]};
  Tinyproxy http1_{"", kLeaveFrom[1]};
  Microsocks socks_{"", "", kLeaveFrom[2]};
};

std::string Box(int count, const std::string& prefix = "n") {
  std::string box;
  for (int i = 0; i < count; ++i) box += prefix + std::to_string(i) + ".com\r\n";
  return box;
}

// One job run on the in-memory toolkit, with what it told about its routes.
struct JobOutcome {
  JobRunPtr run;
  std::vector<RouteNotice> notices;
  std::string panelNews;  // what 画板1 said of the routes
};

JobOutcome RunJob(const Settings& settings, JobKind kind, const std::string& names) {
  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, settings};
  JobOutcome outcome;
  std::mutex mutex;
  context.onRoute = [&](const RouteNotice& notice) {
    std::lock_guard lock(mutex);
    outcome.notices.push_back(notice);
  };
  toolkit.SetPanelObserver([&](const std::vector<DrawOp>& drawing) {
    for (const DrawOp& op : drawing) {
      if (op.kind == DrawOp::Kind::Text && op.text.starts_with(captions::kAllRoutesResting)) {
        std::lock_guard lock(mutex);
        outcome.panelNews = op.text;
      }
    }
  });
  if (kind == JobKind::Filing) {
    toolkit.WriteText(Control::Edit3, names);
    CheckFiling(context);
    outcome.run = context.filingRun.load();
  } else {
    toolkit.WriteText(Control::Edit1, names);
    CheckAvailability(context);
    toolkit.WaitForWorkers();
    outcome.run = context.availabilityRun.load();
  }
  return outcome;
}

TEST_F(Routes, FilingNamesAreSpreadOverTheRoutesInTurn) {
  struct Row {
    int routes;
    int least, most;
  };
  for (const Row row : {Row{3, 3, 5}, Row{1, 12, 12}}) {
    fakes_.ResetCounters();
    Settings settings = ThreeRoutes();
    settings.Proxies.resize(row.routes);
    // Paced, as filing runs are: a route that happens to answer fastest must not take the
    // names of the others only by being free first.
    settings.FilingDelayMs = 150;
    const JobOutcome outcome = RunJob(settings, JobKind::Filing, Box(12));
    EXPECT_EQ(outcome.run->failures.Total(), 0);
    const std::map<std::string, int> from = From(Endpoint::Filing);
    EXPECT_EQ(from.size(), static_cast<std::size_t>(row.routes)) << row.routes << " routes";
    for (int i = 0; i < row.routes; ++i) {
      EXPECT_GE(from.count(kLeaveFrom[i]) ? from.at(kLeaveFrom[i]) : 0, row.least) << kLeaveFrom[i];
      EXPECT_LE(from.count(kLeaveFrom[i]) ? from.at(kLeaveFrom[i]) : 0, row.most) << kLeaveFrom[i];
    }
  }
}

// Arrival gaps at the fake between requests that came by the same route, the smallest.
milliseconds SmallestGapPerRoute(const std::vector<ReceivedRequest>& requests,
                                 std::map<std::string, int>* perRoute) {
  std::map<std::string, std::vector<Clock::time_point>> arrivals;
  for (const ReceivedRequest& request : requests) arrivals[request.from].push_back(request.arrived);
  milliseconds smallest = milliseconds::max();
  for (auto& [from, times] : arrivals) {
    (*perRoute)[from] = static_cast<int>(times.size());
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i) {
      smallest =
          std::min(smallest, std::chrono::duration_cast<milliseconds>(times[i] - times[i - 1]));
    }
  }
  return smallest;
}

TEST_F(Routes, FilingRequestsOnOneRouteComeTheDelayApartWhateverTheCallers) {
  // Three callers share one run's requests, as the filing job's look-ups overlap.
  constexpr milliseconds kDelay = 300ms;
  Settings settings = ThreeRoutes();
  RunStop stop;
  PoliteRequests requests(settings, stop, nullptr,
                          {.leastGap = kDelay, .oneAtATime = true, .timeout = 5s});
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([&, caller] {
      for (int i = 0; i < 4; ++i) {
        const std::string name = "c" + std::to_string(caller) + "n" + std::to_string(i) + ".com";
        const PoliteReply reply = requests.Send(name, fakes_.url("/search/" + name), {});
        EXPECT_EQ(reply.failure.kind, WebFailureKind::None) << name << " " << reply.failure.message;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  std::map<std::string, int> perRoute;
  const milliseconds smallest = SmallestGapPerRoute(fakes_.received(Endpoint::Filing), &perRoute);
  EXPECT_EQ(perRoute.size(), 3u);
  EXPECT_GE(smallest, kDelay * 95 / 100);
}

TEST_F(Routes, AvailabilityRequestsOnOneRouteKeepToTheRate) {
  Settings settings = ThreeRoutes();
  settings.AvailabilityRate = 5;  // 200 ms apart on each route
  // A worker per route, so each route's requests ride the connection its first one opened and
  // reach the fake as far apart as they left.
  settings.AvailabilityWorkers = 3;
  const JobOutcome outcome = RunJob(settings, JobKind::Availability, Box(24));
  EXPECT_EQ(outcome.run->failures.Total(), 0);
  std::map<std::string, std::vector<Clock::time_point>> arrivals;
  for (const ReceivedRequest& request : fakes_.received(Endpoint::Availability))
    arrivals[request.from].push_back(request.arrived);
  EXPECT_EQ(arrivals.size(), 3u);
  for (auto& [from, times] : arrivals) {
    std::sort(times.begin(), times.end());
    // The first also set up the connection through the proxy, so it arrived late. Arrivals
    // carry the proxy's own delay on top of the pace, which a loaded machine stretches for one
    // request and not the next (by 100 ms and more when a connection is set up again): no three
    // gaps in a row fit into one pace, as they would unpaced, and their mean keeps to 90 %.
    ASSERT_GE(times.size(), 5u) << from;
    for (std::size_t i = 4; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 3], 200ms) << from << " #" << i;
    }
    EXPECT_GE((times.back() - times[1]) / static_cast<int>(times.size() - 2), 200ms * 90 / 100)
        << from;
  }
}

TEST_F(Routes, ARouteAtFaultRestsWhileTheOthersCarryItsNamesAndTheSitesFaultsSetNothingAside) {
  enum Proxy { kAnswers, kUnreachable, kRefusesTunnels };
  struct Row {
    const char* what;
    Proxy proxy;  // the second route's
    int status;   // from the second route's address
    const char* retryAfter;
    milliseconds rest;  // what the second route is told to rest; 0: no rest
    long long failed;   // names counted failed
  };
  const std::vector<Row> rows = {
      {"429 without Retry-After", kAnswers, 429, "", 40s, 0},
      {"429 with Retry-After", kAnswers, 429, "30", 30s, 0},
      {"Retry-After with another status", kAnswers, 503, "7", 7s, 0},
      {"an unreachable proxy", kUnreachable, 0, "", 40s, 0},
      {"a proxy that answers the tunnel with 403", kRefusesTunnels, 0, "", 40s, 0},
      {"503 is the site's", kAnswers, 503, "", 0ms, 4},
  };
  Tinyproxy refusing("", kLeaveFrom[1], "ConnectPort 1\n");
  ASSERT_TRUE(refusing.running());
  for (const Row& row : rows) {
    FakeEndpoints fakes;
    SetWebSettings({.caFile = fakes.caFile()});
    Settings settings = ThreeRoutes();
    settings.AvailabilityCheckHost = fakes.host();
    settings.Timings.firstRouteRest = 40s;
    settings.Timings.retryAfterSecond = 1s;
    settings.AvailabilityWorkers = 3;
    if (row.status != 0) {
      fakes.SetStatusFrom(Endpoint::Availability, kLeaveFrom[1], row.status, row.retryAfter);
    }
    if (row.proxy == kUnreachable) {
      settings.Proxies[1].url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    } else if (row.proxy == kRefusesTunnels) {
      settings.Proxies[1].url = "http://" + refusing.address();
    }
    const JobOutcome outcome = RunJob(settings, JobKind::Availability, Box(12));
    const std::vector<RouteReport> reports = outcome.run->requests.RouteReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(outcome.run->failures.Total(), row.failed)
        << row.what << ": " << outcome.run->failures.Summary();
    std::map<std::string, int> from;
    for (const ReceivedRequest& request : fakes.received(Endpoint::Availability))
      ++from[request.from];
    if (row.rest > 0ms) {
      ASSERT_EQ(outcome.notices.size(), 1u) << row.what;
      EXPECT_EQ(outcome.notices[0].kind, RouteNotice::Kind::Rests) << row.what;
      EXPECT_EQ(outcome.notices[0].route, reports[1].route) << row.what;
      EXPECT_EQ(outcome.notices[0].rest, row.rest) << row.what;
      EXPECT_EQ(reports[1].rests, 1) << row.what;
      if (row.proxy != kUnreachable) {
        EXPECT_GE(reports[1].refused, 1) << row.what;
      }
      // Every name got its answer by the two others, the one the rest began with included.
      EXPECT_EQ(from[kLeaveFrom[0]] + from[kLeaveFrom[2]], 12) << row.what;
      EXPECT_LE(from[kLeaveFrom[1]], 3) << row.what << ": only what was on its way";
    } else {
      EXPECT_TRUE(outcome.notices.empty()) << row.what;
      for (const RouteReport& report : reports) EXPECT_EQ(report.rests, 0) << row.what;
      EXPECT_EQ(from[kLeaveFrom[1]], 4) << row.what << ": kept its turn";
      // Failures are told by route.
      EXPECT_EQ(outcome.run->failures.Summary(), "4 HTTP 503 via " + reports[1].route) << row.what;
    }
  }
}

TEST_F(Routes, AProxyThatRefusesItsCredentialsIsDroppedForTheRunAndNamedOnce) {
  Tinyproxy guarded("user right", "127.0.0.5");
  Microsocks guardedSocks("user", "right", "127.0.0.6");
  ASSERT_TRUE(guarded.running() && guardedSocks.running());
  const std::vector<ProxyRoute> wrong = {
      {.url = "http://" + guarded.address(), .user = "user", .password = "wrong"},
      {.url = "socks5://127.0.0.1:" + std::to_string(guardedSocks.port()),
       .user = "user",
       .password = "wrong"},
  };
  for (const ProxyRoute& refused : wrong) {
    fakes_.ResetCounters();
    Settings settings = ThreeRoutes();
    settings.Proxies.resize(2);
    settings.Proxies.insert(settings.Proxies.begin(), refused);
    const JobOutcome outcome = RunJob(settings, JobKind::Availability, Box(12));
    EXPECT_EQ(outcome.run->failures.Total(), 0) << refused.url;
    ASSERT_EQ(outcome.notices.size(), 1u) << refused.url;
    EXPECT_EQ(outcome.notices[0].kind, RouteNotice::Kind::Dropped);
    EXPECT_EQ(outcome.notices[0].route, RouteLabel(refused));
    const std::vector<RouteReport> reports = outcome.run->requests.RouteReports();
    EXPECT_TRUE(reports[0].dropped);
    EXPECT_EQ(reports[0].refused, reports[0].requests) << refused.url;
    std::map<std::string, int> from = From(Endpoint::Availability);
    EXPECT_EQ(from[kLeaveFrom[0]] + from[kLeaveFrom[1]], 12) << refused.url;
  }
}

TEST_F(Routes, WhenEveryRouteRestsTheJobWaitsForTheFirstBackAndSaysSoOnce) {
  // One worker: the first name is refused by both routes in turn, then its retry finds both
  // resting and waits for the first back.
  Settings settings = ThreeRoutes();
  settings.Proxies.resize(2);
  // Rests of 1.8 s and 2.4 s: a wait under a second would be no news, and the second route's
  // refusal may take a while on a loaded machine.
  settings.Timings.retryAfterSecond = 600ms;
  settings.AvailabilityWorkers = 1;
  settings.Retries = 1;
  fakes_.SetStatusFrom(Endpoint::Availability, kLeaveFrom[0], 429, "3", 1);
  fakes_.SetStatusFrom(Endpoint::Availability, kLeaveFrom[1], 429, "4", 1);
  const JobOutcome outcome = RunJob(settings, JobKind::Availability, Box(4));
  EXPECT_EQ(outcome.run->failures.Total(), 0);
  int told = 0;
  for (const RouteNotice& notice : outcome.notices) {
    if (notice.kind != RouteNotice::Kind::AllResting) continue;
    ++told;
    EXPECT_EQ(notice.route, RouteLabel(settings.Proxies[0]));
    EXPECT_GE(notice.rest, 1s);
    EXPECT_LE(notice.rest, 1800ms);
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(
      outcome.panelNews.rfind(
          std::string(captions::kAllRoutesResting) + " " + RouteLabel(settings.Proxies[0]), 0),
      0u)
      << outcome.panelNews;
  const std::vector<ReceivedRequest> requests = fakes_.received(Endpoint::Availability);
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].from, kLeaveFrom[0]);
  EXPECT_EQ(requests[1].from, kLeaveFrom[1]);
  // Measured at the fake: the retry waited out the first route's rest.
  EXPECT_EQ(requests[2].from, kLeaveFrom[0]);
  EXPECT_GE(requests[2].arrived - requests[0].arrived, 1800ms);
}

TEST_F(Routes, ANameIsTriedOncePerRoutePlusItsRetriesThenFailsWithItsLastReason) {
  struct Row {
    int retries;
    std::size_t requests;
  };
  for (const Row row : {Row{0, 2}, Row{1, 3}, Row{2, 4}}) {
    fakes_.ResetCounters();
    Settings settings = ThreeRoutes();
    settings.Proxies.resize(2);
    settings.Retries = row.retries;
    settings.Timings.firstRouteRest = 50ms;
    settings.AvailabilityWorkers = 1;
    for (int i = 0; i < 2; ++i) fakes_.SetStatusFrom(Endpoint::Availability, kLeaveFrom[i], 429);
    const JobOutcome outcome = RunJob(settings, JobKind::Availability, Box(1));
    EXPECT_EQ(fakes_.requests(Endpoint::Availability), row.requests) << row.retries << " retries";
    EXPECT_EQ(outcome.run->failures.Total(), 1) << row.retries << " retries";
    const std::string summary = outcome.run->failures.Summary();
    EXPECT_TRUE(summary == "1 HTTP 429 via " + RouteLabel(settings.Proxies[0]) ||
                summary == "1 HTTP 429 via " + RouteLabel(settings.Proxies[1]))
        << summary;
  }
}

// A route that refuses for good rests ever longer; a name turned away by another route does not
// wait out that rest but goes back to the route it tried, as a retry, or fails without one.
TEST_F(Routes, ANameMovingOnWaitsForNoLongRestOfTheRoutesItHasNotTried) {
  for (const int retries : {1, 0}) {
    fakes_.ResetCounters();
    Settings settings = ThreeRoutes();
    settings.Proxies.resize(2);
    settings.Retries = retries;
    settings.Timings.firstRouteRest = 10min;
    fakes_.SetStatusFrom(Endpoint::Availability, kLeaveFrom[1], 429);
    RunStop stop;
    PoliteRequests requests(settings, stop);
    const auto ask = [&](const std::string& name) {
      return requests.Send(name + ".com",
                           fakes_.url("/shop/domain-search.php?domain_names%5B%5D=" + name), {});
    };
    // Names go by the routes in turn: the second route refuses one and rests for ten minutes.
    for (const char* name : {"b", "c"}) EXPECT_EQ(ask(name).failure.kind, WebFailureKind::None);
    ASSERT_EQ(requests.RouteReports()[1].rests, 1);
    fakes_.SetStatusFrom(Endpoint::Availability, kLeaveFrom[0], 429, "0", 1);
    const auto started = Clock::now();
    const PoliteReply reply = ask("a");
    EXPECT_LT(Clock::now() - started, 5s) << retries << " retries";
    EXPECT_EQ(reply.failure.kind, retries > 0 ? WebFailureKind::None : WebFailureKind::HttpStatus)
        << retries << " retries";
    EXPECT_EQ(requests.RouteReports()[1].requests, 1) << retries << " retries";
  }
}

TEST_F(Routes, AStopEndsTheWaitForARestingRoute) {
  Settings settings = ThreeRoutes();
  settings.Proxies.resize(2);
  settings.Retries = 1;
  settings.Timings.firstRouteRest = 10min;
  for (int i = 0; i < 2; ++i) fakes_.SetStatusFrom(Endpoint::Availability, kLeaveFrom[i], 429);
  RunStop stop;
  PoliteRequests requests(settings, stop);
  std::thread stopper([&] {
    // Both routes refuse, then the retry waits for the first back.
    while (fakes_.requests(Endpoint::Availability) < 2) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
    stop.Stop();
  });
  const auto started = Clock::now();
  const PoliteReply reply =
      requests.Send("a.com", fakes_.url("/shop/domain-search.php?domain_names%5B%5D=a"), {});
  stopper.join();
  EXPECT_LT(Clock::now() - started, 5s);
  // It was asked, and refused: the stop leaves it failed with its last reason, not unasked.
  EXPECT_EQ(reply.failure.kind, WebFailureKind::HttpStatus);
  EXPECT_EQ(reply.failure.status, 429);
  EXPECT_EQ(fakes_.requests(Endpoint::Availability), 2u);
}

TEST_F(Routes, ANameInFlightWhenItsProxyDiesGoesByAnotherRoute) {
  Tinyproxy dying("", kLeaveFrom[1]);
  ASSERT_TRUE(dying.running());
  Settings settings = ThreeRoutes();
  settings.Proxies[1].url = "http://" + dying.address();
  settings.Timings.firstRouteRest = 40s;
  settings.AvailabilityWorkers = 3;
  fakes_.Hold(Endpoint::Availability, true);
  std::thread killer([&] {
    // The first three names are held at the fake, one by each route: the second's proxy dies
    // with its name in flight.
    while (From(Endpoint::Availability)[kLeaveFrom[1]] < 1) std::this_thread::sleep_for(5ms);
    dying.Kill();
    fakes_.Hold(Endpoint::Availability, false);
  });
  const JobOutcome outcome = RunJob(settings, JobKind::Availability, Box(9));
  killer.join();
  EXPECT_EQ(outcome.run->failures.Total(), 0) << outcome.run->failures.Summary();
  const std::vector<RouteReport> reports = outcome.run->requests.RouteReports();
  EXPECT_EQ(reports[1].rests, 1);
  EXPECT_EQ(reports[1].requests, 1);
  EXPECT_EQ(outcome.run->requests.StopReason(), "");
}

TEST_F(Routes, ARunThatEveryRouteKeepsRefusingStopsAfterFiveRefusalsInARow) {
  Tinyproxy refusing("", kLeaveFrom[1], "ConnectPort 1\n");
  ASSERT_TRUE(refusing.running());
  struct Row {
    const char* what;
    int routes;
    bool answerBetween;  // the third route answers
  };
  for (const Row row : {Row{"one direct route answering 429", 0, false},
                        Row{"429, a refused tunnel, an unreachable proxy", 3, false},
                        Row{"two routes refuse, one answers", 3, true}}) {
    fakes_.ResetCounters();
    Settings settings = ThreeRoutes();
    settings.Proxies.resize(row.routes);
    if (row.routes == 3) {
      settings.Proxies[1].url = "http://" + refusing.address();
      if (!row.answerBetween) {
        settings.Proxies[2].url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
      }
    }
    fakes_.SetStatusFrom(Endpoint::Availability, row.routes == 0 ? "127.0.0.1" : kLeaveFrom[0],
                         429);
    settings.Timings.firstRouteRest = 50ms;
    settings.Timings.longestRouteRest = 200ms;
    settings.Retries = 3;
    settings.AvailabilityWorkers = 1;
    const JobOutcome outcome = RunJob(settings, JobKind::Availability, Box(12));
    const std::string stopped = outcome.run->requests.StopReason();
    if (row.answerBetween) {
      EXPECT_EQ(stopped, "") << row.what;
      EXPECT_EQ(outcome.run->failures.Total(), 0) << row.what;
      continue;
    }
    EXPECT_EQ(stopped, kEveryRouteRefused) << row.what;
    EXPECT_TRUE(outcome.run->stop.Stopped()) << row.what;
    // The name that met the fifth refusal fails with it; the rest were never asked.
    EXPECT_LE(outcome.run->failures.Total(), 2) << row.what;
    long long requests = 0;
    for (const RouteReport& report : outcome.run->requests.RouteReports()) {
      requests += report.requests;
    }
    EXPECT_EQ(requests, 5) << row.what;
    EXPECT_EQ(std::count_if(outcome.notices.begin(), outcome.notices.end(),
                            [](const RouteNotice& notice) {
                              return notice.kind == RouteNotice::Kind::GaveUp;
                            }),
              1)
        << row.what;
  }
}

// Names that come one at a time, the second `late` after the first, as from a pipe.
class LateNames : public NameSource {
 public:
  explicit LateNames(milliseconds late) : late_(late) {}
  bool Next(const RunStop& stop, std::string& name, std::size_t& index) override {
    if (next_ == 2) return false;
    if (next_ == 1) std::this_thread::sleep_for(late_);
    if (stop.Stopped()) return false;
    index = next_++;
    name = "late" + std::to_string(index) + ".com";
    return true;
  }
  std::size_t Known() override { return next_; }

 private:
  const milliseconds late_;
  std::size_t next_ = 0;
};

TEST_F(Routes, AFilingNameThatComesAfterTheDelayHasPassedIsLookedUpAtOnce) {
  Settings settings = ThreeRoutes();
  settings.Proxies.resize(1);
  settings.FilingDelayMs = 600;
  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, settings};
  CheckFiling(context, std::make_shared<LateNames>(900ms));
  const std::vector<ReceivedRequest> requests = fakes_.received(Endpoint::Filing);
  ASSERT_EQ(requests.size(), 2u);
  // The delay counts from the end of the first look-up, and was over when the name came.
  EXPECT_LT(requests[1].arrived - requests[0].arrived, 900ms + 600ms);
  EXPECT_GE(requests[1].arrived - requests[0].arrived, 600ms);
}

}  // namespace
}  // namespace dh
