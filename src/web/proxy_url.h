#pragma once
// The proxy a user names: http://, socks5:// or socks5h://, with an optional user:password@
// written percent-encoded as in any URL.

#include <string>
#include <string_view>

namespace dh {

struct ProxyUrl {
  std::string url;       // scheme://host:port, without the credentials: WebRequest's `proxy`
  std::string user;      // decoded, for `proxyUser`
  std::string password;  // decoded, for `proxyPassword`; never to be shown
};

// False for anything else, with a reason in `error` that never repeats the text (it may hold the
// password). A proxy without a scheme is taken as http://; one without a port uses 1080, as
// libcurl does.
bool ParseProxyUrl(std::string_view text, ProxyUrl* proxy, std::string* error);

}  // namespace dh
