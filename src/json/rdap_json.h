#pragma once
// The two RDAP documents the availability check reads, as data only: a registry's reply about
// one domain, and the bootstrap that says which registry serves which TLD. Bounded in size; texts
// stay UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dh {

// What a reply tells about one domain; nothing else of it is kept.
struct RdapDomainReply {
  bool domain = false;    // objectClassName is "domain"
  std::string ldhName;    // as the registry wrote it (often upper case)
  std::string registrar;  // the fn of the first entity with the registrar role, else its handle
  std::string expires;    // the eventDate of the expiration event
};

// Nothing when `body` is no JSON object or is larger than a reply can sensibly be.
std::optional<RdapDomainReply> ReadRdapDomainReply(std::string_view body);

// One service of the bootstrap: the TLDs (or longer suffixes) and the base URLs that serve them.
struct RdapService {
  std::vector<std::string> suffixes;  // lower case, without dots at either end
  std::vector<std::string> urls;
};

// Nothing when `body` is no bootstrap: not a JSON object, no "services" array.
std::optional<std::vector<RdapService>> ReadRdapBootstrap(std::string_view body);

}  // namespace dh
