#pragma once
// Which registry's RDAP service answers for a name: the bootstrap's suffixes and base URLs, the
// longest matching suffix winning and an https base preferred over an http one.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/rdap_json.h"

namespace dh {

class RdapDirectory {
 public:
  RdapDirectory() = default;
  explicit RdapDirectory(const std::vector<RdapService>& services);

  // The common TLDs' services as IANA published them, for when no bootstrap can be had.
  static RdapDirectory BuiltIn();

  // The base URL (ending in "/") for `asciiName` (A-labels, any case), or nothing when no
  // service covers it.
  std::optional<std::string> BaseFor(std::string_view asciiName) const;

  std::size_t size() const { return bases_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> bases_;  // suffix -> base URL
};

// ".cn" for "abc.com.cn": the suffix a refusal names, the name's last label.
std::string TopLevelOf(std::string_view asciiName);

}  // namespace dh
