#include "pipeline/polite_request.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <thread>

#include "util/text.h"
#include "web/header_lines.h"

namespace dh {
namespace {

constexpr long long kLongestRetryAfter = 60;

std::chrono::milliseconds SecondInMs() {
  const int unit = GetWebSettings().timeoutUnitMs;
  return std::chrono::milliseconds(unit >= 1 ? unit : 1000);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::optional<std::chrono::seconds> RetryAfterOf(const std::string& headerLines) {
  for (const std::string& line : SplitText(headerLines, "\r\n")) {
    std::string name = HeaderName(line);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "retry-after") {
      return RetryAfter(HeaderValue(line), static_cast<long long>(std::time(nullptr)));
    }
  }
  return std::nullopt;
}

}  // namespace

bool MayPassOnRetry(const WebFailure& failure) {
  switch (failure.kind) {
    case WebFailureKind::HttpStatus:
      return failure.status == 429 || failure.status == 503;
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

std::optional<std::chrono::seconds> RetryAfter(std::string_view value, long long now) {
  value = std::string_view(value).substr(0, value.find_last_not_of(' ') + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  long long seconds = 0;
  if (AllDigits(value)) {
    // Digits past what is honoured need not be read.
    for (char c : value) {
      seconds = std::min(seconds * 10 + (c - '0'), kLongestRetryAfter + 1);
    }
  } else if (const std::optional<long long> date = HttpDateSeconds(value)) {
    seconds = *date - now;
  } else {
    return std::nullopt;
  }
  return std::chrono::seconds(std::clamp(seconds, 0LL, kLongestRetryAfter));
}

PoliteRequests::PoliteRequests(const Settings& settings, RunStop& stop, RetryObserver onRetry)
    : stop_(stop),
      proxy_(settings.Proxies.empty() ? "" : settings.Proxies.front().url),
      proxyUser_(settings.Proxies.empty() ? "" : settings.Proxies.front().user),
      proxyPassword_(settings.Proxies.empty() ? "" : settings.Proxies.front().password),
      retries_(std::max(0, settings.Retries)),
      onRetry_(std::move(onRetry)) {}

void PoliteRequests::WaitAtGate() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (std::chrono::steady_clock::now() < gateOpens_ && !stop_.Stopped()) {
    const auto until = gateOpens_;
    lock.unlock();
    stop_.WaitUntil(until);
    lock.lock();
  }
}

void PoliteRequests::CloseGateUntil(std::chrono::steady_clock::time_point until) {
  std::lock_guard<std::mutex> lock(mutex_);
  gateOpens_ = std::max(gateOpens_, until);
}

PoliteReply PoliteRequests::Send(const std::string& name, const std::string& url,
                                 WebRequestOptions options) {
  options.proxy = proxy_;
  options.proxyUser = proxyUser_;
  options.proxyPassword = proxyPassword_;
  options.credentialsFor = 1;
  options.abort = [&stop = stop_] { return stop.AbortDue(); };
  for (int retry = 0;; ++retry) {
    WaitAtGate();
    PoliteReply reply;
    if (stop_.Stopped()) {
      reply.failure = {.kind = WebFailureKind::Aborted, .message = "stopped"};
      return reply;
    }
    std::string headers;
    WebRequestOptions each = options;
    each.failure = &reply.failure;
    each.responseHeaders = &headers;
    reply.body = WebRequest(url, std::move(each));
    if (retry >= retries_ || !MayPassOnRetry(reply.failure)) return reply;

    RetryNotice notice{.name = name, .url = url, .failure = reply.failure, .retry = retry + 1};
    const std::chrono::milliseconds second = SecondInMs();
    const std::optional<std::chrono::seconds> asked =
        reply.failure.status != 0 ? RetryAfterOf(headers) : std::nullopt;
    if (asked) {
      // The site asked the whole run to hold off, not this worker alone.
      notice.wait = second * asked->count();
      notice.wholeRun = true;
      notice.resume = std::chrono::steady_clock::now() + notice.wait;
      CloseGateUntil(notice.resume);
    } else {
      notice.wait = second * (1LL << std::min(retry, 20));
      notice.resume = std::chrono::steady_clock::now() + notice.wait;
    }
    if (onRetry_) onRetry_(notice);
    stop_.WaitUntil(notice.resume);
  }
}

}  // namespace dh
