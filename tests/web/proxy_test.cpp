// WebRequest through real proxies (tests/support/proxy_processes.h), started by each test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/temp_file.h"
#include "loopback_tcp.h"
#include "support/proxy_processes.h"
#include "util/text.h"
#include "web/header_lines.h"
#include "web/proxy_url.h"
#include "web_test_util.h"

extern char** environ;

namespace dh {
namespace {

class ProxyTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // The setup script installs it: a missing one is a broken setup, not a test to pass over.
    ASSERT_EQ(::access(kTinyproxy, X_OK), 0) << kTinyproxy << " is not installed";
  }
};

void ServeOk(TestServer& server) {
  server.Get("/", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("via proxy", "text/plain");
  });
}

TEST_F(ProxyTest, PlainAndTunnelledRequestsGoThroughTheProxy) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  TestServer plain(CertKind::None), tls;
  ServeOk(plain);
  ServeOk(tls);
  for (const TestServer* server : {&plain, &tls}) {
    EXPECT_EQ(WebRequest(server->url(), {.proxy = proxy.address()}), "via proxy") << server->url();
  }
  EXPECT_EQ(plain.requests() + tls.requests(), 2u);
}

struct ProxyAuthCase {
  const char* name;
  std::string password;
  int credentialsFor;
  bool admitted;
};

TEST_F(ProxyTest, ProxyCredentialsAreSentOnlyForTheProxy) {
  Tinyproxy proxy("user pass");
  ASSERT_TRUE(proxy.running());
  TestServer plain(CertKind::None), tls;
  ServeOk(plain);
  ServeOk(tls);
  const ProxyAuthCase cases[] = {
      {"right password for the proxy", "pass", 1, true},
      {"wrong password", "wrong", 1, false},
      {"credentials meant for the server", "pass", 0, false},
      {"no such target of credentials", "pass", 2, false},
  };
  for (const ProxyAuthCase& c : cases) {
    int status = 0;
    WebFailure failure;
    const Bytes body = WebRequest(plain.url(), {.status = &status,
                                                .proxy = proxy.address(),
                                                .proxyUser = "user",
                                                .proxyPassword = c.password,
                                                .credentialsFor = c.credentialsFor,
                                                .failure = &failure});
    if (c.admitted) {
      EXPECT_EQ(body, "via proxy") << c.name;
      EXPECT_EQ(status, 200) << c.name;
      EXPECT_EQ(failure.kind, WebFailureKind::None) << c.name << ": " << failure.message;
    } else {
      // tinyproxy answers a missing password with 407 but a wrong one with 401.
      EXPECT_TRUE(status == 407 || status == 401) << c.name << ": " << status;
      EXPECT_EQ(failure.kind, WebFailureKind::ProxyRefused) << c.name << ": " << failure.message;
    }
    // A tunnel the proxy refuses gives no reply at all.
    EXPECT_EQ(WebRequest(tls.url(), {.proxy = proxy.address(),
                                     .proxyUser = "user",
                                     .proxyPassword = c.password,
                                     .credentialsFor = c.credentialsFor,
                                     .failure = &failure}),
              c.admitted ? "via proxy" : "")
        << c.name;
    EXPECT_EQ(failure.kind, c.admitted ? WebFailureKind::None : WebFailureKind::ProxyRefused)
        << c.name << ": " << failure.message;
  }
}

// The proxy as a user writes it, credentials percent-encoded, reaches tinyproxy decoded
// (tinyproxy's settings take no '@' or ':' in a password; the SOCKS test has those).
TEST_F(ProxyTest, CredentialsWrittenInTheProxyUrlAreDecoded) {
  Tinyproxy proxy("user pa.ss-1");
  ASSERT_TRUE(proxy.running());
  TestServer plain(CertKind::None), tls;
  ServeOk(plain);
  ServeOk(tls);
  for (const char* password : {"pa%2Ess%2D1", "pa.ss"}) {
    ProxyUrl parsed;
    ASSERT_TRUE(ParseProxyUrl("http://user:" + std::string(password) + "@" + proxy.address(),
                              &parsed, nullptr));
    const bool right = password == std::string("pa%2Ess%2D1");
    for (const TestServer* server : {&plain, &tls}) {
      WebFailure failure;
      const Bytes body = WebRequest(server->url(), {.proxy = parsed.url,
                                                    .proxyUser = parsed.user,
                                                    .proxyPassword = parsed.password,
                                                    .failure = &failure});
      // A refusal of a plain request comes with the proxy's error page.
      if (right) {
        EXPECT_EQ(body, "via proxy") << server->url();
      }
      EXPECT_EQ(failure.kind, right ? WebFailureKind::None : WebFailureKind::ProxyRefused)
          << password << " " << server->url() << ": " << failure.message;
    }
  }
}

