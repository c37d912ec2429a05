// Kept-alive connections: reused per host, never across proxies or certificate settings, and
// never at the cost of a failed or doubled request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/connection_pool.h"
#include "web_test_util.h"

namespace dh {
namespace {

using testing::HasSubstr;
using testing::Not;

class ConnectionPoolTest : public WebTest {
 protected:
  std::size_t IdleConnectionHandles() { return library_->pool().Idle(); }

  // The program's library again, its pool closing connections idle for `maxIdle`.
  void RestartWithMaxIdle(std::chrono::milliseconds maxIdle) {
    library_.reset();
    std::string error;
    library_ = WebLibrary::Start(std::make_unique<ConnectionPool>(maxIdle), &error);
    ASSERT_TRUE(library_) << error;
  }

  static void SetReuse(bool reuse) {
    WebSettings settings = GetWebSettings();
    settings.reuseConnections = reuse;
    SetWebSettings(settings);
  }
};

std::string Reply(std::string_view body, std::string_view extraHeaders = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extraHeaders) + "\r\n" + std::string(body);
}

// A server that keeps connections: every request on a connection gets its own bytes back, and
// the bytes of all requests are kept in arrival order.
class KeepAliveEcho {
 public:
  explicit KeepAliveEcho(CertKind cert = CertKind::Trusted, std::string extraHeaders = "")
      : server_(
            [this, extraHeaders](RawConnection& c) {
              do {
                {
                  std::lock_guard lock(mutex_);
                  requests_.push_back(c.request());
                }
                if (!c.Write(Reply(c.request(), extraHeaders))) return;
              } while (c.NextRequest());
            },
            cert) {}

  RawTlsServer& server() { return server_; }
  std::vector<std::string> TakeRequests() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> requests_;
  RawTlsServer server_;  // last: its threads stop before the members they use go
};

// ---- reuse ----

TEST_F(ConnectionPoolTest, RequestsToOneHostShareAConnectionAndSendTheSameBytes) {
  KeepAliveEcho echo;
  ASSERT_TRUE(echo.server().valid());
  const std::string url = echo.server().url("/q?name=abc");
  auto sendAll = [&] {
    WebRequest(url);
    WebRequest(url, {.method = 1, .body = "pageIndex=1&x=2"});
    WebRequest(url, {.method = 0, .timeoutSeconds = 5});
    WebRequest(url, {.headers = "X-Extra: 1"});
    WebRequest(url);
  };

  SetReuse(false);
  sendAll();
  const std::vector<std::string> alone = echo.TakeRequests();
  EXPECT_EQ(echo.server().connections(), 5u);
  EXPECT_EQ(IdleConnectionHandles(), 0u);

  SetReuse(true);
  sendAll();
  EXPECT_EQ(echo.TakeRequests(), alone);
  EXPECT_EQ(echo.server().connections(), 6u);  // the five of before and one for all five now
  EXPECT_EQ(IdleConnectionHandles(), 1u);
}

TEST_F(ConnectionPoolTest, ConcurrentRequestsUseAtMostOneConnectionEach) {
  KeepAliveEcho echo;
  ASSERT_TRUE(echo.server().valid());
  constexpr int kThreads = 8;
  constexpr int kEach = 6;
  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string path = "/n" + std::to_string(t) + "-" + std::to_string(i);
          if (WebRequest(echo.server().url(path)).find("GET " + path) == 0) ++answered;
        }
      });
    }
  }
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_LE(echo.server().connections(), static_cast<std::size_t>(kThreads));
  EXPECT_LE(IdleConnectionHandles(), static_cast<std::size_t>(kThreads));
}

TEST_F(ConnectionPoolTest, MoreRequestsInFlightThanThePoolKeepsCloseTheSurplus) {
  constexpr int kInFlight = 24;
  std::mutex mutex;
  std::condition_variable allIn;
  int arrived = 0;
  bool together = false;
  // Every request waits for the others, so all of them hold a handle at once.
  RawTlsServer server([&](RawConnection& c) {
    {
      std::unique_lock lock(mutex);
      ++arrived;
      allIn.notify_all();
      if (allIn.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= kInFlight; })) {
        together = true;
      }
    }
    c.Write(Reply("ok"));
    c.NextRequest();
  });
  ASSERT_TRUE(server.valid());
  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kInFlight; ++t) {
      threads.emplace_back([&] {
        if (WebRequest(server.url("/w")) == "ok") ++answered;
      });
    }
  }
  EXPECT_EQ(answered.load(), kInFlight);
  // On a machine too slow to have them all in flight at once fewer handles were made.
  if (together) {
    EXPECT_EQ(IdleConnectionHandles(), 16u);
  } else {
    EXPECT_LE(IdleConnectionHandles(), 16u);
  }
}

