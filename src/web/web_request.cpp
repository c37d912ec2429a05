#include "web/web_request.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "util/charset.h"
#include "util/text.h"
#include "web/connection_pool.h"
#include "web/cookies.h"
#include "web/header_lines.h"
#include "web/library_lease.h"
#include "web/proxy_url.h"
#include "web/socket_abort.h"

namespace dh {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

std::shared_mutex gSettingsMutex;
WebSettings gSettings;

constexpr const char* kMethodNames[] = {"GET",     "POST",   "HEAD",  "PUT",
                                        "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr int kPost = 1;
constexpr int kHead = 2;
constexpr int kPut = 3;

// Program text on the wire is UTF-8; pure ASCII needs no conversion.
std::string ToWire(std::string_view text) {
  return AsciiPrefixLength(text) < text.size() ? AnsiToUtf8(text) : std::string(text);
}
std::string FromWire(std::string_view text) {
  return AsciiPrefixLength(text) < text.size() ? Utf8ToAnsi(text) : std::string(text);
}

// The URL as the server sees it: UTF-8, with bytes that may not stand in a path or query
// percent-encoded. The host is left alone so that an international name still resolves.
// By hand: libcurl's URL encoding leaves "<>\^`{|} as they are and refuses control bytes, and
// curl_easy_escape would encode the URL's own / ? = &.
std::string WireUrl(std::string_view url) {
  const std::string utf8 = ToWire(url);
  const size_t scheme = utf8.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t path = std::min(utf8.find_first_of("/?#", authority), utf8.size());
  std::string out = utf8.substr(0, path);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = path; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c <= 0x20 || c == 0x7F || IsHighByte(utf8[i]) ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The header text with the defaults that it lacks, tidied when asked.
std::string BuildHeaderText(const std::string& url, int method, const WebRequestOptions& o) {
  std::string text = o.headers;
  if (o.addDefaultHeaders) {
    const std::pair<std::string_view, std::string> defaults[] = {
        {"Accept:", "\r\nAccept: */*"},
        {"Referer:", "\r\nReferer: " + url},
        {"Accept-Language:", "\r\nAccept-Language: zh-cn"},
        {"User-Agent:", "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"},
    };
    for (const auto& [search, line] : defaults) {
      if (!ContainsText(text, search, true)) text += line;
    }
    if (method == kPost && !ContainsText(text, "Content-Type:", true)) {
      text += "\r\nContent-Type: application/x-www-form-urlencoded";
    }
  }
  return o.normalizeHeaders ? NormalizeHeaderLines(text) : text;
}

// The name/value pairs to send, in order: the cookies, then the header lines.
std::vector<std::pair<std::string, std::string>> RequestHeaders(const std::string& text,
                                                                std::string* cookies) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (cookies) {
    if (!cookies->empty() && ContainsText(*cookies, "Cookie:", true)) {
      *cookies = ReplaceText(*cookies, "Cookie:", "", true);
    }
    headers.emplace_back("Cookie", *cookies);
  }
  if (!ContainsText(text, "\r\n")) {
    headers.emplace_back(HeaderName(text), HeaderValue(text));
    return headers;
  }
  for (const std::string& piece : SplitText(text, "\r\n")) {
    if (piece.empty()) continue;
    std::string name = HeaderName(piece);
    std::string value = HeaderValue(piece);
    if (name == "Connection" && value == "keep-alive") continue;
    headers.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

// A header the client refuses: no name, a name that is no single word, a line break or zero
// byte that would start another header, or a framing header that would let the body disagree
// with what the client sends.
bool Refused(std::string_view name, std::string_view value) {
  if (name.empty()) return true;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return true;
  return EqualsIgnoringAsciiCase(name, "Content-Length") ||
         EqualsIgnoringAsciiCase(name, "Transfer-Encoding");
}

// curl's header list: what the caller asked for, in order, then entries that stop curl adding
// headers of its own.
SlistPtr CurlHeaderList(const std::vector<std::pair<std::string, std::string>>& headers) {
  SlistPtr list;
  auto append = [&list](const std::string& entry) {
    if (curl_slist* grown = curl_slist_append(list.get(), entry.c_str())) {
      (void)list.release();
      list.reset(grown);
    }
  };
  for (const auto& [name, value] : headers) {
    if (Refused(name, value)) continue;
    // "Name;" is curl's spelling of a header sent with no value ("Name:" would remove it).
    const bool blank = value.find_first_not_of(" \t") == std::string::npos;
    append(blank ? ToWire(name) + ";" : ToWire(name) + ": " + ToWire(value));
  }
  for (const char* suppressed : {"Accept:", "Content-Type:", "Expect:"}) {
    append(suppressed);
  }
  return list;
}

// What one transfer collects; the callbacks stop it once the body outgrows the cap.
struct Transfer {
  Bytes body;
  std::string headers;
  size_t cap = 0;
  // The stall watch: a request that moves no byte, either way, for `stallLimit` gives up.
  // Zero leaves it off. It watches only while a connection is up and a request is under way:
  // connecting (TCP, a proxy's tunnel, TLS) is the connect time-out's business, also when a
  // redirect or a retry opens another connection.
  std::chrono::milliseconds stallLimit{0};
  bool watching = false;
  curl_off_t moved = -1;  // bytes sent and received so far, as last seen
  std::chrono::steady_clock::time_point lastMoved;
  // Since the request last went out over TLS: whether reply bytes came, and how many whole
  // header lines curl made of them.
  bool replyStarted = false;
  int headerLines = 0;
  bool resendRefused = false;
  // Why a callback stopped the transfer, for the failure reason.
  bool stalled = false;
  bool tooLarge = false;
  bool aborted = false;
  const std::function<bool()>* abort = nullptr;  // the caller's, polled with the progress
  const std::atomic<bool>* ending = nullptr;     // the web library's end has begun
  AbortableTransfer* watched = nullptr;  // its sockets, for the watcher to shut down
  // A HEAD sent with a body: the transfer ends with the head of the first final reply.
  bool headOnly = false;
  bool headEnded = false;
  // That HEAD met a proxy's Digest challenge, which it cannot answer (see AnswerProxyDigest).
  bool headDigestRefused = false;
  int replyStatus = 0;  // of the reply whose header lines are coming in
};

// The transfer this thread is performing; TLS records are counted there. A connection outlives
// the request that opened it, so its own callback data could not point at the transfer.
thread_local Transfer* tTransfer = nullptr;

class CurrentTransfer {
 public:
  explicit CurrentTransfer(Transfer& transfer) { tTransfer = &transfer; }
  ~CurrentTransfer() { tTransfer = nullptr; }
  CurrentTransfer(const CurrentTransfer&) = delete;
  CurrentTransfer& operator=(const CurrentTransfer&) = delete;
};

void OnTlsMessage(int writing, int, int contentType, const void* buffer, size_t length, SSL* ssl,
                  void*) {
  Transfer* t = tTransfer;
  if (!t || length < 1) return;
  // TLS 1.3 hides the record type inside the encrypted record; older versions show it outside.
  const int wanted =
      SSL_version(ssl) >= TLS1_3_VERSION ? SSL3_RT_INNER_CONTENT_TYPE : SSL3_RT_HEADER;
  if (contentType != wanted ||
      static_cast<const unsigned char*>(buffer)[0] != SSL3_RT_APPLICATION_DATA) {
    return;
  }
  if (writing) {
    t->replyStarted = false;
    t->headerLines = 0;
  } else {
    t->replyStarted = true;
  }
}

CURLcode OnSslContext(CURL*, void* context, void*) {
  SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(context), OnTlsMessage);
  return CURLE_OK;
}

// curl sends a request again on a new connection when a kept one fails before a whole header
// line of the reply came. That is right for a connection the server had closed, but not when
// part of the reply had come: the server has seen the request, and a form sent twice may count
// twice. A follow-up request (redirect, authentication) comes after whole header lines.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (t->replyStarted && t->headerLines == 0) {
    t->resendRefused = true;
    return CURL_SOCKET_BAD;
  }
  if (t->watched && t->watched->aborted()) return CURL_SOCKET_BAD;
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (t->watched) t->watched->AddSocket(socket);
  return socket;
}

// curl calls this at least once a second, and whenever bytes move. Unlike curl's own low-speed
// check, which averages over whole seconds and counts from the start, it measures the time
// since the last byte, so a stalled reply ends when its time-out says.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  if ((t->ending && t->ending->load()) || (t->watched && t->watched->aborted()) ||
      (t->abort && *t->abort && (*t->abort)())) {
    t->aborted = true;
    return 1;
  }
  if (t->stallLimit.count() <= 0) return 0;  // no time-outs asked for
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = received + sent + static_cast<curl_off_t>(t->headers.size());
  if (!t->watching) {
    t->moved = moved;
    return 0;
  }
  if (moved != t->moved) {
    t->moved = moved;
    t->lastMoved = now;
    return 0;
  }
  if (now - t->lastMoved < t->stallLimit) return 0;
  t->stalled = true;
  return 1;
}

