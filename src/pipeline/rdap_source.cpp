#include "pipeline/rdap_source.h"

#include <algorithm>

#include "json/rdap_json.h"
#include "util/idna.h"
#include "util/text.h"

namespace dh {
namespace {

constexpr char kUnreadable[] = "unreadable RDAP reply";

// "https://host:port" of a base URL: the server whose pace and gate a request keeps.
std::string ServerOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  return url.substr(0, url.find_first_of("/?#", start));
}

RdapAnswer Failed(WebFailure failure, std::string url = "") {
  return {.kind = RdapAnswer::Kind::Failed, .failure = std::move(failure), .url = std::move(url)};
}

WebFailure Reason(std::string reason) {
  return {.kind = WebFailureKind::Other, .reason = std::move(reason)};
}

}  // namespace

RdapAnswer ReadRdapAnswer(const std::string& asciiName, const WebFailure& failure,
                          const Bytes& body) {
  if (failure.kind == WebFailureKind::Aborted) return {.kind = RdapAnswer::Kind::NotAsked};
  // Not registered. An error page of a 404 may say anything; the status is the answer.
  if (failure.kind == WebFailureKind::HttpStatus && failure.status == 404) {
    return {.kind = RdapAnswer::Kind::Free};
  }
  if (failure.kind != WebFailureKind::None) return Failed(failure);
  const std::optional<RdapDomainReply> reply = ReadRdapDomainReply(body);
  // Registries answer in upper case; any other name is no answer about this one.
  if (!reply || !reply->domain || !EqualsIgnoringAsciiCase(reply->ldhName, asciiName)) {
    return Failed(Reason(kUnreadable));
  }
  return {
      .kind = RdapAnswer::Kind::Taken, .registrar = reply->registrar, .expires = reply->expires};
}

RdapSource::RdapSource(const Settings& settings, RunStop& stop, RdapBootstrap& bootstrap,
                       RetryObserver onRetry, RouteObserver onRoute)
    : settings_(settings),
      stop_(stop),
      bootstrap_(bootstrap),
      // A Retry-After holds only the server that sent it, never the whole run.
      onRetry_(onRetry ? RetryObserver([onRetry](const RetryNotice& notice) {
        RetryNotice own = notice;
        own.wholeRun = false;
        onRetry(own);
      })
                       : nullptr),
      onRoute_(std::move(onRoute)) {}

PoliteRequests& RdapSource::RequestsFor(const std::string& server) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<PoliteRequests>& requests = servers_[server];
  if (!requests) {
    const JobPace pace{
        .perSecond = settings_.AvailabilityRateGiven ? settings_.AvailabilityRate : kPoliteRate,
        .timeout = settings_.Timings.requestTimeout};
    requests = std::make_unique<PoliteRequests>(settings_, stop_, onRetry_, pace, onRoute_);
  }
  return *requests;
}

RdapAnswer RdapSource::Ask(const std::string& utf8Name) {
  const AsciiName ascii = ToAsciiName(utf8Name);
  if (ascii.name.empty()) return Failed(Reason("not a domain name: " + ascii.refusal));

  const RdapBootstrapView view = bootstrap_.Current();
  if (!view.directory) return Failed(Reason(view.error));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(sources_.begin(), sources_.end(), view.source) == sources_.end()) {
      sources_.push_back(view.source);
    }
  }
  const std::optional<std::string> base = view.directory->BaseFor(ascii.name);
  if (!base) {
    return Failed(
        Reason("no RDAP service for " + TopLevelOf(ascii.name) + ": set an availability host"));
  }

  const std::string url = *base + "domain/" + ascii.name;
  // The reply's Content-Type is not held against it: registries send application/json too.
  const PoliteReply reply = RequestsFor(ServerOf(*base))
                                .Send(utf8Name, url, {.headers = "Accept: application/rdap+json"});
  RdapAnswer answer = ReadRdapAnswer(ascii.name, reply.failure, reply.body);
  answer.url = url;
  answer.route = reply.route;
  return answer;
}

std::string RdapSource::BootstrapNote() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string note;
  for (const std::string& source : sources_) note += (note.empty() ? "" : " then ") + source;
  return note;
}

}  // namespace dh
