#pragma once
// The routes a job's requests take: each proxy of the settings, or the direct connection when
// there is none. Each route keeps its own pace, so a site that limits each client address sees
// every address at the pace it accepts however many routes there are; a route the site or the
// proxy turns away rests while the others carry on. Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/settings.h"

namespace dh {

// What a failed try says about the route it took.
enum class RouteFault {
  None,  // the site's or the name's: retried as with one route
  Rest,  // the route was turned away (the site limits its address, the proxy is unreachable,
         // unresolvable or refuses the tunnel): set aside for a while
  // The connection through the proxy was refused, reset or closed with no reply: the proxy
  // dying, or the site resetting, which look alike through a tunnel. Set aside as for Rest,
  // but no refusal.
  Broke,
  Credentials,  // the proxy refused its credentials: set aside for the rest of the run
};

// How a request on a taken route ended.
struct TryEnd {
  bool sent = true;      // false: it never went
  bool refused = false;  // answered with an error status, or turned away by the proxy
  RouteFault fault = RouteFault::None;
  bool answered = false;  // the site replied, and not by turning the route away
  // When the request went: one refused after the last counted refusal came back met the same
  // refusing route state, and counts again only if it went after that refusal.
  std::chrono::steady_clock::time_point started{};
};

// How one job uses each route.
struct JobPace {
  std::chrono::milliseconds leastGap{0};     // from the end of one request to the next one's start
  double perSecond = 0;                      // request starts per second; 0: no cap
  bool oneAtATime = false;                   // at most one request in flight
  std::chrono::milliseconds timeout{15000};  // every request's time-out
};

// What a route carried in one run, for the report at its end.
struct RouteReport {
  std::string route;
  long long requests = 0;
  long long refused = 0;  // answered with an error status, or turned away by the proxy
  int rests = 0;
  bool dropped = false;  // its proxy refused the credentials
};

// "proxy2.lan:3128: 120 requests, 3 refused, rested 2 times"
std::string RouteReportLine(const RouteReport& report);

// How a route is named in messages: as ProxyLabel names its proxy, or "direct".
std::string RouteLabel(const ProxyRoute& proxy);

class RouteTable {
 public:
  using Clock = std::chrono::steady_clock;

  // No proxies: the one direct route.
  RouteTable(const std::vector<ProxyRoute>& proxies, const JobPace& pace,
             const JobTimings& timings);
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  std::size_t size() const { return routes_.size(); }
  const ProxyRoute& proxy(std::size_t route) const { return routes_[route].proxy; }
  const std::string& label(std::size_t route) const { return routes_[route].label; }

  struct Choice {
    enum class Kind {
      Take,  // `route` is the caller's: send now, then tell Done
      Wait,  // until `until`, or until version() changes, then choose again
      None,  // every route the caller may take is dropped
    } kind = Kind::None;
    std::size_t route = 0;  // Take: the caller's; Wait: the one that comes first
    Clock::time_point until = Clock::time_point::max();
    // Every route left rests for a second or more, and no caller has been told so since a
    // route last carried a request well; then `firstBack` comes back first, at `backAt`.
    bool newlyAllResting = false;
    std::size_t firstBack = 0;
    Clock::time_point backAt{};
  };
  // The route that may send soonest among those `skip` does not mark (empty: any), in turn
  // among those that may send now; taken at once when it may.
  Choice Choose(const std::vector<bool>& skip, Clock::time_point now);

  // The request on a taken route ended. A try that is no fault of the route ends its run of
  // rests and the stretch in which every route rests. The route refusals (Rest) in a row across
  // every route since the last answer.
  int Done(std::size_t route, Clock::time_point now, const TryEnd& end);

  // Sets `route` aside for `asked`, or otherwise for the rest that doubles while it keeps
  // failing. A request sent before the route's last rest began starts no new one. The length of
  // the rest when one began, else nothing.
  std::optional<std::chrono::milliseconds> Rest(std::size_t route, Clock::time_point started,
                                                std::optional<std::chrono::milliseconds> asked,
                                                Clock::time_point now);
  // Sets `route` aside for the rest of the run; true the first time.
  bool Drop(std::size_t route);

  // Whether a route that is not dropped is left outside `skip`.
  bool AnyLeft(const std::vector<bool>& skip) const;
  // Whether such a route is also not resting at `now`.
  bool AnyAwake(const std::vector<bool>& skip, Clock::time_point now) const;
  // When the first route that is not dropped may send, whatever is in flight.
  Clock::time_point SoonestSlot(Clock::time_point now) const;
  // Changes with every Done, Rest and Drop, so a waiter knows to choose again.
  std::uint64_t version() const;

  std::vector<RouteReport> Reports() const;

 private:
  struct Route {
    ProxyRoute proxy;
    std::string label;
    int inFlight = 0;
    std::optional<Clock::time_point> lastStart;
    std::optional<Clock::time_point> lastEnd;
    Clock::time_point restUntil{};
    Clock::time_point restSince{};
    int streak = 0;  // rests in a row without a request the route carried well
    bool dropped = false;
    long long requests = 0;
    long long refused = 0;
    int rests = 0;
  };
  Clock::time_point ReadyAt(const Route& route, Clock::time_point now) const;

  const JobPace pace_;
  const JobTimings timings_;
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::size_t next_ = 0;         // where the turn starts among routes that tie
  bool toldAllResting_ = false;  // since a route last carried a request well
  int refusedInARow_ = 0;
  Clock::time_point lastRefusalCounted_{};
  std::uint64_t version_ = 0;
};

}  // namespace dh
