#pragma once
// What went wrong in one run of a job: how many requests failed for each reason and route, with
// one example of each, and a word to an observer for every name that ended failed. The workers of
// one run share it; a new run gets a new one, so a run's counts are its own.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "web/web_request.h"

namespace dh {

class RunFailures {
 public:
  // Called for each failed name, on the worker that met the failure, one call at a time.
  using Observer = std::function<void(const std::string& name, const WebFailure& failure)>;
  // The route a name's last try took, when a run has several; empty otherwise.
  using RouteLookup = std::function<std::string(const std::string& name)>;

  explicit RunFailures(Observer observer = nullptr, RouteLookup routeOf = nullptr)
      : observer_(std::move(observer)), routeOf_(std::move(routeOf)) {}
  RunFailures(const RunFailures&) = delete;
  RunFailures& operator=(const RunFailures&) = delete;

  // Counts the last outcome of the request for `name` (program text) sent to `url`.
  void Record(const std::string& name, const WebFailure& failure, const std::string& url);

  long long Total() const;
  // "5 timed out; 2 HTTP 429 from host:443": each reason once with its count, the most frequent
  // first; empty when nothing failed. With several routes each reason counts by route:
  // "3 HTTP 429 via proxy2.lan:3128; 1 timed out via direct".
  std::string Summary() const;

  // "HTTP 429 from host:443" for a refusing reply; "could not connect to the proxy h:p" and
  // "could not connect through the proxy (HTTP 502 from h:p)" for the proxy's failures; the
  // failure's own reason when it has one; else the reason's short name; with a route,
  // "HTTP 429 via proxy2.lan:3128".
  static std::string Describe(const WebFailure& failure, const std::string& url,
                              const std::string& route = "");

 private:
  struct Reason {
    long long count = 0;
    std::string example;
    long long first = 0;  // when the reason first came, to order ties
  };
  mutable std::mutex mutex_;
  std::map<std::tuple<WebFailureKind, int, std::string, std::string>, Reason> reasons_;
  long long total_ = 0;
  Observer observer_;
  RouteLookup routeOf_;
};

}  // namespace dh
