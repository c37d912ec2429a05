#pragma once
// The one HTTP operation of the program, over libcurl. No curl type leaves src/web.

#include <cstddef>
#include <memory>
#include <string>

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

// The optional parameters in their fixed order, for designated initialisers:
//   WebRequest(url, {.method = 1, .body = form})
// Pointers and the shared request object keep "given or not" apart from every value.
struct WebRequestOptions {
  int method = 0;                  // index into GET POST HEAD PUT OPTIONS DELETE TRACE CONNECT
  std::string body;                // text body, sent when bodyBytes is empty
  std::string* cookies = nullptr;  // in/out; given when not null, sent even when empty
  std::string* responseCookies = nullptr;  // out
  std::string headers;                     // extra lines "Name: value", separated by "\r\n"
  std::string* responseHeaders = nullptr;  // out: final reply's header lines, each ended by "\r\n"
  int* status = nullptr;                   // out: HTTP status, 0 when no reply came
  int noRedirect = 0;
  Bytes bodyBytes;
  std::string proxy;
  int timeoutSeconds = 0;  // -1 libcurl's defaults; >= 1 seconds; anything else 15 seconds
  std::string proxyUser;
  std::string proxyPassword;
  int credentialsFor = 1;  // 0 the server, 1 the proxy
  std::shared_ptr<RequestObject> requestObject;
  bool mergeCookies = true;
  bool addDefaultHeaders = true;
  bool normalizeHeaders = true;
};

// Sends one synchronous request and returns the reply body; empty on any failure.
// Program text goes out as UTF-8 (the URL percent-encoded past its host, header names and values
// as they are); the bodies and the credentials go as their bytes. Reply header lines come back as
// program text.
Bytes WebRequest(std::string url, WebRequestOptions options = {});

// Process-wide settings, set once by the command line before any request is made.
struct WebSettings {
  std::string caFile;                    // an extra trusted CA (PEM), beside the system store
  bool insecure = false;                 // accept unknown CA, wrong usage, name mismatch, dates
  std::size_t maxBodyBytes = 32u << 20;  // a larger body makes the call a failed one
  // Milliseconds per second of every time-out. A hook for tests that must see time-outs
  // quickly; the command line never sets it. Values below 1 count as 1000.
  int timeoutUnitMs = 1000;
  // Keep connections open after a request and reuse them for the next request to the same
  // host; off, every request opens its own connection and closes it.
  bool reuseConnections = true;
};
void SetWebSettings(const WebSettings& settings);
WebSettings GetWebSettings();

// Closes every kept connection that no request is using.
void CloseIdleConnections();

}  // namespace dh
