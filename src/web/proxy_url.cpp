#include "web/proxy_url.h"

#include <curl/curl.h>

#include <memory>

namespace dh {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// One part of the URL, percent-decoded when asked; empty when absent.
std::string Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return {};
  const CurlString owned(raw);
  return owned ? std::string(owned.get()) : std::string();
}

bool Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

}  // namespace

bool ParseProxyUrl(std::string_view text, ProxyUrl* proxy, std::string* error) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Fail(error, "proxy: out of memory");
  // libcurl's own parser, so that the proxy means here what it will mean on the wire.
  const std::string given = text.find("://") == std::string_view::npos
                                ? "http://" + std::string(text)
                                : std::string(text);
  if (text.empty() || given.find_first_of(" \t\r\n") != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, given.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return Fail(error, "proxy: not a URL of the form scheme://[user:password@]host:port");
  }
  const std::string scheme = Part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "socks5" && scheme != "socks5h") {
    return Fail(error, "proxy: the scheme must be http, socks5 or socks5h");
  }
  const std::string path = Part(url.get(), CURLUPART_PATH);
  if ((!path.empty() && path != "/") || !Part(url.get(), CURLUPART_QUERY).empty() ||
      !Part(url.get(), CURLUPART_FRAGMENT).empty()) {
    return Fail(error, "proxy: a proxy URL has no path");
  }
  ProxyUrl result;
  result.user = Part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  result.password = Part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (result.user.empty() && !result.password.empty()) {
    return Fail(error, "proxy: a password needs a user");
  }
  const std::string host = Part(url.get(), CURLUPART_HOST);
  if (host.empty()) return Fail(error, "proxy: no host");
  std::string port = Part(url.get(), CURLUPART_PORT);
  if (port.empty()) port = "1080";
  result.url = scheme + "://" + host + ":" + port;
  if (proxy) *proxy = std::move(result);
  return true;
}

}  // namespace dh