// ---- SOCKS5 ----

class SocksTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    ASSERT_EQ(::access(kMicrosocks, X_OK), 0) << kMicrosocks << " is not installed";
  }
};

struct SocksCase {
  const char* name;
  std::string scheme;
  std::string host;      // of the target, resolved by the proxy under socks5h
  std::string password;  // encoded as in a URL
  WebFailureKind kind;
};

TEST_F(SocksTest, RequestsGoThroughASocksProxyThatChecksItsUser) {
  Microsocks proxy("user", "p@ss:1");
  ASSERT_TRUE(proxy.running());
  TestServer plain(CertKind::None), tls;
  ServeOk(plain);
  ServeOk(tls);
  const SocksCase cases[] = {
      {"socks5", "socks5", "127.0.0.1", "p%40ss%3A1", WebFailureKind::None},
      {"socks5h with a name for the proxy to resolve", "socks5h", "localhost", "p%40ss%3A1",
       WebFailureKind::None},
      {"a wrong password", "socks5", "127.0.0.1", "p%40ss", WebFailureKind::ProxyRefused},
      {"a wrong password under socks5h", "socks5h", "localhost", "wrong",
       WebFailureKind::ProxyRefused},
  };
  for (const SocksCase& c : cases) {
    ProxyUrl parsed;
    ASSERT_TRUE(ParseProxyUrl(
        c.scheme + "://user:" + c.password + "@127.0.0.1:" + std::to_string(proxy.port()), &parsed,
        nullptr))
        << c.name;
    for (const TestServer* server : {&plain, &tls}) {
      std::string url = server->url();
      url.replace(url.find("127.0.0.1"), 9, c.host);
      WebFailure failure;
      EXPECT_EQ(WebRequest(url, {.proxy = parsed.url,
                                 .proxyUser = parsed.user,
                                 .proxyPassword = parsed.password,
                                 .failure = &failure}),
                c.kind == WebFailureKind::None ? "via proxy" : "")
          << c.name << " " << url;
      EXPECT_EQ(failure.kind, c.kind) << c.name << " " << url << ": " << failure.message;
    }
  }
}

struct ProxyFailureCase {
  const char* name;
  std::string url;
  std::string proxy;
  WebFailureKind kind;
  int status;           // the proxy's answer to the tunnel request, 0 for none
  std::string message;  // expected when not empty
};

