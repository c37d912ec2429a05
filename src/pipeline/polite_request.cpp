#include "pipeline/polite_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <thread>

#include "util/text.h"
#include "web/header_lines.h"

namespace dh {
namespace {

constexpr long long kLongestRetryAfter = 60;

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::optional<std::chrono::seconds> RetryAfterOf(const std::string& headerLines) {
  for (const std::string& line : SplitText(headerLines, "\r\n")) {
    if (EqualsIgnoringAsciiCase(HeaderName(line), "retry-after")) {
      return RetryAfter(HeaderValue(line), static_cast<long long>(std::time(nullptr)));
    }
  }
  return std::nullopt;
}

// Route refusals in a row, across every route and with no answer between, after which a run
// gives up rather than wait out ever longer rests.
constexpr int kRefusalsToGiveUp = 5;

bool Refused(const WebFailure& failure) {
  return failure.kind == WebFailureKind::HttpStatus ||
         failure.kind == WebFailureKind::ProxyRefused ||
         failure.kind == WebFailureKind::ProxyFailed;
}

PoliteReply NotAsked() {
  PoliteReply reply;
  reply.failure = {.kind = WebFailureKind::Aborted, .message = "stopped"};
  return reply;
}

}  // namespace

bool MayPassOnRetry(const WebFailure& failure) {
  switch (failure.kind) {
    case WebFailureKind::HttpStatus:
      switch (failure.status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
          return true;
        default:
          return false;
      }
    // These come back the same however often they are asked.
    case WebFailureKind::None:
    case WebFailureKind::ProxyRefused:
    case WebFailureKind::Certificate:
    case WebFailureKind::TooLarge:
    case WebFailureKind::RedirectRefused:
    case WebFailureKind::Aborted:
      return false;
    default:
      return true;
  }
}

std::string RouteNoticeText(const RouteNotice& notice) {
  const long long ms = notice.rest.count();
  std::string span = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    span += "." + fraction;
  }
  span += " s";
  std::string reason = notice.failure.kind == WebFailureKind::HttpStatus
                           ? "HTTP " + std::to_string(notice.failure.status)
                           : std::string(WebFailureText(notice.failure.kind));
  if (notice.failure.kind == WebFailureKind::ProxyFailed) {
    // What the proxy answered the tunnel request: a status, or a SOCKS proxy's reply.
    reason += " (" +
              (notice.failure.status != 0 ? "HTTP " + std::to_string(notice.failure.status)
                                          : notice.failure.message) +
              ")";
  }
  switch (notice.kind) {
    case RouteNotice::Kind::Rests:
      return notice.route + " rests " + span + " after " + reason;
    case RouteNotice::Kind::Dropped:
      return notice.route + " refused its credentials: not used again in this run";
    case RouteNotice::Kind::AllResting:
      return "every route rests: waiting " + span + " for " + notice.route;
    case RouteNotice::Kind::GaveUp:
      return std::string(kEveryRouteRefused);
  }
  return {};
}

RouteFault RouteFaultOf(const WebFailure& failure, bool retryAfter, bool viaProxy) {
  switch (failure.kind) {
    case WebFailureKind::HttpStatus:
      // The site limits the address the route leaves from.
      return failure.status == 429 || retryAfter ? RouteFault::Rest : RouteFault::None;
    case WebFailureKind::Connect:
      // Through a proxy, the connection that failed is the one to the proxy.
      return viaProxy ? RouteFault::Rest : RouteFault::None;
    case WebFailureKind::Resolve:
      // The proxy's own name; the site's name not resolving is the site's.
      return viaProxy && !failure.proxy.empty() ? RouteFault::Rest : RouteFault::None;
    case WebFailureKind::ProxyFailed:
      // Any answer to the tunnel request but 2xx, any SOCKS failure: another route may get
      // through where this one was turned away.
      return RouteFault::Rest;
    case WebFailureKind::ProxyRefused:
      return RouteFault::Credentials;
    case WebFailureKind::Reset:
      // A proxy that dies leaves no reply; a body cut short after its status line is the site's,
      // and resting the route for it would leave a run waiting in ever longer rests.
      return viaProxy && !failure.replyStarted ? RouteFault::Broke : RouteFault::None;
    default:
      return RouteFault::None;
  }
}