// A new connection is about to be made: the connect time-out rules until the request goes.
int OnSocket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Transfer*>(user)->watching = false;
  return CURL_SOCKOPT_OK;
}

// The connection is up (new or reused) and a request is about to go: the stall clock starts.
int OnRequestReady(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->watching = true;
  t->lastMoved = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->cap - std::min(t->cap, t->body.size())) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// Keeps the header lines of the last reply only (redirects and interim replies start over),
// without the status line, each ended by "\r\n".
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  ++t->headerLines;
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    const size_t blank = line.find(' ');
    t->replyStatus = blank == std::string_view::npos ? 0 : std::atoi(line.data() + blank + 1);
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    if (!t->headOnly || t->replyStatus < 200) return n;
    t->headEnded = true;
    return 0;  // stops the transfer; WebRequest takes it as the end of the reply
  }
  if (t->headers.size() + line.size() > t->cap) {
    t->tooLarge = true;
    return 0;
  }
  t->headers.append(line).append("\r\n");
  return n;
}

// Returns the bound on the whole call, zero for none.
std::chrono::milliseconds SetTimeouts(CURL* curl, int timeoutSeconds,
                                      std::chrono::milliseconds timeout, Transfer& transfer) {
  // Polled whatever the time-outs, so that an abort or the library's end can stop a request.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (timeoutSeconds == -1 && timeout.count() <= 0) return {};
  const long ms = timeout.count() > 0
                      ? static_cast<long>(timeout.count())
                      : (timeoutSeconds >= 1 ? static_cast<long>(timeoutSeconds) : 15L) * 1000L;
  // Name resolution, TCP, a proxy's handshake and TLS: each connection gets this long.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
  // Once connected, a send or receive that moves no byte for that long gives up.
  transfer.stallLimit = std::chrono::milliseconds(ms);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnRequestReady);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
  // A reply that keeps dripping would evade the stall check; bound the whole call as well.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 4 * ms);
  return std::chrono::milliseconds(4 * ms);
}

