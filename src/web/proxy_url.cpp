#include "web/proxy_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "util/text.h"

namespace dh {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// One part of the URL, percent-decoded when asked. An absent part is empty; any other failure
// (libcurl refuses to decode a control byte) is returned as it is.
CURLUcode Part(CURLU* url, CURLUPart part, std::string& value, unsigned int flags = 0) {
  value.clear();
  char* raw = nullptr;
  const CURLUcode code = curl_url_get(url, part, &raw, flags);
  const CurlString owned(raw);
  if (code == CURLUE_OK && owned) value = owned.get();
  const bool absent = code == CURLUE_NO_USER || code == CURLUE_NO_PASSWORD ||
                      code == CURLUE_NO_PORT || code == CURLUE_NO_QUERY ||
                      code == CURLUE_NO_FRAGMENT || code == CURLUE_NO_HOST;
  return absent ? CURLUE_OK : code;
}

std::string Part(CURLU* url, CURLUPart part) {
  std::string value;
  Part(url, part, value);
  return value;
}

bool Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// libcurl passes a '%' that starts no escape through as it is; a password typed with a broken
// escape is far more likely a mistake than a literal '%'.
bool BrokenEscape(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    if (i + 2 >= raw.size()) return true;
    if (!std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      return true;
    }
    i += 2;
  }
  return false;
}

// The user or the password, decoded; false with the reason naming the part.
bool Credential(CURLU* url, CURLUPart part, const char* name, std::string& value,
                std::string* error) {
  std::string raw;
  if (Part(url, part, raw) != CURLUE_OK) {
    return Fail(error, std::string("proxy: the ") + name + " cannot be read");
  }
  if (BrokenEscape(raw)) {
    return Fail(error, std::string("proxy: the ") + name +
                           " holds a '%' that starts no %XX escape (write % as %25)");
  }
  // libcurl refuses to decode bytes below 0x20; DEL is as much a control byte.
  if (Part(url, part, value, CURLU_URLDECODE) != CURLUE_OK ||
      value.find('\x7F') != std::string::npos) {
    return Fail(error, std::string("proxy: the ") + name +
                           " holds an escaped control byte (%00-%1F or %7F)");
  }
  return true;
}

constexpr const char* kShape =
    "proxy: must be http://, socks5:// or socks5h://[USER:PASSWORD@]HOST[:PORT]";

}  // namespace

bool ParseProxyUrl(std::string_view text, ProxyUrl* proxy, std::string* error) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Fail(error, "proxy: out of memory");
  const std::string given = text.find("://") == std::string_view::npos
                                ? "http://" + std::string(text)
                                : std::string(text);
  if (text.empty() || given.find_first_of(" \t\r\n") != std::string::npos) {
    return Fail(error, kShape);
  }
  // libcurl takes the first '@' as the end of the credentials; a second one means a raw '@' in
  // the password, which would send the wrong password to the wrong host.
  const std::size_t authority = given.find("://") + 3;
  const std::string_view hostPart =
      std::string_view(given).substr(authority, given.find_first_of("/?#", authority) - authority);
  if (std::count(hostPart.begin(), hostPart.end(), '@') > 1) {
    return Fail(error,
                "proxy: the user and password must be percent-encoded (%40 for @, %3A for :)");
  }
  if (curl_url_set(url.get(), CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return Fail(error, kShape);
  }
  const std::string scheme = Part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "socks5" && scheme != "socks5h") return Fail(error, kShape);
  const std::string path = Part(url.get(), CURLUPART_PATH);
  if ((!path.empty() && path != "/") || !Part(url.get(), CURLUPART_QUERY).empty() ||
      !Part(url.get(), CURLUPART_FRAGMENT).empty()) {
    return Fail(error, "proxy: a proxy URL has no path");
  }
  ProxyUrl result;
  if (!Credential(url.get(), CURLUPART_USER, "user", result.user, error) ||
      !Credential(url.get(), CURLUPART_PASSWORD, "password", result.password, error)) {
    return false;
  }
  if (result.user.empty() && !result.password.empty()) {
    return Fail(error, "proxy: a password needs a user");
  }
  const std::string host = Part(url.get(), CURLUPART_HOST);
  if (host.empty()) return Fail(error, "proxy: no host");
  std::string port = Part(url.get(), CURLUPART_PORT);
  if (port.empty()) port = "1080";
  if (port == "0") return Fail(error, "proxy: the port must be 1 to 65535");
  result.url = scheme + "://" + host + ":" + port;
  if (proxy) *proxy = std::move(result);
  return true;
}

std::string ProxyLabel(std::string_view url, std::string_view user) {
  std::string_view scheme;
  std::string_view place = url;
  if (const std::size_t end = url.find("://"); end != std::string_view::npos) {
    scheme = url.substr(0, end + 3);
    place = url.substr(end + 3);
  }
  place = place.substr(0, place.find('/'));
  const std::size_t close = place.rfind(']');
  const std::size_t colon = place.rfind(':');
  const bool hasPort =
      colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
  std::string label;
  if (!EqualsIgnoringAsciiCase(scheme, "http://")) label += scheme;
  if (!user.empty()) label += std::string(user) + "@";
  label += place;
  if (!hasPort) label += ":1080";
  return label;
}

}  // namespace dh