std::optional<std::chrono::seconds> RetryAfter(std::string_view value, long long now) {
  value = std::string_view(value).substr(0, value.find_last_not_of(' ') + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  long long seconds = 0;
  if (AllDigits(value)) {
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Digits past what a long long holds ask for more than is ever honoured.
    if (error == std::errc::result_out_of_range)
      seconds = kLongestRetryAfter;
    else if (error != std::errc() || end != value.data() + value.size())
      return std::nullopt;
  } else if (const std::optional<long long> date = HttpDateSeconds(value)) {
    seconds = *date - now;
  } else {
    return std::nullopt;
  }
  return std::chrono::seconds(std::clamp(seconds, 0LL, kLongestRetryAfter));
}

PoliteRequests::PoliteRequests(const Settings& settings, RunStop& stop, RetryObserver onRetry,
                               JobPace pace, RouteObserver onRoute)
    : stop_(stop),
      retries_(std::max(0, settings.Retries)),
      timings_(settings.Timings),
      pace_(pace),
      onRetry_(std::move(onRetry)),
      onRoute_(std::move(onRoute)),
      routes_(settings.Proxies, pace, settings.Timings) {}

void PoliteRequests::WaitAtGate() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (Clock::now() < gateOpens_ && !stop_.Stopped()) {
    const auto until = gateOpens_;
    lock.unlock();
    stop_.WaitUntil(until);
    lock.lock();
  }
}

void PoliteRequests::CloseGateUntil(Clock::time_point until) {
  std::lock_guard<std::mutex> lock(mutex_);
  gateOpens_ = std::max(gateOpens_, until);
}

std::string PoliteRequests::RouteOf(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = failedRoutes_.find(name);
  return found == failedRoutes_.end() ? std::string() : found->second;
}

void PoliteRequests::Tell(const RouteNotice& notice) {
  if (onRoute_) onRoute_(notice);
}

std::optional<std::size_t> PoliteRequests::TakeRoute(std::vector<bool>& skip) {
  while (!stop_.Stopped()) {
    const std::uint64_t seen = routes_.version();
    const Clock::time_point now = Clock::now();
    const RouteTable::Choice choice = routes_.Choose(skip, now);
    switch (choice.kind) {
      case RouteTable::Choice::Kind::Take:
        return choice.route;
      case RouteTable::Choice::Kind::None:
        return std::nullopt;
      case RouteTable::Choice::Kind::Wait:
        break;
    }
    if (!skip.empty() && !routes_.AnyAwake(skip, now)) {
      // A route that refuses for good rests ever longer: a name waits for no such rest while
      // the routes it has tried are there.
      skip.clear();
      continue;
    }
    if (choice.newlyAllResting) {
      Tell({.kind = RouteNotice::Kind::AllResting,
            .route = routes_.label(choice.firstBack),
            .rest = std::chrono::duration_cast<std::chrono::milliseconds>(choice.backAt - now)});
    }
    // A route that ends its request or is set aside may change the choice before `until`.
    stop_.WaitUntil(choice.until, [&] { return routes_.version() != seen; });
  }
  return std::nullopt;
}

std::string PoliteRequests::StopReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gaveUp_ ? std::string(kEveryRouteRefused) : std::string();
}

void PoliteRequests::CountRefusals(int inARow) {
  if (inARow < kRefusalsToGiveUp) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gaveUp_) return;
    gaveUp_ = true;
  }
  Tell({.kind = RouteNotice::Kind::GaveUp});
  stop_.Stop();
}

