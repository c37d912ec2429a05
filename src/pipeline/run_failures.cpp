#include "pipeline/run_failures.h"

#include <algorithm>

namespace dh {
namespace {

// "host:port" of an https URL, the port 443 when the URL gives none.
std::string HostAndPort(const std::string& url) {
  std::string rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest.erase(0, scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const auto close = rest.rfind(']');
  const auto colon = rest.rfind(':');
  const bool hasPort = colon != std::string::npos && (close == std::string::npos || colon > close);
  return hasPort ? rest : rest + ":443";
}

}  // namespace

std::string RunFailures::Describe(const WebFailure& failure, const std::string& url,
                                  const std::string& route) {
  if (!failure.reason.empty())
    return route.empty() ? failure.reason : failure.reason + " via " + route;
  if (failure.kind == WebFailureKind::HttpStatus) {
    return "HTTP " + std::to_string(failure.status) +
           (route.empty() ? " from " + HostAndPort(url) : " via " + route);
  }
  if (failure.kind == WebFailureKind::ProxyFailed) {
    const std::string answer =
        failure.status != 0 ? "HTTP " + std::to_string(failure.status) : failure.message;
    return std::string(WebFailureText(failure.kind)) + " (" + answer + " from " + failure.proxy +
           ")";
  }
  if (!failure.proxy.empty() && failure.kind == WebFailureKind::Connect) {
    return "could not connect to the proxy " + failure.proxy;
  }
  if (!failure.proxy.empty() && failure.kind == WebFailureKind::Resolve) {
    return "could not resolve the proxy " + failure.proxy;
  }
  std::string text(WebFailureText(failure.kind));
  return route.empty() ? text : text + " via " + route;
}

void RunFailures::Record(const std::string& name, const WebFailure& failure,
                         const std::string& url) {
  const std::string route = routeOf_ ? routeOf_(name) : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  Reason& reason = reasons_[{failure.kind, failure.status, route, failure.reason}];
  if (reason.count == 0) {
    reason.example = Describe(failure, url, route);
    reason.first = total_;
  }
  ++reason.count;
  ++total_;
  // Under the lock, so an observer that writes a file sees one name at a time.
  if (observer_) observer_(name, failure);
}

long long RunFailures::Total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

std::string RunFailures::Summary() const {
  std::vector<Reason> reasons;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, reason] : reasons_) reasons.push_back(reason);
  }
  std::sort(reasons.begin(), reasons.end(), [](const Reason& a, const Reason& b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  });
  std::string text;
  for (const Reason& reason : reasons) {
    if (!text.empty()) text += "; ";
    text += std::to_string(reason.count) + " " + reason.example;
  }
  return text;
}

}  // namespace dh