void SetMethodAndBody(CURL* curl, int method, const Bytes& payload, Transfer& transfer) {
  if (method == kHead && payload.empty()) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == kPost || method == kPut || !payload.empty()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.data());
    if (method != kPost) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, kMethodNames[method]);
    // curl sends a HEAD with a body only under another method's name, and then waits for the
    // body that the reply's header promises but a reply to HEAD never has: the call ends with
    // the head of the first final reply instead. A redirect is not followed, as curl would send
    // it on as the same kind of HEAD.
    transfer.headOnly = method == kHead;
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method != 0) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, kMethodNames[method]);
  }
}

void SetProxyAndCredentials(CURL* curl, const WebRequestOptions& o) {
  // An empty proxy also keeps curl from taking one from the environment; an empty no-proxy list
  // keeps the environment from bypassing the one given.
  curl_easy_setopt(curl, CURLOPT_PROXY, o.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (o.proxy.empty() || o.proxyUser.empty()) return;
  if (o.credentialsFor == 1) {
    // Basic alone makes curl send "Proxy-Authorization: Basic base64(user:password)" with the
    // first request, to the proxy only (also on a tunnel's CONNECT, never through it). A proxy
    // that answers with a Digest challenge gets a second round (AnswerProxyDigest).
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, o.proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, o.proxyPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  } else if (o.credentialsFor == 0) {
    // Several schemes: curl waits for the server's challenge and answers it.
    curl_easy_setopt(curl, CURLOPT_USERNAME, o.proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, o.proxyPassword.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH,
                     static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM));
  }
}