PoliteReply PoliteRequests::Send(const std::string& name, const std::string& url,
                                 WebRequestOptions options) {
  options.credentialsFor = 1;
  options.abort = [&stop = stop_] { return stop.AbortDue(); };
  if (options.timeout.count() <= 0) options.timeout = pace_.timeout;
  const bool several = routes_.size() > 1;
  std::vector<bool> tried(routes_.size(), false);
  bool movingOn = false;  // the last try's route was at fault: the next goes by another at once
  PoliteReply reply;
  auto finish = [&](PoliteReply& last) {
    if (several && last.failure.kind != WebFailureKind::None) {
      std::lock_guard<std::mutex> lock(mutex_);
      failedRoutes_[name] = last.route;
    }
    return std::move(last);
  };
  for (int retry = 0;;) {
    WaitAtGate();
    std::vector<bool> skip = movingOn ? tried : std::vector<bool>{};
    const std::optional<std::size_t> route = TakeRoute(skip);
    if (!route) {
      if (reply.failure.kind == WebFailureKind::None) {
        if (stop_.Stopped()) return NotAsked();
        // Every proxy refused its credentials before this name's turn: so fails the name.
        std::lock_guard<std::mutex> lock(mutex_);
        reply.failure = lastDropped_.failure;
        reply.route = lastDropped_.route;
      }
      // Every route left has been tried, or the stop came between two tries: the name was asked
      // and its last reason stands.
      return finish(reply);
    }
    // Back on a route it has tried, the name spends one of its retries.
    const bool retried = movingOn && skip.empty();
    if (stop_.Stopped() || (retried && retry >= retries_)) {
      routes_.Done(*route, Clock::now(), {.sent = false});
      stop_.Wake();
      if (reply.failure.kind == WebFailureKind::None) return NotAsked();
      return finish(reply);
    }
    if (retried) ++retry;

    const ProxyRoute& proxy = routes_.proxy(*route);
    PoliteReply attempt;
    std::string headers;
    WebRequestOptions each = options;
    each.proxy = proxy.url;
    each.proxyUser = proxy.user;
    each.proxyPassword = proxy.password;
    each.failure = &attempt.failure;
    each.responseHeaders = &headers;
    const Clock::time_point started = Clock::now();
    attempt.body = WebRequest(url, std::move(each));
    const Clock::time_point ended = Clock::now();
    if (several) attempt.route = routes_.label(*route);

    const WebFailure& failure = attempt.failure;
    // The wait a Retry-After asks for, in the run's seconds.
    std::optional<std::chrono::milliseconds> asked;
    if (failure.kind == WebFailureKind::HttpStatus) {
      if (const std::optional<std::chrono::seconds> seconds = RetryAfterOf(headers)) {
        asked = timings_.retryAfterSecond * seconds->count();
      }
    }
    const RouteFault fault = RouteFaultOf(failure, asked.has_value(), !proxy.url.empty());
    // With one route there is nowhere else to go: its faults are retried as the site's.
    const RouteFault setAside = several ? fault : RouteFault::None;
    if (setAside == RouteFault::Credentials) {
      if (routes_.Drop(*route)) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          lastDropped_ = attempt;
        }
        Tell({.kind = RouteNotice::Kind::Dropped, .route = attempt.route, .failure = failure});
      }
    } else if (setAside == RouteFault::Rest || setAside == RouteFault::Broke) {
      const std::optional<std::chrono::milliseconds> rest =
          routes_.Rest(*route, started, asked, ended);
      if (rest) {
        Tell({.kind = RouteNotice::Kind::Rests,
              .route = attempt.route,
              .failure = failure,
              .rest = *rest});
      }
    }
    const bool aborted = failure.kind == WebFailureKind::Aborted;
    const int refusals = routes_.Done(
        *route, ended,
        {.sent = !aborted,
         .refused = Refused(failure),
         .fault = fault,
         .answered = failure.kind == WebFailureKind::None ||
                     (failure.kind == WebFailureKind::HttpStatus && fault == RouteFault::None),
         .started = started});
    stop_.Wake();
    CountRefusals(refusals);
    // A try the stop cut short leaves the name with what the try before it said, if anything.
    if (aborted && reply.failure.kind != WebFailureKind::None) return finish(reply);
    reply = std::move(attempt);
    if (reply.failure.kind == WebFailureKind::None || aborted) return reply;

    if (setAside != RouteFault::None) {
      // Each route is tried once for a name before its retries are spent.
      tried[*route] = true;
      movingOn = routes_.AnyLeft(tried);
      if (movingOn) continue;
    }
    movingOn = false;
    Clock::time_point gateOpens{};
    if (!several && asked && retries_ > 0) {
      // The site asked the whole run to hold off, not this worker alone, whichever try it was.
      gateOpens = Clock::now() + asked.value_or(std::chrono::milliseconds(0));
      CloseGateUntil(gateOpens);
    }
    if (retry >= retries_ || (setAside == RouteFault::None && !MayPassOnRetry(reply.failure)) ||
        stop_.Stopped()) {
      return finish(reply);
    }
    ++retry;

    RetryNotice notice{.name = name, .url = url, .failure = reply.failure, .retry = retry};
    if (!several && asked) {
      notice.wait = asked.value_or(std::chrono::milliseconds(0));
      notice.wholeRun = true;
      notice.resume = gateOpens;
    } else {
      notice.wait = timings_.firstRetryWait * (1LL << std::min(retry - 1, 20));
      notice.resume = Clock::now() + notice.wait;
    }
    const Clock::time_point backedOff = notice.resume;
    // The routes' pace and rests may hold the retry longer than the wait asked for; the choice
    // of a route waits for those, and says when every route rests.
    if (const Clock::time_point slot = routes_.SoonestSlot(Clock::now()); slot > notice.resume) {
      notice.wait += std::chrono::duration_cast<std::chrono::milliseconds>(slot - notice.resume);
      notice.resume = slot;
    }
    if (onRetry_) onRetry_(notice);
    stop_.WaitUntil(backedOff);
  }
}

}  // namespace dh