TEST_F(ConnectionPoolTest, IdleConnectionsAreClosedAfterTheirTime) {
  std::atomic<int> closedByClient{0};
  RawTlsServer server([&](RawConnection& c) {
    do {
      if (!c.Write(Reply("ok"))) return;
    } while (c.NextRequest());
    ++closedByClient;  // the peer went away
  });
  ASSERT_TRUE(server.valid());
  RestartWithMaxIdle(std::chrono::milliseconds(200));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&] { WebRequest(server.url("/i")); });
  }
  // No request comes to find them stale: the pool closes them on its own. Only that they go
  // is checked, not how soon.
  for (int i = 0; i < 1000 && (IdleConnectionHandles() > 0 || closedByClient.load() < 3); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(IdleConnectionHandles(), 0u);
  EXPECT_EQ(closedByClient.load(), static_cast<int>(server.connections()));
}

TEST_F(ConnectionPoolTest, ACallersRequestObjectKeepsItsOwnConnection) {
  KeepAliveEcho echo;
  ASSERT_TRUE(echo.server().valid());
  const std::shared_ptr<RequestObject> object = RequestObject::Create();
  ASSERT_TRUE(object);
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(WebRequest(echo.server().url("/o"), {.requestObject = object}),
                testing::StartsWith("GET /o "));
  }
  EXPECT_EQ(echo.server().connections(), 1u);
  EXPECT_EQ(IdleConnectionHandles(), 0u);  // the caller's handle never enters the pool
}

TEST_F(ConnectionPoolTest, EachRequestOnAKeptConnectionHasItsOwnTimeOuts) {
  RawTlsServer server([](RawConnection& c) {
    do {
      const std::string line = RequestLine(c.request());
      if (line.starts_with("GET /stall ")) {
        c.WaitForStop(std::chrono::seconds(60));
        return;
      }
      if (line.starts_with("GET /slow ")) c.WaitForStop(std::chrono::milliseconds(300));
      if (!c.Write(Reply(line))) return;
    } while (c.NextRequest());
  });
  ASSERT_TRUE(server.valid());
  using std::chrono::milliseconds;

  // A short limit first must not cut the next request short (the 15 s default here).
  EXPECT_EQ(WebRequest(server.url("/fast"), {.timeout = milliseconds(200)}), "GET /fast HTTP/1.1");
  EXPECT_EQ(WebRequest(server.url("/slow")), "GET /slow HTTP/1.1");
  // And a request without limits first must not leave the next one without its own.
  EXPECT_EQ(WebRequest(server.url("/fast"), {.timeoutSeconds = -1}), "GET /fast HTTP/1.1");
  WebFailure failure;
  EXPECT_EQ(WebRequest(server.url("/stall"), {.timeout = milliseconds(200), .failure = &failure}),
            "");
  EXPECT_TRUE(failure.kind == WebFailureKind::Stalled || failure.kind == WebFailureKind::TimedOut)
      << failure.message;
  EXPECT_EQ(server.connections(), 1u);
}

// ---- a connection the server gave up on ----

struct ServerCloseCase {
  const char* name;
  // What the server does with a connection after answering its first request.
  void (*afterReply)(RawConnection&);
};

TEST_F(ConnectionPoolTest, AConnectionTheServerClosedCostsNoFailedRequest) {
  const ServerCloseCase cases[] = {
      // Closed while idle: the client finds it dead before it sends.
      {"closed idle", [](RawConnection&) {}},
      // Closed just as the next request came, unanswered: the client must send it again.
      {"closed on the next request",
       [](RawConnection& c) {
         if (c.NextRequest()) c.Close();
       }},
      {"reset on the next request",
       [](RawConnection& c) {
         if (c.NextRequest()) c.Reset();
       }},
  };
  for (const ServerCloseCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::atomic<int> answered{0};
    RawTlsServer server([&](RawConnection& c) {
      ++answered;
      if (c.Write(Reply("body of " + std::string(RequestLine(c.request()))))) test.afterReply(c);
    });
    ASSERT_TRUE(server.valid());
    for (int i = 0; i < 4; ++i) {
      const std::string path = "/r" + std::to_string(i);
      int status = 0;
      EXPECT_EQ(WebRequest(server.url(path), {.status = &status}),
                "body of GET " + path + " HTTP/1.1")
          << i;
      EXPECT_EQ(status, 200) << i;
    }
    EXPECT_EQ(answered.load(), 4);
    EXPECT_EQ(server.connections(), 4u);
  }
}

