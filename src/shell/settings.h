#pragma once
// The program's settings: the hosts of the three endpoints (host or host:port, https) and the
// web options. Built-in defaults, overridden once at start-up from the settings file and the
// command line.

#include <string>

namespace dh {

struct Settings {
  std::string ExpiredListHost = "www.west.cn";
  std::string AvailabilityCheckHost = "www.domain-reseller.example";
  std::string FilingSearchHost = "www.icp-search.example";
  // SCHEME://HOST[:PORT] without credentials (http, socks5, socks5h); empty goes direct.
  std::string Proxy;
  std::string ProxyUser;      // percent-decoded; empty when the proxy asks none
  std::string ProxyPassword;  // percent-decoded; never printed
  int FilingDelayMs = 0;      // a wait between two filing lookups
  int AvailabilityWorkers = 16;
  int Retries = 0;  // further tries of a request that failed or was told to wait
};

}  // namespace dh
