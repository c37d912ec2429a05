#pragma once
// How every job of the program asks a site: over the routes of the settings (each proxy, or the
// direct connection), each at the job's pace, never while the site has told the run to wait, and
// again after a failure that may pass (time-outs, transfers cut short, 408, 429, 500, 502, 503,
// 504), up to the settings' number of retries, after the first retry wait, then twice as long
// each time.
//
// With one route, a Retry-After closes the run's gate for that long (60 s at most), so every
// worker of the run waits, not only the one that was told. With several, the faults of a route
// (its proxy unreachable, refusing or dying, the site limiting its address) set that route aside
// and send the name on by another at once, without spending a retry; the site's own faults are
// retried as with one. When the routes are refused five times in a row with no answer between,
// the run stops as a signal would stop it, rather than wait out ever longer rests.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/route_table.h"
#include "shell/run_stop.h"
#include "shell/settings.h"
#include "web/web_request.h"

namespace dh {

struct PoliteReply {
  Bytes body;          // as WebRequest returns it, an error page's too
  WebFailure failure;  // of the last try; kind None when the reply is one to read
  std::string route;   // the route of the last try, when there are several
};

// Told before each retry, on the worker that retries.
struct RetryNotice {
  std::string name;
  std::string url;
  WebFailure failure;  // what the try before got
  int retry = 0;       // 1 for the first retry
  std::chrono::milliseconds wait{0};
  bool wholeRun = false;                         // a Retry-After closed the run's gate for `wait`
  std::chrono::steady_clock::time_point resume;  // when the retry may go
};
using RetryObserver = std::function<void(const RetryNotice&)>;

// Told when a route is set aside, and once when every route left is resting.
struct RouteNotice {
  enum class Kind {
    Rests,       // `route` rests for `rest` after `failure`
    Dropped,     // `route`'s proxy refused its credentials: no more requests this run
    AllResting,  // the job waits `rest` for `route`, the first to come back
    GaveUp,      // every route kept being refused: the run stops
  } kind = Kind::Rests;
  std::string route;
  WebFailure failure;
  std::chrono::milliseconds rest{0};
};
using RouteObserver = std::function<void(const RouteNotice&)>;

// Why a run that every route kept refusing stopped.
inline constexpr std::string_view kEveryRouteRefused = "every route refused 5 times in a row";

// "proxy2.lan:3128 rests 30 s after HTTP 429", "every route rests: waiting 12 s for direct", ...
std::string RouteNoticeText(const RouteNotice& notice);

class PoliteRequests {
 public:
  // Every wait ends at `stop`, and a request in flight is aborted once its grace is over.
  PoliteRequests(const Settings& settings, RunStop& stop, RetryObserver onRetry = nullptr,
                 JobPace pace = {}, RouteObserver onRoute = nullptr);
  PoliteRequests(const PoliteRequests&) = delete;
  PoliteRequests& operator=(const PoliteRequests&) = delete;

  // Sends `url` for `name` with `options`, the route's proxy and credentials and the job's
  // time-out filled in (a time-out the caller gives stays).
  PoliteReply Send(const std::string& name, const std::string& url, WebRequestOptions options);

  std::size_t RouteCount() const { return routes_.size(); }
  // The route of the last try of `name` when it failed and there are several, else empty.
  std::string RouteOf(const std::string& name) const;
  std::vector<RouteReport> RouteReports() const { return routes_.Reports(); }
  // Why these requests stopped the run themselves (kEveryRouteRefused), else empty.
  std::string StopReason() const;

 private:
  using Clock = std::chrono::steady_clock;
  void WaitAtGate();
  void CloseGateUntil(Clock::time_point until);
  // The route for the next try, once it may send; nothing at the stop or when none is left.
  // A name moving on waits for a route it has not tried only while one of those is awake: once
  // they all rest, `skip` is cleared and any route is taken.
  std::optional<std::size_t> TakeRoute(std::vector<bool>& skip);
  void Tell(const RouteNotice& notice);
  // Stops the run once the routes have been refused too often in a row.
  void CountRefusals(int inARow);

  RunStop& stop_;
  const int retries_;
  const JobTimings timings_;
  const JobPace pace_;
  RetryObserver onRetry_;
  RouteObserver onRoute_;
  RouteTable routes_;
  mutable std::mutex mutex_;
  Clock::time_point gateOpens_{};
  std::map<std::string, std::string> failedRoutes_;
  PoliteReply lastDropped_;  // the try that set the last route aside for the run
  bool gaveUp_ = false;
};

// What a failed try says about the route it took.
RouteFault RouteFaultOf(const WebFailure& failure, bool retryAfter, bool viaProxy);

// Whether a try that ended with `failure` may be worth another: no reply came or it was cut
// short, or the site answered with a status that passes (408, 429, 500, 502, 503, 504).
bool MayPassOnRetry(const WebFailure& failure);

// The wait a Retry-After value asks for: delta seconds or an HTTP date (against `now`, seconds
// since the epoch), never below 0 nor above 60 s; nothing when the value is neither.
std::optional<std::chrono::seconds> RetryAfter(std::string_view value, long long now);

}  // namespace dh
