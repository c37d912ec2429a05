// RDAP bootstraps: any file either is refused or gives suffixes in lower case without edge dots,
// and every base the table hands out is an http(s) URL ending in "/" that the name's own suffix
// chose. Input: a name, a zero byte, the bootstrap.

#include <cstdint>
#include <string>

#include "pipeline/rdap_directory.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dh::fuzz::Expect;
  if (size > 1 << 16) return 0;
  dh::fuzz::FuzzInput input(data, size);
  const std::string name(input.Text());
  const std::string body(input.Rest());

  const std::optional<std::vector<dh::RdapService>> services = dh::ReadRdapBootstrap(body);
  if (!services) return 0;
  for (const dh::RdapService& service : *services) {
    Expect(!service.suffixes.empty() && !service.urls.empty(), "a service with both parts", "",
           body);
    for (const std::string& suffix : service.suffixes) {
      Expect(!suffix.empty() && suffix.front() != '.' && suffix.back() != '.',
             "a suffix without edge dots", suffix, body);
      for (char c : suffix) Expect(c < 'A' || c > 'Z', "a lower-case suffix", suffix, body);
    }
  }
  const dh::RdapDirectory directory(*services);
  for (const std::string& asked : {name, "x." + name, "a.b." + name}) {
    const std::optional<std::string> base = directory.BaseFor(asked);
    if (!base) continue;
    Expect((base->starts_with("https://") || base->starts_with("http://")) && base->ends_with('/'),
           "an http(s) base ending in /", *base, body);
  }
  return 0;
}