struct StartedReplyCase {
  const char* name;
  std::string partial;  // what the second request on a connection gets before the close
};

TEST_F(ConnectionPoolTest, ARequestWhoseReplyHadStartedIsNeverSentAgain) {
  const StartedReplyCase cases[] = {
      {"part of the status line", "HTTP/1.1 20"},
      {"the status line", "HTTP/1.1 200 OK\r\n"},
      {"the head and part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const StartedReplyCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::atomic<int> requests{0};
    RawTlsServer server([&](RawConnection& c) {
      ++requests;
      if (!c.Write(Reply("first"))) return;
      if (!c.NextRequest()) return;
      ++requests;
      c.Write(test.partial);
      c.Reset();
    });
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(WebRequest(server.url("/a")), "first");
    WebFailure failure;
    EXPECT_EQ(WebRequest(server.url("/b"), {.method = 1, .body = "x=1", .failure = &failure}), "");
    EXPECT_EQ(failure.kind, WebFailureKind::Reset) << failure.message;
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(server.connections(), 1u);
  }
}

// ---- what never crosses from one request to another ----

TEST_F(ConnectionPoolTest, CookiesOfOneRequestNeverAppearOnAnother) {
  KeepAliveEcho echo(CertKind::Trusted, "Set-Cookie: session=server\r\n");
  ASSERT_TRUE(echo.server().valid());
  const std::string url = echo.server().url("/c");
  std::string cookies = "mine=1";
  std::string responseCookies;
  WebRequest(url, {.cookies = &cookies, .responseCookies = &responseCookies});
  EXPECT_THAT(responseCookies, HasSubstr("session=server"));
  WebRequest(url);
  std::string other = "theirs=2";
  WebRequest(url, {.cookies = &other});

  const std::vector<std::string> requests = echo.TakeRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0], HasSubstr("\r\nCookie: mine=1\r\n"));
  EXPECT_THAT(requests[1], Not(HasSubstr("Cookie")));
  EXPECT_THAT(requests[2], HasSubstr("\r\nCookie: theirs=2\r\n"));
  EXPECT_THAT(requests[2], Not(HasSubstr("mine")));
  EXPECT_THAT(requests[2], Not(HasSubstr("session")));
  EXPECT_EQ(echo.server().connections(), 1u);  // all three rode one connection
}

struct CertificateCase {
  CertKind cert;
  bool verifiedAccepts;
};

TEST_F(ConnectionPoolTest, AnInsecureConnectionNeverServesAVerifyingRequest) {
  const CertificateCase cases[] = {
      {CertKind::SelfSigned, false},
      {CertKind::WrongHost, false},
      {CertKind::Expired, false},
      {CertKind::Trusted, true},
  };
  for (const CertificateCase& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.cert));
    KeepAliveEcho echo(test.cert);
    ASSERT_TRUE(echo.server().valid());
    const std::string url = echo.server().url("/v");
    SetWebSettings({.caFile = SharedTestCa().caFile(), .insecure = true});
    EXPECT_THAT(WebRequest(url), testing::StartsWith("GET /v "));
    EXPECT_THAT(WebRequest(url), testing::StartsWith("GET /v "));
    EXPECT_EQ(echo.server().connections(), 1u);

    SetWebSettings({.caFile = SharedTestCa().caFile()});
    EXPECT_EQ(!WebRequest(url).empty(), test.verifiedAccepts);
    EXPECT_EQ(echo.server().connections(), 2u);  // a new connection, verified
  }
}

struct KeyCase {
  const char* name;
  std::string url;
  WebRequestOptions options;
  WebSettings settings;
  bool shares;  // with the reference request: https://example.com/a, verifying, no proxy
};