void SetCertificates(CURL* curl, const WebSettings& settings) {
  if (settings.insecure) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!settings.caFile.empty()) {
    // The bundle gives way to the extra CA while curl's hashed system directory stays in use.
    curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
  }
}

bool ThroughHttpProxy(const WebRequestOptions& o) {
  return !o.proxy.empty() &&
         !EqualsIgnoringAsciiCase(std::string_view(o.proxy).substr(0, 5), "socks");
}

// The proxy as messages name it.
std::string ProxyOf(const WebRequestOptions& o) {
  return ProxyLabel(o.proxy, o.credentialsFor == 1 ? std::string_view(o.proxyUser) : "");
}

// What a SOCKS proxy said when it could not serve the request, in a few words.
std::string_view SocksReplyText(long proxyError) {
  switch (proxyError) {
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
      return "SOCKS general failure";
    case CURLPX_REPLY_NOT_ALLOWED:
      return "SOCKS connection not allowed";
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
      return "SOCKS network unreachable";
    case CURLPX_REPLY_HOST_UNREACHABLE:
      return "SOCKS host unreachable";
    case CURLPX_REPLY_CONNECTION_REFUSED:
      return "SOCKS connection refused";
    case CURLPX_REPLY_TTL_EXPIRED:
      return "SOCKS TTL expired";
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
      return "SOCKS command not supported";
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
      return "SOCKS address type not supported";
    default:
      return "SOCKS failure";
  }
}

// The reason behind a reply that came with an error status. A plain request through an HTTP
// proxy may be answered by the proxy itself; through a tunnel every reply is the server's. Some
// proxies (tinyproxy) refuse wrong credentials with 401 instead of 407, so behind a proxy that was
// given credentials, a 401 to a plain request is taken as the proxy's refusal.
WebFailure StatusFailure(int status, bool secure, const WebRequestOptions& o) {
  WebFailure failure{.kind = WebFailureKind::HttpStatus,
                     .status = status,
                     .message = "HTTP " + std::to_string(status)};
  const bool proxyCredentials = !o.proxyUser.empty() && o.credentialsFor == 1;
  if (ThroughHttpProxy(o) && !secure && (status == 407 || (status == 401 && proxyCredentials))) {
    failure.kind = WebFailureKind::ProxyRefused;
    failure.proxy = ProxyOf(o);
  }
  return failure;
}

// The proxy answered the up-front Basic credentials with a Digest challenge: arranges to answer
// it with the same credentials on a second round, and says whether there is one.
bool AnswerProxyDigest(CURL* curl, CURLcode code, Transfer& transfer, const WebRequestOptions& o) {
  if (!ThroughHttpProxy(o) || o.proxyUser.empty() || o.credentialsFor != 1) return false;
  // A plain request's reply is the proxy's 407; a tunnel's refusal is the CONNECT's status.
  const bool replied = code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.headEnded);
  long proxyCode = 0;
  curl_easy_getinfo(curl, replied ? CURLINFO_RESPONSE_CODE : CURLINFO_HTTP_CONNECTCODE, &proxyCode);
  long offered = 0;
  curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &offered);
  if (proxyCode != 407 || (offered & CURLAUTH_DIGEST) == 0) return false;
  if (transfer.headOnly && replied) {
    // Digest takes a round in which curl reads the challenge's body, and a reply to HEAD has
    // none for it to read: the request would wait for bytes that never come.
    transfer.headDigestRefused = true;
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_DIGEST));
  return true;
}

