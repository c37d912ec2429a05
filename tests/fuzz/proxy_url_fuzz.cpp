// Proxy URLs as users write them. Every byte 0x01 of the input stands for a password-like word,
// so that the fuzzer can put one anywhere with a single byte; a refusal never repeats the text,
// so it never shows that word, wherever it stood.

#include <cstdint>
#include <string>
#include <string_view>

#include "reference.h"
#include "web/proxy_url.h"

namespace {

constexpr std::string_view kSecret = "s3cretPW";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dh::fuzz::Expect;
  if (size > 4096) return 0;
  std::string text;
  for (const char& c : std::string_view(reinterpret_cast<const char*>(data), size)) {
    text += c == '\x01' ? kSecret : std::string_view(&c, 1);
  }
  dh::ProxyUrl proxy;
  std::string error;
  if (!dh::ParseProxyUrl(text, &proxy, &error)) {
    Expect(!error.empty(), "a refusal says why", error, text);
    Expect(error.find(kSecret) == std::string::npos, "no password in the error", error, text);
    return 0;
  }
  Expect(error.empty(), "no error when taken", error, text);
  // The credentials travel apart from the URL; libcurl would otherwise send them as written.
  Expect(proxy.url.find('@') == std::string::npos, "a proxy URL without credentials", proxy.url,
         text);
  Expect(!proxy.user.empty() || proxy.password.empty(), "a password has a user", proxy.url, text);
  for (std::string_view scheme : {"http://", "socks5://", "socks5h://"}) {
    if (proxy.url.starts_with(scheme)) return 0;
  }
  Expect(false, "a known scheme", proxy.url, text);
  return 0;
}
