#pragma once
// The program's settings: the hosts of the three endpoints (host or host:port, https), the routes
// requests take, the pace and retries of the jobs, and the waits they use. Built-in defaults,
// overridden once at start-up from the settings file and the command line.

#include <chrono>
#include <string>
#include <vector>

namespace dh {

// One proxy a request may go through.
struct ProxyRoute {
  std::string url;       // SCHEME://HOST[:PORT] without credentials (http, socks5, socks5h)
  std::string user;      // percent-decoded; empty when the proxy asks none
  std::string password;  // percent-decoded; never printed
};

// How long the jobs wait, and for what. Defaults are what users get; tests give short ones.
struct JobTimings {
  std::chrono::milliseconds requestTimeout{15000};     // connect, and no byte moving
  std::chrono::milliseconds filingTimeout{5000};       // the same for the filing search
  std::chrono::milliseconds firstRetryWait{1000};      // doubled for each further retry
  std::chrono::milliseconds retryAfterSecond{1000};    // how long one Retry-After second lasts
  std::chrono::milliseconds firstRouteRest{30000};     // a route set aside without a Retry-After,
  std::chrono::milliseconds longestRouteRest{600000};  // doubling while it keeps failing
  std::chrono::milliseconds stopGrace{2000};  // requests in flight at a stop, before they abort
};

// Who answers the availability check: a reseller's endpoint, or the registries' RDAP service.
enum class AvailabilitySource { Unset, Rdap, Reseller };

struct Settings {
  std::string ExpiredListHost = "www.west.cn";
  // No built-in value: a check without its host sends nothing and says so.
  std::string AvailabilityCheckHost;
  std::string FilingSearchHost;
  // The proxies requests are spread over; empty goes direct.
  std::vector<ProxyRoute> Proxies;
  int FilingDelayMs = 0;  // the least time between two filing requests on one route
  int AvailabilityWorkers = 16;
  double AvailabilityRate = 0;         // availability requests per second on one route; 0: no cap
  bool AvailabilityRateGiven = false;  // else RDAP keeps its own polite pace
  // Unset: the reseller when its host is set, else RDAP.
  AvailabilitySource AvailabilityFrom = AvailabilitySource::Unset;
  // A FILE or URL of the RDAP bootstrap used alone: no cache, no built-in table, no download.
  std::string RdapBootstrap;
  std::string RdapCacheFile;  // where IANA's bootstrap is kept between runs; empty keeps none
  std::string RdapIanaUrl = "https://data.iana.org/rdap/dns.json";
  int Retries = 0;      // further tries of a request that failed or was told to wait
  bool Journal = true;  // the window writes its lists' lines to journal files
  JobTimings Timings;
};

inline bool AvailabilityByRdap(const Settings& settings) {
  return settings.AvailabilityFrom == AvailabilitySource::Rdap ||
         (settings.AvailabilityFrom == AvailabilitySource::Unset &&
          settings.AvailabilityCheckHost.empty());
}

}  // namespace dh