// Only a refusal of the credentials is the proxy's refusal; a proxy that cannot reach the server
// says so in its own kind, and one that cannot be reached itself is named.
TEST_F(SocksTest, EachSideOfTheProxyFailsInItsOwnWords) {
  ASSERT_EQ(::access(kTinyproxy, X_OK), 0) << kTinyproxy << " is not installed";
  const ClosedPort closed;
  Microsocks socks;
  Tinyproxy http;
  Tinyproxy refusing("", "", "ConnectPort 1\n");  // every tunnel answered with 403
  ASSERT_TRUE(socks.running() && http.running() && refusing.running());
  const std::string closedPort = std::to_string(closed.port());
  const std::string socksAddress = "127.0.0.1:" + std::to_string(socks.port());
  const std::string nowhere = "http://127.0.0.1:" + closedPort + "/";
  const std::string nowhereTls = "https://127.0.0.1:" + closedPort + "/";
  // A label longer than 63 bytes: the proxy's resolver refuses it without asking any server.
  const std::string unresolvable = "http://" + std::string(64, 'a') + ".invalid/";
  const ProxyFailureCase cases[] = {
      {"no SOCKS proxy there", nowhere, "socks5://127.0.0.1:" + closedPort, WebFailureKind::Connect,
       0, ""},
      {"no HTTP proxy there", nowhere, "http://127.0.0.1:" + closedPort, WebFailureKind::Connect, 0,
       ""},
      {"no server behind a SOCKS proxy", nowhere, "socks5://" + socksAddress,
       WebFailureKind::ProxyFailed, 0, "SOCKS connection refused"},
      {"no such host behind a SOCKS proxy", unresolvable, "socks5h://" + socksAddress,
       WebFailureKind::ProxyFailed, 0, ""},
      {"no server behind an HTTP proxy's tunnel", nowhereTls, "http://" + http.address(),
       WebFailureKind::ProxyFailed, -1, ""},
      {"a tunnel the proxy refuses", nowhereTls, "http://" + refusing.address(),
       WebFailureKind::ProxyFailed, 403, ""},
  };
  for (const ProxyFailureCase& c : cases) {
    WebFailure failure;
    EXPECT_EQ(WebRequest(c.url, {.proxy = c.proxy, .failure = &failure}), "") << c.name;
    EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.message;
    // The proxy as every message names it: host:port, the scheme too unless http.
    EXPECT_EQ(failure.proxy, ProxyLabel(c.proxy, "")) << c.name;
    EXPECT_FALSE(failure.proxy.starts_with("http://")) << c.name;
    if (c.status < 0) {
      // tinyproxy answers a tunnel it cannot open with a 5xx of its choosing.
      EXPECT_GE(failure.status, 500) << c.name;
      EXPECT_LT(failure.status, 600) << c.name;
    } else {
      EXPECT_EQ(failure.status, c.status) << c.name;
    }
    if (c.kind == WebFailureKind::ProxyFailed && c.status == 0) {
      EXPECT_TRUE(failure.message.starts_with("SOCKS ")) << c.name << ": " << failure.message;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(failure.message, c.message) << c.name;
    }
  }
}

TEST_F(ProxyTest, ServerCredentialsAnswerTheServersChallenge) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  TestServer server;
  const std::string expected = "Basic " + Base64Encode("u:p");
  server.Get("/private", [&](const httplib::Request& q, httplib::Response& r) {
    if (q.get_header_value("Authorization") == expected) {
      r.set_content("welcome", "text/plain");
    } else {
      r.status = 401;
      r.set_header("WWW-Authenticate", "Basic realm=\"t\"");
    }
  });
  int status = 0;
  EXPECT_EQ(WebRequest(server.url("/private"), {.status = &status,
                                                .proxy = proxy.address(),
                                                .proxyUser = "u",
                                                .proxyPassword = "p",
                                                .credentialsFor = 0}),
            "welcome");
  EXPECT_EQ(status, 200);
  // Given for the proxy, the same credentials never reach the server, whose refusal is its own
  // and not the proxy's.
  WebFailure failure;
  WebRequest(server.url("/private"), {.status = &status,
                                      .proxy = proxy.address(),
                                      .proxyUser = "u",
                                      .proxyPassword = "p",
                                      .credentialsFor = 1,
                                      .failure = &failure});
  EXPECT_EQ(status, 401);
  EXPECT_EQ(failure.kind, WebFailureKind::HttpStatus) << failure.message;
  EXPECT_EQ(failure.status, 401);
}

TEST_F(ProxyTest, ATunnelledConnectionNeverServesADirectRequestNorTheOtherWay) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  std::atomic<int> requests{0};
  RawTlsServer server([&](RawConnection& c) {
    do {
      ++requests;
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
    } while (c.NextRequest());
  });
  ASSERT_TRUE(server.valid());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WebRequest(server.url("/t"), {.proxy = proxy.address()}), "ok") << i;
    EXPECT_EQ(WebRequest(server.url("/d")), "ok") << i;
  }
  EXPECT_EQ(requests.load(), 6);
  // One connection through the tunnel and one straight to the server, each kept for its own.
  EXPECT_EQ(server.connections(), 2u);
  CloseIdleConnections();
}

