#pragma once
// The one HTTP operation of the program, over libcurl. No curl type leaves src/web.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/charset.h"

namespace dh {

// A reusable request handle owned by the caller (a curl easy handle underneath, so reusing it
// keeps its connections). WebRequest holds an extra reference for the length of a call.
class RequestObject {
 public:
  static std::shared_ptr<RequestObject> Create();  // null when the handle cannot be made
  ~RequestObject();
  RequestObject(const RequestObject&) = delete;
  RequestObject& operator=(const RequestObject&) = delete;

  struct Handle;
  Handle& handle() { return *handle_; }

 private:
  explicit RequestObject(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Why a request gave no usable reply.
enum class WebFailureKind {
  None,
  Resolve,          // the server's (or the proxy's) name did not resolve
  Connect,          // no TCP connection to the server or the proxy
  ProxyRefused,     // the proxy refused the credentials: a 407 (or a 401 only it can have
                    // sent), a SOCKS proxy's refusal of the user or of having none
  ProxyFailed,      // the proxy was reached but could not reach the server: any other answer
                    // to a tunnel request, any other SOCKS failure
  Certificate,      // the server's certificate was not accepted
  Tls,              // the TLS handshake failed otherwise
  TimedOut,         // the connect time-out or the bound on the whole call ran out
  Stalled,          // no byte moved either way for the time-out
  TooLarge,         // the reply outgrew WebSettings::maxBodyBytes
  RedirectRefused,  // too many redirects, or one to a scheme that is not followed
  Reset,            // the connection broke or closed before the reply was complete
  HttpStatus,       // a reply came, with status 400 or more
  Aborted,          // the caller's `abort` ended it: the request counts as not asked
  Other,
};

struct WebFailure {
  WebFailureKind kind = WebFailureKind::None;
  // The HTTP status behind HttpStatus, a proxy's refusal or its answer to a tunnel request,
  // else 0.
  int status = 0;
  // libcurl's error text, or "HTTP 429"; for a SOCKS failure of kind ProxyFailed the proxy's
  // reply, as "SOCKS host unreachable".
  std::string message;
  // The proxy as ProxyLabel names it when the failure is the proxy's or on the way to it (Resolve
  // and Connect of the proxy itself, ProxyRefused, ProxyFailed); empty otherwise.
  std::string proxy;
  // Set above this layer for a reply that came but could not be used ("unreadable RDAP reply"):
  // the reason as it is told, in place of the kind's name.
  std::string reason;
  // Reset only: the site's reply had begun before the connection broke, so the way to the site
  // worked and the fault is the site's, not a proxy's that died.
  bool replyStarted = false;
};

// A short English name: "could not resolve", ..., "HTTP" (HttpStatus), "failed" (Other).
// The proxy's part (WebFailure::proxy) is for the caller to add.
std::string_view WebFailureText(WebFailureKind kind);

// The optional parameters in their fixed order, for designated initialisers:
//   WebRequest(url, {.method = 1, .body = form})
// Pointers and the shared request object keep "given or not" apart from every value.
struct WebRequestOptions {
  // Index into GET POST HEAD PUT OPTIONS DELETE TRACE CONNECT. A body goes with any method; a
  // HEAD with a body ends with the first final reply's head and follows no redirect, and through
  // an HTTP proxy that asks for Digest it fails (kind Other) rather than answer.
  int method = 0;
  std::string body;                        // text body, sent when bodyBytes is empty
  std::string* cookies = nullptr;          // in/out; given when not null, sent even when empty
  std::string* responseCookies = nullptr;  // out
  std::string headers;                     // extra lines "Name: value", separated by "\r\n"
  std::string* responseHeaders = nullptr;  // out: final reply's header lines, each ended by "\r\n"
  int* status = nullptr;                   // out: HTTP status, 0 when no reply came
  int noRedirect = 0;
  Bytes bodyBytes;
  // "host:port" or a URL with the scheme http://, socks5:// or socks5h:// (the proxy resolves
  // the server's name); its credentials go in proxyUser and proxyPassword (see proxy_url.h).
  // A refusal of the credentials, by a 407 or by a SOCKS proxy, is kind ProxyRefused; any other
  // failure of the proxy to reach the server is kind ProxyFailed.
  std::string proxy;
  // -1 libcurl's defaults; >= 1 that many seconds; anything else 15 seconds. The time-out bounds
  // each phase on its own: making each connection (libcurl's connect time-out, which covers name
  // resolution too, then TCP, a proxy's handshake and TLS), and, once connected, any stretch in
  // which no byte moves either way. The whole call, redirects included, ends after four times
  // the time-out.
  int timeoutSeconds = 0;
  // When above zero, the time-out as a duration, in place of timeoutSeconds.
  std::chrono::milliseconds timeout{0};
  std::string proxyUser;
  std::string proxyPassword;
  int credentialsFor = 1;  // 0 the server, 1 the proxy
  std::shared_ptr<RequestObject> requestObject;
  bool mergeCookies = true;
  bool addDefaultHeaders = true;
  bool normalizeHeaders = true;
  // out: why the call failed, or kind None. A reply with status 400 or more is a failure of kind
  // HttpStatus although its body is returned; an empty reply with status 200 is not a failure.
  WebFailure* failure = nullptr;
  // Polled while the request runs (at least once a second, whenever bytes move); true ends it
  // with kind Aborted.
  std::function<bool()> abort;
};

// Sends one synchronous request and returns the reply body, an error page's too; empty when no
// reply came.
// Program text goes out as UTF-8 (the URL percent-encoded past its host, header names and values
// as they are); the bodies and the credentials go as their bytes. Reply header lines come back as
// program text.
Bytes WebRequest(std::string url, WebRequestOptions options = {});

// Process-wide settings, set once by the command line before any request is made.
struct WebSettings {
  std::string caFile;                    // an extra trusted CA (PEM), beside the system store
  bool insecure = false;                 // accept unknown CA, wrong usage, name mismatch, dates
  std::size_t maxBodyBytes = 32u << 20;  // a larger body makes the call a failed one
  // Keep HTTPS connections open after a request and reuse them for the next request to the
  // same host (through the same proxy, under the same certificate settings); off, every request
  // opens its own connection and closes it. Connections are kept only while a WebLibrary lives
  // (web_library.h).
  bool reuseConnections = true;
};
void SetWebSettings(const WebSettings& settings);
WebSettings GetWebSettings();

// Closes every kept connection that no request is using (of the live WebLibrary, if any).
void CloseIdleConnections();

}  // namespace dh
