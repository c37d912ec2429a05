#pragma once
// How every job of the program asks a site: through the settings' proxy, never while the site
// has told the run to wait, and again after a failure that may pass (no reply at all, 429, 503),
// up to the settings' number of retries, after 1 s, 2 s, 4 s ... A Retry-After on such a reply
// closes the run's gate for that long (60 s at most), so every worker of the run waits, not only
// the one that was told.
//
// Every wait counts its seconds in WebSettings::timeoutUnitMs, as the time-outs do: tests that
// shrink the one shrink the others.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/run_stop.h"
#include "shell/settings.h"
#include "web/web_request.h"

namespace dh {

struct PoliteReply {
  Bytes body;          // as WebRequest returns it, an error page's too
  WebFailure failure;  // of the last try; kind None when the reply is one to read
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

class PoliteRequests {
 public:
  // Every wait ends at `stop`, and a request in flight is aborted once its grace is over.
  PoliteRequests(const Settings& settings, RunStop& stop, RetryObserver onRetry = nullptr);
  PoliteRequests(const PoliteRequests&) = delete;
  PoliteRequests& operator=(const PoliteRequests&) = delete;

  // Sends `url` for `name` with `options`, the proxy and its credentials filled in.
  PoliteReply Send(const std::string& name, const std::string& url, WebRequestOptions options);

 private:
  void WaitAtGate();
  void CloseGateUntil(std::chrono::steady_clock::time_point until);

  RunStop& stop_;
  std::string proxy_;
  std::string proxyUser_;
  std::string proxyPassword_;
  int retries_;
  RetryObserver onRetry_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point gateOpens_{};
};

// Whether a try that ended with `failure` may be worth another: no reply came, or the site said
// it is busy (429, 503).
bool MayPassOnRetry(const WebFailure& failure);

// The wait a Retry-After value asks for: delta seconds or an HTTP date (against `now`, seconds
// since the epoch), never below 0 nor above 60 s; nothing when the value is neither.
std::optional<std::chrono::seconds> RetryAfter(std::string_view value, long long now);

}  // namespace dh