// A raw server standing in for the proxy shows what reaches it.
class RawProxyTest : public WebTest {};

TEST_F(RawProxyTest, TheProxySeesItsCredentialsFirstAndNoServerHeadersOnATunnel) {
  std::mutex mutex;
  std::vector<std::string> seen;
  RawTlsServer proxy(
      [&](RawConnection& c) {
        {
          std::lock_guard lock(mutex);
          seen.push_back(c.request());
        }
        if (c.request().starts_with("CONNECT ")) {
          c.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        } else {
          EchoRequest()(c);
        }
      },
      CertKind::None);
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string authorization = "Proxy-Authorization: Basic " + Base64Encode("user:pass");
  std::string cookies = "c=1";
  const WebRequestOptions options{.cookies = &cookies,
                                  .proxy = address,
                                  .proxyUser = "user",
                                  .proxyPassword = "pass",
                                  .mergeCookies = false};

  const std::string url = "http://127.0.0.1:1/page";  // never reached: the proxy answers
  const std::string wire = WebRequest(url, options);
  EXPECT_EQ(RequestLine(wire), "GET " + url + " HTTP/1.1");
  EXPECT_THAT(
      HeaderLinesAfterHost(wire),
      testing::ElementsAre(authorization, "Cookie: c=1", "Accept: */*", "Referer: " + url,
                           "Accept-Language: zh-cn",
                           "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"));

  EXPECT_EQ(WebRequest("https://127.0.0.1:1/secret", options), "");
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(RequestLine(seen[1]), "CONNECT 127.0.0.1:1 HTTP/1.1");
  EXPECT_THAT(HeaderLinesAfterHost(seen[1]), testing::ElementsAre(authorization));
}

// ---- a proxy that demands Digest ----

std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The value of a header line of `head`, empty when absent.
std::string HeaderOf(const std::string& head, std::string_view name) {
  for (const std::string& line : SplitText(head, "\r\n")) {
    if (HeaderName(line) == name) return HeaderValue(line);
  }
  return {};
}

// One parameter of a Digest credentials line, quoted or not.
std::string DigestParameter(std::string_view line, std::string_view name) {
  const std::string key = std::string(name) + "=";
  size_t at = 0;
  while ((at = line.find(key, at)) != std::string_view::npos) {
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ',') break;
    at += key.size();
  }
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + key.size());
  if (rest.starts_with('"')) return std::string(rest.substr(1, rest.find('"', 1) - 1));
  return std::string(rest.substr(0, rest.find(',')));
}

// A proxy on 127.0.0.1 that admits only Digest credentials (RFC 7616 with qop=auth, MD5). It
// answers plain requests itself and opens tunnels to 127.0.0.1; it keeps each request head.
class DigestProxy {
 public:
  DigestProxy(std::string user, std::string password)
      : user_(std::move(user)),
        password_(std::move(password)),
        server_([this](int fd, const TcpServer& self) { Serve(fd, self); }) {}