// Runs the transfer, and a second round when the proxy asks for Digest; a HEAD with a body that
// was stopped after its reply's head counts as done.
CURLcode Perform(CURL* curl, Transfer& transfer, char* errorText, std::chrono::milliseconds whole,
                 const WebRequestOptions& o) {
  const auto started = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(curl);
  if (AnswerProxyDigest(curl, code, transfer, o)) {
    // The second round starts from nothing and shares the bound on the whole call.
    Transfer fresh;
    fresh.cap = transfer.cap;
    fresh.stallLimit = transfer.stallLimit;
    fresh.headOnly = transfer.headOnly;
    fresh.abort = transfer.abort;
    fresh.ending = transfer.ending;
    fresh.watched = transfer.watched;
    transfer = std::move(fresh);
    if (whole.count() > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<std::int64_t>(1, (whole - spent).count())));
    }
    errorText[0] = '\0';
    code = curl_easy_perform(curl);
  }
  return code == CURLE_WRITE_ERROR && transfer.headEnded ? CURLE_OK : code;
}

// curl's verdict in the program's terms.
WebFailure TransferFailure(CURL* curl, CURLcode code, const Transfer& transfer,
                           const char* errorText, const WebRequestOptions& o) {
  WebFailure failure{.kind = WebFailureKind::Other,
                     .message = *errorText ? errorText : curl_easy_strerror(code)};
  long connectCode = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long replyCode = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &replyCode);
  if (connectCode >= 300) {
    // The proxy answered the tunnel request itself; the server was never reached. Only a 407
    // (or the 401 that tinyproxy gives a wrong password) is about the credentials: a 500 or 502
    // is how proxies say the server did not answer.
    const bool credentials = connectCode == 407 || connectCode == 401;
    failure.kind = credentials ? WebFailureKind::ProxyRefused : WebFailureKind::ProxyFailed;
    failure.status = static_cast<int>(std::clamp<long>(connectCode, 0, 999));
    failure.proxy = ProxyOf(o);
    return failure;
  }
  // curl only knows that a callback stopped the transfer; the callbacks know why.
  if (transfer.aborted || (transfer.watched && transfer.watched->aborted())) {
    failure.kind = WebFailureKind::Aborted;
    failure.message = "aborted";
    return failure;
  }
  if (transfer.stalled) {
    failure.kind = WebFailureKind::Stalled;
    failure.message = "no byte moved for " + std::to_string(transfer.stallLimit.count()) + " ms";
    return failure;
  }
  if (transfer.resendRefused) {
    failure.kind = WebFailureKind::Reset;
    failure.replyStarted = true;
    failure.message = "connection closed after part of the reply";
    return failure;
  }
  if (transfer.tooLarge) {
    failure.kind = WebFailureKind::TooLarge;
    failure.message = "reply over " + std::to_string(transfer.cap) + " bytes";
    return failure;
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      failure.kind = WebFailureKind::Resolve;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      failure.kind = WebFailureKind::Resolve;
      failure.proxy = ProxyOf(o);
      break;
    case CURLE_COULDNT_CONNECT:
      // Through a proxy the first connection is the proxy's; the server's is the proxy's
      // business and comes back as its answer (a tunnel's status, a SOCKS reply).
      failure.kind = WebFailureKind::Connect;
      if (!o.proxy.empty()) failure.proxy = ProxyOf(o);
      break;
    case CURLE_PROXY: {
      long proxyError = CURLPX_OK;
      curl_easy_getinfo(curl, CURLINFO_PROXY_ERROR, &proxyError);
      failure.proxy = ProxyOf(o);
      switch (proxyError) {
        case CURLPX_RESOLVE_HOST:
          // socks5:// resolves the server's name here, before the proxy is asked.
          failure.kind = WebFailureKind::Resolve;
          failure.proxy.clear();
          break;
        case CURLPX_USER_REJECTED:
        case CURLPX_NO_AUTH:
          // Wrong credentials, or none where some are wanted.
          failure.kind = WebFailureKind::ProxyRefused;
          break;
        default:
          failure.kind = WebFailureKind::ProxyFailed;
          failure.message = SocksReplyText(proxyError);
          break;
      }
      break;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      failure.kind = WebFailureKind::Certificate;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      failure.kind = WebFailureKind::Tls;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      failure.kind = WebFailureKind::TimedOut;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      failure.kind = WebFailureKind::TooLarge;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      failure.kind = WebFailureKind::RedirectRefused;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A redirect to a scheme that is not followed; the first URL's own scheme is no redirect.
      if (replyCode >= 300 && replyCode < 400) failure.kind = WebFailureKind::RedirectRefused;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      failure.kind = WebFailureKind::Reset;
      failure.replyStarted = replyCode > 0;
      break;
    default:
      break;
  }
  return failure;
}

}  // namespace

