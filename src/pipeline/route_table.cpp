#include "pipeline/route_table.h"
#include "web/proxy_url.h"

#include <algorithm>

namespace dh {

std::string RouteReportLine(const RouteReport& report) {
  auto counted = [](long long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  std::string line = report.route + ": " + counted(report.requests, "request", "requests") + ", " +
                     std::to_string(report.refused) + " refused, rested " +
                     counted(report.rests, "time", "times");
  if (report.dropped) line += ", dropped: it refused the credentials";
  return line;
}

std::string RouteLabel(const ProxyRoute& proxy) {
  return proxy.url.empty() ? "direct" : ProxyLabel(proxy.url, proxy.user);
}

RouteTable::RouteTable(const std::vector<ProxyRoute>& proxies, const JobPace& pace,
                       const JobTimings& timings)
    : pace_(pace), timings_(timings) {
  for (const ProxyRoute& proxy : proxies) {
    routes_.push_back(Route{.proxy = proxy, .label = RouteLabel(proxy)});
  }
  if (routes_.empty()) routes_.push_back(Route{.label = RouteLabel({})});
}

RouteTable::Clock::time_point RouteTable::ReadyAt(const Route& route, Clock::time_point now) const {
  Clock::time_point at = std::max(now, route.restUntil);
  if (pace_.leastGap.count() > 0 && route.lastEnd) {
    at = std::max(at, *route.lastEnd + pace_.leastGap);
  }
  if (pace_.perSecond > 0 && route.lastStart) {
    const auto spacing = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / pace_.perSecond));
    at = std::max(at, *route.lastStart + spacing);
  }
  return at;
}

RouteTable::Choice RouteTable::Choose(const std::vector<bool>& skip, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Choice choice;
  bool anyLeft = false;
  bool allResting = true;
  for (const Route& route : routes_) {
    if (route.dropped) continue;
    anyLeft = true;
    if (route.restUntil <= now) allResting = false;
  }
  if (!anyLeft) return choice;

  std::optional<std::size_t> best;
  Clock::time_point bestAt = Clock::time_point::max();
  bool anyCandidate = false;
  for (std::size_t k = 0; k < routes_.size(); ++k) {
    // Starting at the turn's place, the first of routes that tie wins.
    const std::size_t i = (next_ + k) % routes_.size();
    const Route& route = routes_[i];
    if (route.dropped || (i < skip.size() && skip[i])) continue;
    anyCandidate = true;
    if (pace_.oneAtATime && route.inFlight > 0) continue;
    const Clock::time_point at = ReadyAt(route, now);
    if (at < bestAt) {
      best = i;
      bestAt = at;
    }
  }
  if (!anyCandidate) return choice;
  if (best && bestAt <= now) {
    Route& route = routes_[*best];
    ++route.inFlight;
    ++route.requests;
    route.lastStart = now;
    next_ = (*best + 1) % routes_.size();
    choice.kind = Choice::Kind::Take;
    choice.route = *best;
    return choice;
  }
  choice.kind = Choice::Kind::Wait;
  choice.until = bestAt;
  if (best) choice.route = *best;
  if (allResting && !toldAllResting_) {
    Clock::time_point backAt = Clock::time_point::max();
    std::size_t firstBack = 0;
    for (std::size_t i = 0; i < routes_.size(); ++i) {
      if (!routes_[i].dropped && routes_[i].restUntil < backAt) {
        firstBack = i;
        backAt = routes_[i].restUntil;
      }
    }
    // A wait under a second is no news: it is over before it could be read.
    if (backAt - now >= std::chrono::seconds(1)) {
      toldAllResting_ = true;
      choice.newlyAllResting = true;
      choice.firstBack = firstBack;
      choice.backAt = backAt;
    }
  }
  return choice;
}

int RouteTable::Done(std::size_t route, Clock::time_point now, const TryEnd& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  Route& r = routes_[route];
  --r.inFlight;
  ++version_;
  if (!end.sent) {
    --r.requests;
    return refusedInARow_;
  }
  r.lastEnd = now;
  if (end.refused) ++r.refused;
  if (end.fault == RouteFault::None) {
    r.streak = 0;
    toldAllResting_ = false;
  }
  if (end.answered) {
    refusedInARow_ = 0;
  } else if (end.fault == RouteFault::Rest && end.started >= lastRefusalCounted_) {
    // A proxy that refuses its credentials fails its names at once, with no rest to wait out.
    // Sixteen requests refused in one burst are one refusal, not sixteen: only a request that
    // went after the last counted refusal shows the refusing goes on.
    ++refusedInARow_;
    lastRefusalCounted_ = now;
  }
  return refusedInARow_;
}

std::optional<std::chrono::milliseconds> RouteTable::Rest(
    std::size_t route, Clock::time_point started, std::optional<std::chrono::milliseconds> asked,
    Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Route& r = routes_[route];
  ++version_;
  // The same fault seen again by a request that was already on its way counts once.
  const bool fresh = r.restUntil <= now && started >= r.restSince;
  if (!fresh) {
    if (asked && now + *asked > r.restUntil) r.restUntil = now + *asked;
    return std::nullopt;
  }
  std::chrono::milliseconds length;
  if (asked) {
    length = *asked;
  } else {
    length = timings_.firstRouteRest;
    for (int i = 0; i < r.streak && length < timings_.longestRouteRest; ++i) length *= 2;
    length = std::min(length, timings_.longestRouteRest);
  }
  ++r.streak;
  ++r.rests;
  r.restSince = now;
  r.restUntil = now + length;
  return length;
}

bool RouteTable::Drop(std::size_t route) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++version_;
  if (routes_[route].dropped) return false;
  routes_[route].dropped = true;
  return true;
}

bool RouteTable::AnyLeft(const std::vector<bool>& skip) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (!routes_[i].dropped && !(i < skip.size() && skip[i])) return true;
  }
  return false;
}

bool RouteTable::AnyAwake(const std::vector<bool>& skip, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (!routes_[i].dropped && !(i < skip.size() && skip[i]) && routes_[i].restUntil <= now)
      return true;
  }
  return false;
}

RouteTable::Clock::time_point RouteTable::SoonestSlot(Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Clock::time_point soonest = Clock::time_point::max();
  for (const Route& route : routes_) {
    if (!route.dropped) soonest = std::min(soonest, ReadyAt(route, now));
  }
  return soonest;
}

std::uint64_t RouteTable::version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

std::vector<RouteReport> RouteTable::Reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RouteReport> reports;
  for (const Route& route : routes_) {
    reports.push_back({.route = route.label,
                       .requests = route.requests,
                       .refused = route.refused,
                       .rests = route.rests,
                       .dropped = route.dropped});
  }
  return reports;
}

}  // namespace dh