  bool valid() const { return server_.valid(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  static constexpr const char* kRealm = "dh-test";
  static constexpr const char* kNonce = "5e7a1c0ffee";

  bool Admits(const std::string& head) const {
    const std::string line = HeaderOf(head, "Proxy-Authorization");
    if (!line.starts_with("Digest ")) return false;
    const std::string target =
        head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    const std::string uri = DigestParameter(line, "uri");
    const std::string method = head.substr(0, head.find(' '));
    const std::string ha1 = Md5Hex(user_ + ":" + kRealm + ":" + password_);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    const std::string expected = Md5Hex(ha1 + ":" + kNonce + ":" + DigestParameter(line, "nc") +
                                        ":" + DigestParameter(line, "cnonce") + ":auth:" + ha2);
    // curl names a plain request's target by its path alone, as RFC 7616 allows.
    const bool sameTarget = uri == target || target.ends_with(uri);
    return DigestParameter(line, "username") == user_ && DigestParameter(line, "nonce") == kNonce &&
           DigestParameter(line, "qop") == "auth" && sameTarget &&
           DigestParameter(line, "response") == expected;
  }

  void Serve(int fd, const TcpServer& self) {
    for (;;) {
      const std::string head = self.ReadHead(fd);
      if (head.empty()) return;
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      if (!Admits(head)) {
        const std::string challenge = std::string("Digest realm=\"") + kRealm + "\", nonce=\"" +
                                      kNonce + "\", qop=\"auth\", algorithm=MD5";
        if (!TcpServer::Send(fd,
                             "HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: " +
                                 challenge + "\r\nContent-Length: 0\r\n\r\n")) {
          return;
        }
        continue;
      }
      if (head.starts_with("CONNECT 127.0.0.1:")) {
        const int port = std::stoi(head.substr(18));
        if (TcpServer::Send(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) {
          self.Relay(fd, port);
        }
        return;
      }
      if (!TcpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nthrough digest")) {
        return;
      }
    }
  }

  std::string user_, password_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  TcpServer server_;  // last: its threads use the members above
};

struct DigestCase {
  const char* name;
  bool tunnel;
  std::string password;
  std::string body;
  WebFailureKind kind;
};

TEST_F(RawProxyTest, ADigestChallengeIsAnsweredWithTheSameCredentials) {
  TestServer tls;
  ServeOk(tls);
  const DigestCase cases[] = {
      {"a plain request", false, "secret", "through digest", WebFailureKind::None},
      {"a tunnel", true, "secret", "via proxy", WebFailureKind::None},
      {"a wrong password", false, "wrong", "", WebFailureKind::ProxyRefused},
      {"a wrong password on a tunnel", true, "wrong", "", WebFailureKind::ProxyRefused},
  };
  for (const DigestCase& c : cases) {
    DigestProxy proxy("user", "secret");
    ASSERT_TRUE(proxy.valid());
    WebFailure failure;
    const std::string url = c.tunnel ? tls.url() : "http://127.0.0.1:1/page";
    EXPECT_EQ(WebRequest(url, {.proxy = proxy.address(),
                               .proxyUser = "user",
                               .proxyPassword = c.password,
                               .failure = &failure}),
              c.body)
        << c.name;
    EXPECT_EQ(failure.kind, c.kind) << c.name << ": " << failure.message;
    EXPECT_EQ(failure.status, c.kind == WebFailureKind::ProxyRefused ? 407 : 0) << c.name;
    // Basic goes up front as always; the challenge is answered in Digest, never in clear.
    const std::vector<std::string> heads = proxy.heads();
    ASSERT_GE(heads.size(), 2u) << c.name;
    EXPECT_EQ(HeaderOf(heads.front(), "Proxy-Authorization"),
              "Basic " + Base64Encode("user:" + c.password))
        << c.name;
    EXPECT_TRUE(HeaderOf(heads.back(), "Proxy-Authorization").starts_with("Digest "))
        << c.name << ": " << heads.back();
    for (size_t i = 1; i < heads.size(); ++i) {
      EXPECT_FALSE(HeaderOf(heads[i], "Proxy-Authorization").starts_with("Basic")) << c.name;
    }
  }
}

// curl cannot carry a HEAD with a body through a Digest round: it is refused in so many words
// once the challenge comes, never left waiting for a body that a reply to HEAD does not have.
TEST_F(RawProxyTest, AHeadWithABodyMeetingADigestChallengeFailsClearly) {
  DigestProxy proxy("user", "secret");
  ASSERT_TRUE(proxy.valid());
  WebFailure failure;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WebRequest("http://127.0.0.1:1/page", {.method = 2,
                                                   .body = "x=1",
                                                   .status = &status,
                                                   .proxy = proxy.address(),
                                                   .timeoutSeconds = 5,
                                                   .proxyUser = "user",
                                                   .proxyPassword = "secret",
                                                   .failure = &failure}),
            "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(failure.kind, WebFailureKind::Other);
  EXPECT_EQ(failure.message, "a HEAD with a body cannot answer the proxy's Digest challenge");
  EXPECT_EQ(failure.status, 407);
  EXPECT_EQ(status, 407);
  EXPECT_EQ(failure.proxy, "user@" + proxy.address());  // the user, never the password
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads().front().starts_with("HEAD http://127.0.0.1:1/page "));
}

}  // namespace
}  // namespace dh