// Which requests may ride one connection is decided by the key alone: libcurl would itself
// refuse some of these reuses, so counting connections could not show a key that lacks a field.
TEST(ConnectionKey, SharedOnlyWhereNothingThatMattersDiffers) {
  const std::string url = "https://example.com/a";
  const WebSettings verify{.caFile = "/ca.pem"};
  const WebRequestOptions viaProxy{
      .proxy = "http://127.0.0.1:3128", .proxyUser = "u", .proxyPassword = "p"};
  const KeyCase cases[] = {
      {"another path and query", "https://example.com/b?c=d", {}, verify, true},
      {"the host in capitals", "https://EXAMPLE.com/a", {}, verify, true},
      {"the default port written out", "https://example.com:443/a", {}, verify, true},
      {"a body cap and no reuse of cookies",
       url,
       {.mergeCookies = false},
       {.caFile = "/ca.pem", .maxBodyBytes = 10},
       true},
      {"another port", "https://example.com:8443/a", {}, verify, false},
      {"another host", "https://example.org/a", {}, verify, false},
      {"insecure", url, {}, {.caFile = "/ca.pem", .insecure = true}, false},
      {"another CA file", url, {}, {.caFile = "/other.pem"}, false},
      {"no CA file", url, {}, {}, false},
      {"through a proxy", url, viaProxy, verify, false},
  };
  const std::string reference = ConnectionKey(url, {}, verify);
  ASSERT_NE(reference, "");
  for (const KeyCase& c : cases) {
    EXPECT_EQ(ConnectionKey(c.url, c.options, c.settings) == reference, c.shares) << c.name;
  }

  // Among requests through a proxy, each part of the proxy and its credentials counts.
  const std::string proxied = ConnectionKey(url, viaProxy, verify);
  auto changed = [&](auto change) {
    WebRequestOptions o = viaProxy;
    change(o);
    return ConnectionKey(url, o, verify);
  };
  const std::pair<const char*, std::string> proxyCases[] = {
      {"another proxy", changed([](auto& o) { o.proxy = "http://127.0.0.1:3129"; })},
      {"another user", changed([](auto& o) { o.proxyUser = "v"; })},
      {"another password", changed([](auto& o) { o.proxyPassword = "q"; })},
      {"credentials for the server", changed([](auto& o) { o.credentialsFor = 0; })},
      {"no credentials", changed([](auto& o) { o.proxyUser.clear(); })},
  };
  for (const auto& [name, key] : proxyCases) EXPECT_NE(key, proxied) << name;
  // With certificates unchecked no CA file matters, so it does not split the connections.
  EXPECT_EQ(ConnectionKey(url, {}, {.caFile = "/a.pem", .insecure = true}),
            ConnectionKey(url, {}, {.caFile = "/b.pem", .insecure = true}));
  // Plain HTTP and what is no URL are never kept.
  for (const char* unkept : {"http://example.com/a", "not a url", ""}) {
    EXPECT_EQ(ConnectionKey(unkept, {}, verify), "") << unkept;
  }
}

// The same seen in the pool: an insecure request leaves its handle where a verifying one of the
// same host does not look.
TEST_F(ConnectionPoolTest, InsecureAndVerifyingRequestsKeepTheirHandlesApart) {
  KeepAliveEcho echo;
  ASSERT_TRUE(echo.server().valid());
  const std::string url = echo.server().url("/v");
  const WebSettings insecure{.caFile = SharedTestCa().caFile(), .insecure = true};
  const WebSettings verifying{.caFile = SharedTestCa().caFile()};
  for (const WebSettings& settings : {insecure, verifying, insecure}) {
    SetWebSettings(settings);
    EXPECT_THAT(WebRequest(url), testing::StartsWith("GET /v "));
  }
  EXPECT_EQ(library_->pool().Idle(ConnectionKey(url, {}, insecure)), 1u);
  EXPECT_EQ(library_->pool().Idle(ConnectionKey(url, {}, verifying)), 1u);
  EXPECT_EQ(echo.server().connections(), 2u);
}

TEST_F(ConnectionPoolTest, PlainHttpConnectionsAreNeverKept) {
  // Without TLS a reply cut short cannot be told from a connection that died idle.
  KeepAliveEcho echo(CertKind::None);
  ASSERT_TRUE(echo.server().valid());
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(WebRequest(echo.server().url("/h")), testing::StartsWith("GET /h "));
  }
  EXPECT_EQ(echo.server().connections(), 3u);
  EXPECT_EQ(IdleConnectionHandles(), 0u);
}

}  // namespace
}  // namespace dh
