#pragma once
// The program's settings: the hosts of the three endpoints (host or host:port, https) and the
// web options. Built-in defaults, overridden once at start-up from the command line.

#include <string>

namespace dh {

struct Settings {
  std::string ExpiredListHost = "www.west.cn";
  std::string AvailabilityCheckHost = "www.domain-reseller.example";
  std::string FilingSearchHost = "www.icp-search.example";
};

}  // namespace dh