struct RequestObject::Handle {
  EasyHandle curl;
  std::mutex inUse;  // a handle that callers share serves one call at a time
};

RequestObject::RequestObject(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
RequestObject::~RequestObject() = default;

std::shared_ptr<RequestObject> RequestObject::Create() {
  auto handle = std::make_unique<Handle>();
  handle->curl = NewEasyHandle();
  if (!handle->curl) return nullptr;
  return std::shared_ptr<RequestObject>(new RequestObject(std::move(handle)));
}

std::string_view WebFailureText(WebFailureKind kind) {
  switch (kind) {
    case WebFailureKind::None:
      return "";
    case WebFailureKind::Resolve:
      return "could not resolve";
    case WebFailureKind::Connect:
      return "could not connect";
    case WebFailureKind::ProxyRefused:
      return "proxy refused";
    case WebFailureKind::ProxyFailed:
      return "could not connect through the proxy";
    case WebFailureKind::Certificate:
      return "certificate refused";
    case WebFailureKind::Tls:
      return "TLS failed";
    case WebFailureKind::TimedOut:
      return "timed out";
    case WebFailureKind::Stalled:
      return "stalled";
    case WebFailureKind::TooLarge:
      return "reply too large";
    case WebFailureKind::RedirectRefused:
      return "redirect refused";
    case WebFailureKind::Reset:
      return "connection reset";
    case WebFailureKind::HttpStatus:
      return "HTTP";
    case WebFailureKind::Aborted:
      return "not asked";
    case WebFailureKind::Other:
      break;
  }
  return "failed";
}

void SetWebSettings(const WebSettings& settings) {
  std::unique_lock lock(gSettingsMutex);
  gSettings = settings;
}

WebSettings GetWebSettings() {
  std::shared_lock lock(gSettingsMutex);
  return gSettings;
}

Bytes WebRequest(std::string url, WebRequestOptions o) {
  const int method = (o.method < 0 || o.method > 7) ? 0 : o.method;
  const LibraryLease library;
  if (library.ended()) {
    if (o.failure) {
      *o.failure = {.kind = WebFailureKind::Aborted, .message = "the program is ending"};
    }
    return {};
  }
  const WebSettings settings = GetWebSettings();
  const std::string wireUrl = WireUrl(url);

  // The caller's handle, or one from the pool with a connection kept for this key; with reuse
  // off, or no library to keep connections, a handle of its own that closes its connection
  // when the call ends.
  const std::shared_ptr<RequestObject> object = o.requestObject;
  std::unique_lock<std::mutex> objectLock;
  PooledHandle pooled;
  CURL* curl = nullptr;
  if (object) {
    objectLock = std::unique_lock(object->handle().inUse);
    curl = object->handle().curl.get();
  } else {
    if (ConnectionPool* pool = library.pool()) {
      pooled = pool->CheckOut(settings.reuseConnections ? ConnectionKey(wireUrl, o, settings) : "");
    } else {
      pooled = PooledHandle(nullptr, "", NewEasyHandle());
    }
    curl = pooled.get();
  }
  if (!curl) {
    if (o.failure) *o.failure = {.kind = WebFailureKind::Other, .message = "no request handle"};
    return {};
  }
  // Every option is set again below; the reset keeps the handle's open connection. No cookie
  // engine ever runs on a handle, so nothing of one request's cookies stays for the next.
  curl_easy_reset(curl);

  curl_easy_setopt(curl, CURLOPT_URL, wireUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // What went out over TLS never comes back in clear: from https, redirects stay on https.
  const bool secure = EqualsIgnoringAsciiCase(std::string_view(wireUrl).substr(0, 8), "https://");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, o.noRedirect ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // One connection per handle (a handle per request in flight), closed after 20 s idle. A
  // connection that turns out dead on reuse before any reply byte came is replaced by curl,
  // which sends the request again on a new one.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  const auto maxIdle = library.pool() ? library.pool()->maxIdle() : kConnectionMaxIdle;
  curl_easy_setopt(
      curl, CURLOPT_MAXAGE_CONN,
      std::max(1L, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(maxIdle).count())));
  SetProxyAndCredentials(curl, o);
  SetCertificates(curl, settings);
  if (CURLSH* sessions = library.sessions()) curl_easy_setopt(curl, CURLOPT_SHARE, sessions);

  const std::string headerText = BuildHeaderText(url, method, o);
  const SlistPtr headerList = CurlHeaderList(RequestHeaders(headerText, o.cookies));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
  // The caller's headers are for the server: a tunnel's CONNECT must not show the proxy the
  // cookies of an HTTPS request.
  const SlistPtr proxyHeaderList(curl_slist_append(nullptr, "Proxy-Connection:"));
  curl_easy_setopt(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaderList.get());

  const Bytes& payload = o.bodyBytes.empty() ? o.body : o.bodyBytes;
  Transfer transfer;
  transfer.cap = settings.maxBodyBytes;
  transfer.abort = &o.abort;
  transfer.ending = library.ending();
  AbortableTransfer watched(&o.abort, library.ending(), curl);
  transfer.watched = &watched;
  SetMethodAndBody(curl, method, payload, transfer);

  const std::chrono::milliseconds whole = SetTimeouts(curl, o.timeoutSeconds, o.timeout, transfer);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseWatchedSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, nullptr);

  char errorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  Bytes result;
  std::string replyHeaders;
  int status = 0;
  WebFailure failure;
  CURLcode code = CURLE_FAILED_INIT;
  {
    const CurrentTransfer current(transfer);
    code = Perform(curl, transfer, errorText, whole, o);
  }
  if (code == CURLE_OK) {
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    status = static_cast<int>(std::clamp<long>(reply, 0, 999));
    result = std::move(transfer.body);
    replyHeaders = FromWire(transfer.headers);
    if (status >= 400) failure = StatusFailure(status, secure, o);
    if (transfer.headDigestRefused) {
      failure = {.kind = WebFailureKind::Other,
                 .status = status,
                 .message = "a HEAD with a body cannot answer the proxy's Digest challenge",
                 .proxy = ProxyOf(o)};
    }
  } else {
    failure = TransferFailure(curl, code, transfer, errorText, o);
  }
  // Nothing of this call may point into the caller's memory once it returns, nor into the
  // library's session cache, which may end before a caller's handle (the reset keeps it).
  curl_easy_setopt(curl, CURLOPT_SHARE, nullptr);
  curl_easy_reset(curl);

  if (o.responseHeaders) *o.responseHeaders = replyHeaders;
  if (o.status) *o.status = status;
  std::string gathered = ReplyCookies(replyHeaders);
  if (o.mergeCookies && o.cookies) gathered = MergeCookies(*o.cookies, std::move(gathered));
  if (o.responseCookies) *o.responseCookies = std::move(gathered);
  if (o.failure) *o.failure = std::move(failure);
  return result;
}

}  // namespace dh
