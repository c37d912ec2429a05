#pragma once
// The proxy a user names: http://, socks5:// or socks5h://, with an optional user:password@
// written percent-encoded as in any URL. Read by libcurl's own URL parser, so that a proxy means
// here what it will mean on the wire.

#include <string>
#include <string_view>

namespace dh {

struct ProxyUrl {
  std::string url;       // scheme://host:port, without the credentials: WebRequest's `proxy`
  std::string user;      // decoded, for `proxyUser`
  std::string password;  // decoded, for `proxyPassword`; never to be shown
};

// False for anything else, with a reason in `error` ("proxy: ...") that never repeats the text
// (it may hold the password). A proxy without a scheme is taken as http://, as curl takes it; one
// without a port uses 1080, as libcurl does. A user or password whose escapes would decode to a
// control byte, or that holds a broken escape, is refused with the part named.
bool ParseProxyUrl(std::string_view text, ProxyUrl* proxy, std::string* error);

// How a proxy is named in messages and reports: its host:port, the scheme too unless http, the
// port 1080 when it has none (as libcurl takes it), and the user when there is one, so two
// proxies that differ only in their user are told apart: "ann@proxy.lan:3128",
// "socks5h://bob@s.lan:1080". Never the password.
std::string ProxyLabel(std::string_view url, std::string_view user);

}  // namespace dh
