#include "pipeline/rdap_directory.h"

#include "util/text.h"

namespace dh {
namespace {

// The facts of IANA's file for the TLDs the listing brings (com, net) and a few common ones.
constexpr std::pair<const char*, const char*> kBuiltIn[] = {
    {"com", "https://rdap.verisign.com/com/v1/"},
    {"net", "https://rdap.verisign.com/net/v1/"},
    {"org", "https://rdap.publicinterestregistry.org/rdap/"},
    {"info", "https://rdap.identitydigital.services/rdap/"},
    {"xyz", "https://rdap.centralnic.com/xyz/"},
    {"top", "https://rdap.zdnsgtld.com/top/"},
};

// The https URL when there is one, else the first; a base always ends in "/" so that
// "domain/NAME" can follow it.
std::optional<std::string> PreferredBase(const std::vector<std::string>& urls) {
  const std::string* chosen = nullptr;
  for (const std::string& url : urls) {
    const std::string lowered = AsciiLowered(url);
    if (lowered.starts_with("https://")) {
      chosen = &url;
      break;
    }
    if (!chosen && lowered.starts_with("http://")) chosen = &url;
  }
  if (!chosen) return std::nullopt;
  return chosen->ends_with('/') ? *chosen : *chosen + "/";
}

}  // namespace

RdapDirectory::RdapDirectory(const std::vector<RdapService>& services) {
  for (const RdapService& service : services) {
    const std::optional<std::string> base = PreferredBase(service.urls);
    if (!base) continue;
    // A suffix listed twice keeps its first service, as a reader of the file top down would.
    for (const std::string& suffix : service.suffixes) bases_.emplace(suffix, *base);
  }
}

RdapDirectory RdapDirectory::BuiltIn() {
  std::vector<RdapService> services;
  for (const auto& [suffix, url] : kBuiltIn) services.push_back({{suffix}, {url}});
  return RdapDirectory(services);
}

std::optional<std::string> RdapDirectory::BaseFor(std::string_view asciiName) const {
  std::string name = AsciiLowered(asciiName);
  while (!name.empty() && name.back() == '.') name.pop_back();
  // Longest first: the whole name past its first label, then each shorter suffix.
  for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
    if (const auto found = bases_.find(std::string_view(name).substr(dot + 1));
        found != bases_.end()) {
      return found->second;
    }
  }
  return std::nullopt;
}

std::string TopLevelOf(std::string_view asciiName) {
  std::string name = AsciiLowered(asciiName);
  while (!name.empty() && name.back() == '.') name.pop_back();
  const auto dot = name.rfind('.');
  return "." + (dot == std::string::npos ? name : name.substr(dot + 1));
}

}  // namespace dh
