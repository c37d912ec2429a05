#pragma once
// Availability from the registries' own RDAP service: GET <base>domain/<A-label> with the base
// from the bootstrap. 404 is free (not registered, which a reserved name may also be); a domain
// object for the name asked is taken; anything else fails with its reason, never free. Each
// RDAP server keeps its own pace and its own gate, so one registry's Retry-After holds up only
// the names it serves.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "pipeline/polite_request.h"
#include "pipeline/rdap_bootstrap.h"

namespace dh {

struct RdapAnswer {
  enum class Kind { Free, Taken, Failed, NotAsked } kind = Kind::NotAsked;
  WebFailure failure;     // Failed: why, with `reason` set where the web layer has no name for it
  std::string url;        // what was asked, when something was
  std::string route;      // the route of the last try, when there are several
  std::string registrar;  // Taken: UTF-8, as the registry names it
  std::string expires;    // Taken: the expiration event's date as given
};

// What an RDAP reply says about `asciiName`, given how its request ended.
RdapAnswer ReadRdapAnswer(const std::string& asciiName, const WebFailure& failure,
                          const Bytes& body);

class RdapSource {
 public:
  static constexpr double kPoliteRate = 10;  // requests a second on one server and route

  RdapSource(const Settings& settings, RunStop& stop, RdapBootstrap& bootstrap,
             RetryObserver onRetry = nullptr, RouteObserver onRoute = nullptr);
  RdapSource(const RdapSource&) = delete;
  RdapSource& operator=(const RdapSource&) = delete;

  // Asks for `utf8Name`; a name libidn2 refuses fails with its reason, unsent.
  RdapAnswer Ask(const std::string& utf8Name);

  // Which bootstraps answered this run's names: "built-in table", "FILE then ...".
  std::string BootstrapNote() const;

 private:
  PoliteRequests& RequestsFor(const std::string& server);

  const Settings settings_;
  RunStop& stop_;
  RdapBootstrap& bootstrap_;
  RetryObserver onRetry_;
  RouteObserver onRoute_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<PoliteRequests>> servers_;
  std::vector<std::string> sources_;  // in the order first used
};

}  // namespace dh
