#include "web/web_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo/temp_file.h"
#include "loopback_tcp.h"
#include "util/charset.h"
#include "web/connection_pool.h"
#include "web/header_lines.h"
#include "web_test_util.h"

namespace dh {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

const std::string kUserAgent = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

class WebRequestTest : public WebTest {
 protected:
  // The program's library again, with a pool that can make no handle.
  void StartWithoutHandles() {
    library_.reset();
    std::string error;
    library_ = WebLibrary::Start(
        std::make_unique<ConnectionPool>(kConnectionMaxIdle, [] { return EasyHandle(); }), &error);
    ASSERT_TRUE(library_) << error;
  }
};

// ---- what goes on the wire ----

struct MethodCase {
  int method;
  std::string requestLine;
};

TEST_F(WebRequestTest, MethodIndexPicksTheVerbAndOutOfRangeMeansGet) {
  std::mutex mutex;
  std::string lastRequest;
  // HEAD gets a head that promises a body and then nothing: the call must end without it. The
  // connection stays open until the client sends the next request on it, which this server does
  // not read: the client must then send it again on a new connection.
  RawTlsServer server([&](RawConnection& c) {
    {
      std::lock_guard lock(mutex);
      lastRequest = c.request();
    }
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    if (!c.request().starts_with("HEAD ")) c.Write("hello");
    c.WaitForPeer();
  });
  ASSERT_TRUE(server.valid());
  const MethodCase cases[] = {
      {0, "GET /m HTTP/1.1"},   {1, "POST /m HTTP/1.1"},    {2, "HEAD /m HTTP/1.1"},
      {3, "PUT /m HTTP/1.1"},   {4, "OPTIONS /m HTTP/1.1"}, {5, "DELETE /m HTTP/1.1"},
      {6, "TRACE /m HTTP/1.1"}, {7, "CONNECT /m HTTP/1.1"}, {8, "GET /m HTTP/1.1"},
      {100, "GET /m HTTP/1.1"}, {-1, "GET /m HTTP/1.1"},
  };
  for (const MethodCase& c : cases) {
    int status = -1;
    const Bytes body = WebRequest(server.url("/m"), {.method = c.method, .status = &status});
    std::lock_guard lock(mutex);
    EXPECT_EQ(RequestLine(lastRequest), c.requestLine) << c.method;
    EXPECT_EQ(status, 200) << c.method;
    EXPECT_EQ(body, c.method == 2 ? "" : "hello") << c.method;
  }
}

TEST_F(WebRequestTest, AHeadWithABodySendsItAndReadsNoReplyBody) {
  std::mutex mutex;
  std::string request;
  RawTlsServer server([&](RawConnection& c) {
    {
      std::lock_guard lock(mutex);
      request = c.request();
    }
    if (RequestLine(c.request()) == "HEAD /moved HTTP/1.1") {
      c.Write("HTTP/1.1 302 Found\r\nLocation: /h\r\nContent-Length: 5\r\n\r\n");
    } else {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    }
    c.WaitForStop(std::chrono::seconds(60));
  });
  for (const WebRequestOptions& given : {WebRequestOptions{.method = 2, .body = "a=1"},
                                         WebRequestOptions{.method = 2, .bodyBytes = "a=1"}}) {
    WebRequestOptions options = given;
    int status = 0;
    WebFailure failure;
    options.status = &status;
    options.failure = &failure;
    EXPECT_EQ(WebRequest(server.url("/h"), options), "");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(failure.kind, WebFailureKind::None) << failure.message;
    std::lock_guard lock(mutex);
    EXPECT_EQ(RequestLine(request), "HEAD /h HTTP/1.1");
    EXPECT_THAT(HeaderLinesAfterHost(request), testing::Contains("Content-Length: 3"));
    EXPECT_TRUE(request.ends_with("\r\n\r\na=1")) << request;
  }
  // A redirect would go on as another HEAD with a body: the call ends with its head instead.
  int status = 0;
  EXPECT_EQ(WebRequest(server.url("/moved"), {.method = 2, .body = "a=1", .status = &status}), "");
  EXPECT_EQ(status, 302);
  EXPECT_EQ(server.requests(), 3u);
}

TEST_F(WebRequestTest, DefaultHeadersGoInTheirOrderAndCurlAddsNothing) {
  RawTlsServer server(EchoRequest());
  const std::string url = server.url("/form?x=1");
  const std::string post = WebRequest(url, {.method = 1, .body = "a=1&b=2"});
  EXPECT_THAT(HeaderLinesAfterHost(post),
              ElementsAre("Accept: */*", "Referer: " + url, "Accept-Language: zh-cn", kUserAgent,
                          "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"));
  EXPECT_TRUE(post.ends_with("\r\n\r\na=1&b=2"));

  const std::string get = WebRequest(url);
  EXPECT_THAT(HeaderLinesAfterHost(get),
              ElementsAre("Accept: */*", "Referer: " + url, "Accept-Language: zh-cn", kUserAgent));
  // An empty POST still tells its length; a large one never waits for "100 Continue".
  EXPECT_THAT(HeaderLinesAfterHost(WebRequest(url, {.method = 1})),
              testing::Contains("Content-Length: 0"));
  const std::string big = WebRequest(url, {.method = 1, .body = std::string(2 << 20, 'x')});
  EXPECT_THAT(big, Not(HasSubstr("Expect:")));
  EXPECT_EQ(big.size() - big.find("\r\n\r\n") - 4, 2u << 20);
}

struct HeaderCase {
  const char* name;
  int method;
  std::string headers;
  bool addDefaultHeaders;
  bool normalizeHeaders;
  std::vector<std::string> sent;  // lines after Host, "<url>" standing for the URL
};

TEST_F(WebRequestTest, HeaderTextBecomesTheseLines) {
  RawTlsServer server(EchoRequest());
  const std::string url = server.url("/h");
  const std::string referer = "Referer: " + url;
  const HeaderCase cases[] = {
      {"lower-case accept replaces the default",
       0,
       "accept: text/html",
       true,
       true,
       {"Accept: text/html", referer, "Accept-Language: zh-cn", kUserAgent}},
      {"X-Accept also counts as holding Accept",
       0,
       "X-Accept: 1",
       true,
       true,
       {"X-Accept: 1", referer, "Accept-Language: zh-cn", kUserAgent}},
      {"own Referer and Content-Type on a POST",
       1,
       "referer: r\r\ncontent-type: text/plain",
       true,
       true,
       {"Referer: r", "Content-Type: text/plain", "Accept: */*", "Accept-Language: zh-cn",
        kUserAgent, "Content-Length: 0"}},
      {"keep-alive is filtered from several lines",
       0,
       "A: 1\r\nConnection: keep-alive\r\nB: 2",
       false,
       true,
       {"A: 1", "B: 2"}},
      {"other values or cases of it pass",
       0,
       "Connection: close\r\nX: 1\r\nConnection: Keep-Alive",
       false,
       true,
       {"Connection: close", "X: 1", "Connection: Keep-Alive"}},
      {"a single line is not filtered",
       0,
       "Connection: keep-alive",
       false,
       true,
       {"Connection: keep-alive"}},
      {"no headers at all", 0, "", false, true, {}},
      {"POST without defaults gets no Content-Type from the client",
       1,
       "",
       false,
       false,
       {"Content-Length: 0"}},
      {"without normalising the names go as written",
       0,
       "x-a: 1\r\n\r\nnocolon",
       false,
       false,
       {"x-a: 1"}},
      {"an empty value is still sent", 0, "X-Empty:\r\nY:  ", false, true, {"X-Empty:", "Y:"}},
      {"the value keeps its inner blanks and colons", 0, "X: a: b  c", false, true, {"X: a: b  c"}},
      {"empty or broken names and broken lines are refused",
       0,
       ": v\r\nX Y: 1\r\nZ: a\nEvil: 1\r\nOk: 1",
       false,
       true,
       {"Ok: 1"}},
      {"the client frames the body itself",
       1,
       "Content-Length: 99\r\nTransfer-Encoding: chunked",
       false,
       true,
       {"Content-Length: 0"}},
  };
  for (const HeaderCase& c : cases) {
    const std::string wire = WebRequest(url, {.method = c.method,
                                              .headers = c.headers,
                                              .addDefaultHeaders = c.addDefaultHeaders,
                                              .normalizeHeaders = c.normalizeHeaders});
    EXPECT_THAT(HeaderLinesAfterHost(wire), ElementsAreArray(c.sent)) << c.name;
  }
}

struct CookieCase {
  const char* name;
  std::string given;
  std::string sentLine;
  std::string callerAfter;  // without a merge
};

TEST_F(WebRequestTest, CookiesGoFirstAndLoseTheirHeaderName) {
  RawTlsServer server(EchoRequest());
  const CookieCase cases[] = {
      {"empty cookies still give the header", "", "Cookie:", ""},
      {"the header name is cut, the blank kept", "Cookie: a=1", "Cookie:  a=1", " a=1"},
      {"any letter case, every occurrence", "COOKIE:a=1; cookie:b=2", "Cookie: a=1; b=2",
       "a=1; b=2"},
      // 'C' is the second byte of a two-byte character here: no "Cookie:" starts in the text.
      {"only at character starts",
       "\xB0"
       "Cookie:x",
       "Cookie: " + AnsiToUtf8("\xB0"
                               "Cookie:x"),
       "\xB0"
       "Cookie:x"},
  };
  for (const CookieCase& c : cases) {
    std::string cookies = c.given;
    const std::string wire =
        WebRequest(server.url("/c"),
                   {.cookies = &cookies, .headers = "Cookie: second", .mergeCookies = false});
    const std::vector<std::string> lines = HeaderLinesAfterHost(wire);
    ASSERT_GE(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0], c.sentLine) << c.name;
    EXPECT_EQ(lines[1], "Cookie: second") << c.name;
    EXPECT_EQ(cookies, c.callerAfter) << c.name;
  }
  const std::string none = WebRequest(server.url("/c"));
  EXPECT_THAT(none, Not(HasSubstr("Cookie")));
}

TEST_F(WebRequestTest, ReplyCookiesAreGatheredAndMerged) {
  RawTlsServer server(
      EchoRequest("Set-Cookie: b=3; path=/\r\nSet-Cookie: c=4\r\nSet-Cookie: c=4\r\nSet-Cookie: "
                  "a=deleted\r\n"));
  std::string cookies = "a=1; b=2; d=5";
  std::string replyCookies = "old";
  WebRequest(server.url(), {.cookies = &cookies, .responseCookies = &replyCookies});
  EXPECT_EQ(cookies, "b=3; c=4; d=5");
  EXPECT_EQ(replyCookies, cookies);

  // Without cookies there is no merge: duplicates and deleted cookies stay as gathered.
  WebRequest(server.url(), {.responseCookies = &replyCookies});
  EXPECT_EQ(replyCookies, "b=3; c=4; c=4; a=deleted");
}

TEST_F(WebRequestTest, BodyBytesWinOverTheTextBody) {
  RawTlsServer server(EchoRequest());
  const Bytes bytes(
      "\0\x01\xff"
      "abc",
      6);
  const std::string wire =
      WebRequest(server.url(), {.method = 3, .body = "text", .bodyBytes = bytes});
  EXPECT_TRUE(wire.ends_with(std::string("Content-Length: 6\r\n\r\n") + bytes)) << wire;
}

TEST_F(WebRequestTest, ProgramTextBecomesUtf8OnTheWire) {
  RawTlsServer server(EchoRequest());
  // "中文" in code page 936 in the path and query, and a blank and a quote that may not stand
  // there.
  const std::string wire =
      WebRequest(server.url("/\xD6\xD0\xCE\xC4?q=\xD6\xD0 \""), {.headers = "X: \xD6\xD0"});
  EXPECT_EQ(RequestLine(wire), "GET /%E4%B8%AD%E6%96%87?q=%E4%B8%AD%20%22 HTTP/1.1");
  EXPECT_THAT(wire, HasSubstr("\r\nX: \xE4\xB8\xAD\r\n"));
}

TEST_F(WebRequestTest, ProxyCredentialsNeedAProxy) {
  RawTlsServer server(EchoRequest());
  for (int credentialsFor : {0, 1}) {
    const std::string wire = WebRequest(
        server.url(), {.proxyUser = "u", .proxyPassword = "p", .credentialsFor = credentialsFor});
    EXPECT_THAT(wire, Not(HasSubstr("Authorization"))) << credentialsFor;
    EXPECT_THAT(wire, HasSubstr("GET / HTTP/1.1\r\n")) << credentialsFor;
  }
}

// ---- what comes back ----

TEST_F(WebRequestTest, ReplyHeadersAreTheFinalReplysLines) {
  TestServer server;
  server.Get("/from", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("/to");
    r.set_header("X-From", "1");
  });
  server.Get("/to", [](const httplib::Request&, httplib::Response& r) {
    r.set_header("X-To", "2");
    r.set_content("arrived", "text/plain");
  });
  std::string headers;
  int status = 0;
  EXPECT_EQ(WebRequest(server.url("/from"), {.responseHeaders = &headers, .status = &status}),
            "arrived");
  EXPECT_EQ(status, 200);
  EXPECT_THAT(headers, HasSubstr("X-To: 2\r\n"));
  EXPECT_THAT(headers, Not(HasSubstr("X-From")));
  EXPECT_THAT(headers, Not(HasSubstr("HTTP/")));
  EXPECT_TRUE(headers.ends_with("\r\n"));
  EXPECT_THAT(headers, Not(HasSubstr("\r\n\r\n")));

  EXPECT_EQ(WebRequest(server.url("/from"), {.status = &status, .noRedirect = 1}), "");
  EXPECT_EQ(status, 302);
}

TEST_F(WebRequestTest, AFailedRequestEmptiesTheOutValues) {
  const ClosedPort closed;  // held, so that no other test can take the port meanwhile
  const int port = closed.port();
  std::string cookies = "Cookie: a=1", replyCookies = "x", headers = "x";
  int status = 7;
  const Bytes body = WebRequest("https://127.0.0.1:" + std::to_string(port) + "/",
                                {.cookies = &cookies,
                                 .responseCookies = &replyCookies,
                                 .responseHeaders = &headers,
                                 .status = &status});
  EXPECT_EQ(body, "");
  EXPECT_EQ(headers, "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cookies, "a=1");  // the merge still tidies what was given
  EXPECT_EQ(replyCookies, "a=1");
}

TEST_F(WebRequestTest, CreationFailureLeavesEverythingAlone) {
  RawTlsServer server(EchoRequest("Set-Cookie: s=1\r\n"));
  std::string cookies = "Cookie: a=1", replyCookies = "rc", headers = "rh";
  int status = 7;
  StartWithoutHandles();
  const Bytes body = WebRequest(server.url(), {.cookies = &cookies,
                                               .responseCookies = &replyCookies,
                                               .responseHeaders = &headers,
                                               .status = &status});
  EXPECT_EQ(body, "");
  EXPECT_EQ(cookies, "Cookie: a=1");
  EXPECT_EQ(replyCookies, "rc");
  EXPECT_EQ(headers, "rh");
  EXPECT_EQ(status, 7);
  EXPECT_EQ(server.requests(), 0u);
}

TEST_F(WebRequestTest, AReusedRequestObjectCarriesNoOptionsOver) {
  TestServer server;
  server.Handle("POST", "/echo", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content("POST " + q.body, "text/plain");
  });
  server.Get("/echo", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content("GET " + q.get_header_value("X"), "text/plain");
  });
  server.Get("/moved",
             [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/echo"); });
  const auto object = RequestObject::Create();
  ASSERT_TRUE(object);
  EXPECT_EQ(WebRequest(server.url("/echo"),
                       {.method = 1, .body = "b", .headers = "X: 1", .requestObject = object}),
            "POST b");
  EXPECT_EQ(WebRequest(server.url("/moved"), {.noRedirect = 1, .requestObject = object}), "");
  EXPECT_EQ(WebRequest(server.url("/moved"), {.requestObject = object}), "GET ");
}

// ---- time-outs ----

struct TimeoutCase {
  int timeoutSeconds;
  bool answered;  // whether a reply that comes after a 3 s stall is still taken
};

TEST_F(WebRequestTest, TimeoutSecondsMapsToTheseLimits) {
  RawTlsServer server([](RawConnection& c) {
    if (c.WaitForStop(std::chrono::seconds(3))) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate");
  });
  // 1 s gives up long before the 3 s stall ends; 5 s, the 15 s default (0 and other values) and
  // curl's own limits (-1) all wait for it, with seconds to spare on a slow machine.
  const TimeoutCase cases[] = {{1, false}, {5, true}, {0, true}, {-7, true}, {-1, true}};
  for (const TimeoutCase& c : cases) {
    EXPECT_EQ(WebRequest(server.url(), {.timeoutSeconds = c.timeoutSeconds}),
              c.answered ? "late" : "")
        << c.timeoutSeconds;
  }
}

struct DurationCase {
  int timeoutSeconds;
  std::chrono::milliseconds timeout;
  bool answered;  // whether a reply that comes after a 3 s stall is still taken
};

TEST_F(WebRequestTest, ATimeoutDurationTakesThePlaceOfTheSeconds) {
  RawTlsServer server([](RawConnection& c) {
    if (c.WaitForStop(std::chrono::seconds(3))) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate");
  });
  using std::chrono::milliseconds;
  // The duration rules whatever the seconds say: shorter than the 15 s default, longer than 1 s,
  // and on where -1 would leave curl's own limits.
  const DurationCase cases[] = {
      {0, milliseconds(500), false}, {1, milliseconds(6000), true}, {-1, milliseconds(500), false}};
  for (const DurationCase& c : cases) {
    EXPECT_EQ(WebRequest(server.url(), {.timeoutSeconds = c.timeoutSeconds, .timeout = c.timeout}),
              c.answered ? "late" : "")
        << c.timeoutSeconds << " " << c.timeout.count();
  }
}

TEST_F(WebRequestTest, StalledAndDrippingRepliesEnd) {
  RawTlsServer stall([](RawConnection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    c.WaitForStop(std::chrono::minutes(5));
  });
  // Two bytes a second pass any stall check; only the bound on the whole call ends it.
  RawTlsServer drip([](RawConnection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    while (c.Write("x") && !c.WaitForStop(std::chrono::milliseconds(500))) {
    }
  });
  for (const RawTlsServer* server : {&stall, &drip}) {
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    EXPECT_EQ(WebRequest(server->url(), {.status = &status, .timeoutSeconds = 1}), "");
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
        << "ends rather than hanging";
  }
}

struct PhaseCase {
  const char* name;
  int handshakeDelay;  // in tenths of a unit; the time-out is 5 units
  int pageDelay;       // in tenths of a unit, after the request came in
  bool redirected;     // reached through a redirect from a prompt server
  WebFailureKind kind;
};

TEST_F(WebRequestTest, EachPhaseHasItsOwnTimeout) {
  // The time-out is 5 units of 400 ms: 2 s per phase, 8 s for the whole call. The phases that
  // fit leave 0.8 and 0.6 s to spare for a slow machine; those that do not run over by 5 units,
  // since the stall check looks only about once a second.
  constexpr int kUnitMs = 400;
  const auto tenths = [](int n) { return std::chrono::milliseconds(n * kUnitMs / 10); };
  int pageDelay = 0;  // set before each row, read by the server's threads
  std::mutex mutex;
  RawTlsServer page([&](RawConnection& c) {
    int delay = 0;
    {
      std::lock_guard lock(mutex);
      delay = pageDelay;
    }
    if (c.WaitForStop(tenths(delay))) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npage");
  });
  int handshakeDelay = 0;
  // Holds back the client's first bytes, and with them the TLS handshake.
  TcpServer slowHandshake([&](int fd, const TcpServer& self) {
    int delay = 0;
    {
      std::lock_guard lock(mutex);
      delay = handshakeDelay;
    }
    if (!self.WaitForStop(tenths(delay))) self.Relay(fd, page.port());
  });
  const std::string target = "https://127.0.0.1:" + std::to_string(slowHandshake.port()) + "/";
  RawTlsServer hop([&](RawConnection& c) {
    c.Write("HTTP/1.1 302 Found\r\nLocation: " + target +
            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(page.valid() && slowHandshake.valid() && hop.valid());
  SetWebSettings({.caFile = page.caFile()});

  const PhaseCase cases[] = {
      {"each phase inside its time-out, both together over it", 30, 35, false,
       WebFailureKind::None},
      {"the same at a redirect hop", 30, 35, true, WebFailureKind::None},
      {"a handshake over the time-out", 100, 0, false, WebFailureKind::TimedOut},
      {"a page over the time-out after a slow handshake", 30, 100, false, WebFailureKind::Stalled},
  };
  for (const PhaseCase& c : cases) {
    {
      std::lock_guard lock(mutex);
      handshakeDelay = c.handshakeDelay;
      pageDelay = c.pageDelay;
    }
    WebFailure failure;
    const Bytes body =
        WebRequest(c.redirected ? hop.url() : target,
                   {.timeout = std::chrono::milliseconds(5 * kUnitMs), .failure = &failure});
    EXPECT_EQ(WebFailureText(failure.kind), WebFailureText(c.kind))
        << c.name << ": " << failure.message;
    EXPECT_EQ(body, c.kind == WebFailureKind::None ? "page" : "") << c.name;
  }
}

// ---- certificates ----

struct CertCase {
  const char* name;
  CertKind kind;
  bool withCaFile;  // accepted with the test CA added
};

TEST_F(WebRequestTest, CertificatesAreCheckedUnlessInsecure) {
  const CertCase cases[] = {
      {"trusted", CertKind::Trusted, true},         {"self-signed", CertKind::SelfSigned, false},
      {"expired", CertKind::Expired, false},        {"wrong host", CertKind::WrongHost, false},
      {"wrong usage", CertKind::WrongUsage, false},
  };
  for (const CertCase& c : cases) {
    TestServer server(c.kind);
    ASSERT_TRUE(server.valid()) << c.name;
    server.Get("/", [](const httplib::Request&, httplib::Response& r) {
      r.set_content("ok", "text/plain");
    });
    SetWebSettings({});
    EXPECT_EQ(WebRequest(server.url()), "") << c.name << ": the system store alone";
    SetWebSettings({.caFile = server.caFile()});
    EXPECT_EQ(WebRequest(server.url()), c.withCaFile ? "ok" : "") << c.name << ": with the CA";
    SetWebSettings({.insecure = true});
    EXPECT_EQ(WebRequest(server.url()), "ok") << c.name << ": insecure";
    // TLS sessions are kept for resumption: one made with fewer checks never lets a request
    // with more checks through.
    SetWebSettings({.caFile = server.caFile()});
    EXPECT_EQ(WebRequest(server.url()), c.withCaFile ? "ok" : "") << c.name << ": the CA again";
    SetWebSettings({});
    EXPECT_EQ(WebRequest(server.url()), "") << c.name << ": the system store again";
  }
}

// ---- limits ----

TEST_F(WebRequestTest, ABodyOverTheCapFails) {
  RawTlsServer server([](RawConnection& c) {
    const size_t size = c.request().find("/big") != std::string::npos ? 1001 : 1000;
    const bool chunked = c.request().find("chunked=1") != std::string::npos;
    if (chunked) {
      c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      for (size_t i = 0; i < size; i += 100) {
        const std::string piece(std::min<size_t>(100, size - i), 'x');
        char length[16];
        std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
        c.Write(length + piece + "\r\n");
      }
      c.Write("0\r\n\r\n");
    } else {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
              std::string(size, 'x'));
    }
  });
  SetWebSettings({.caFile = server.caFile(), .maxBodyBytes = 1000});
  for (const char* query : {"", "?chunked=1"}) {
    int status = -1;
    EXPECT_EQ(WebRequest(server.url(std::string("/fits") + query)).size(), 1000u) << query;
    EXPECT_EQ(WebRequest(server.url(std::string("/big") + query), {.status = &status}), "")
        << query;
    EXPECT_EQ(status, 0) << query;
  }
}

TEST_F(WebRequestTest, RedirectsStopAfterTenHopsAndStayOnTheWeb) {
  TestServer server;
  server.Get(R"(/hop/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    const int left = std::stoi(q.path.substr(5));  // after "/hop/"
    if (left == 0) {
      r.set_content("landed", "text/plain");
    } else {
      r.set_redirect("/hop/" + std::to_string(left - 1));
    }
  });
  server.Get("/loop",
             [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
  const TempFile secret("local file content", "dh-web-redirect");
  server.Get("/file", [&](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("file://" + secret.path());
  });
  server.Get("/ftp", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("ftp://127.0.0.1:1/x");
  });
  // From https to plain http would carry the rest of the call in clear; http to https is fine.
  TestServer plain(CertKind::None);
  plain.Get("/landing", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("in clear", "text/plain");
  });
  plain.Get("/up", [&](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(server.url("/hop/0"));
  });
  server.Get("/down", [&](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(plain.url("/landing"));
  });
  EXPECT_EQ(WebRequest(server.url("/hop/10")), "landed");
  EXPECT_EQ(WebRequest(server.url("/hop/11")), "");
  EXPECT_EQ(WebRequest(server.url("/loop")), "");
  EXPECT_EQ(WebRequest(plain.url("/up")), "landed");
  EXPECT_EQ(WebRequest(plain.url("/landing")), "in clear");
  for (const char* path : {"/file", "/ftp", "/down"}) {
    int status = -1;
    EXPECT_EQ(WebRequest(server.url(path), {.status = &status}), "") << path;
    EXPECT_EQ(status, 0) << path;
  }
  EXPECT_EQ(WebRequest("file://" + secret.path()), "");
}

TEST_F(WebRequestTest, SixteenThreadsAtOnceEachGetTheirOwnReply) {
  TestServer server;
  server.Get(R"(/id/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content("reply " + q.path.substr(4), "text/plain");  // after "/id/"
  });
  constexpr int kThreads = 16, kCalls = 20;
  std::vector<int> correct(kThreads, 0);
  const auto shared = RequestObject::Create();  // two threads also take turns on one object
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          const std::string id = std::to_string(t * 1000 + i);
          const Bytes body =
              WebRequest(server.url("/id/" + id), {.requestObject = t < 2 ? shared : nullptr});
          if (body == "reply " + id) ++correct[t];
        }
      });
    }
  }
  EXPECT_THAT(correct, testing::Each(kCalls));
}

// ---- why a request failed ----

struct FailureCase {
  const char* name;
  std::string url;
  WebRequestOptions options;
  WebFailureKind kind;
  int status;  // in the failure, and in the status out-parameter unless replyStatus says
  std::string body;
  int replyStatus = -1;  // the status out-parameter when it differs from `status`
};

TEST_F(WebRequestTest, EachFailureGivesItsReason) {
  RawTlsServer server([](RawConnection& c) {
    const std::string path(RequestLine(c.request()));
    auto reply = [&c](std::string_view status, std::string_view body) {
      c.Write("HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body));
    };
    if (path.starts_with("GET /ok ")) {
      reply("200 OK", "fine");
    } else if (path.starts_with("GET /empty ")) {
      reply("200 OK", "");
    } else if (path.starts_with("GET /moved ")) {
      c.Write(
          "HTTP/1.1 302 Found\r\nLocation: /ok\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    } else if (path.starts_with("GET /unavailable ")) {
      reply("503 Service Unavailable", "Service Temporarily Unavailable");
    } else if (path.starts_with("GET /busy ")) {
      reply("429 Too Many Requests", "slow down");
    } else if (path.starts_with("GET /stall ")) {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      c.WaitForStop(std::chrono::minutes(5));
    } else if (path.starts_with("GET /drip ")) {
      // A byte every 100 ms never stalls a 1 s time-out; only the bound on the whole call ends it.
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n");
      while (c.Write("x") && !c.WaitForStop(std::chrono::milliseconds(100))) {
      }
    } else if (path.starts_with("GET /big ")) {
      reply("200 OK", std::string(1001, 'x'));
    } else if (path.starts_with("GET /reset ")) {
      c.Reset();
    } else if (path.starts_with("GET /short ")) {
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      c.Close();
    } else if (path.starts_with("GET /loop ")) {
      c.Write(
          "HTTP/1.1 302 Found\r\nLocation: /loop\r\nConnection: close\r\nContent-Length: "
          "0\r\n\r\n");
    } else if (path.starts_with("GET /file ")) {
      c.Write(
          "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nConnection: "
          "close\r\nContent-Length: 0\r\n\r\n");
    }
  });
  // Stands in for a proxy that wants credentials it was not given.
  RawTlsServer proxy(
      [](RawConnection& c) {
        c.Write(
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
            "realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
      },
      CertKind::None);
  // Greets a TLS client with a plain-text reply.
  TcpServer plainText([](int fd, const TcpServer&) {
    TcpServer::Send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  });
  TestServer selfSigned(CertKind::SelfSigned);
  const ClosedPort closed;
  ASSERT_TRUE(server.valid() && proxy.valid() && plainText.valid() && selfSigned.valid());
  ASSERT_NE(closed.port(), 0);
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
  // A label longer than 63 bytes: the resolver refuses the name before asking any server.
  const std::string unresolvable = "http://" + std::string(64, 'a') + ".invalid/";

  const FailureCase cases[] = {
      {"a page", server.url("/ok"), {}, WebFailureKind::None, 200, "fine"},
      {"an empty page", server.url("/empty"), {}, WebFailureKind::None, 200, ""},
      {"a redirect not followed",
       server.url("/moved"),
       {.noRedirect = 1},
       WebFailureKind::None,
       302,
       ""},
      {"no such host", unresolvable, {}, WebFailureKind::Resolve, 0, ""},
      {"nobody listening",
       "https://127.0.0.1:" + std::to_string(closed.port()) + "/",
       {},
       WebFailureKind::Connect,
       0,
       ""},
      {"a proxy that wants credentials",
       "http://127.0.0.1:1/",
       {.proxy = proxyAddress},
       WebFailureKind::ProxyRefused,
       407,
       ""},
      {"a proxy that refuses the tunnel",
       "https://127.0.0.1:1/",
       {.proxy = proxyAddress},
       WebFailureKind::ProxyRefused,
       407,
       "",
       0},
      {"a self-signed certificate", selfSigned.url(), {}, WebFailureKind::Certificate, 0, ""},
      {"no TLS on the other side",
       "https://127.0.0.1:" + std::to_string(plainText.port()) + "/",
       {},
       WebFailureKind::Tls,
       0,
       ""},
      {"a reply that drips",
       server.url("/drip"),
       {.timeoutSeconds = 1},
       WebFailureKind::TimedOut,
       0,
       ""},
      {"a reply that stalls",
       server.url("/stall"),
       {.timeoutSeconds = 1},
       WebFailureKind::Stalled,
       0,
       ""},
      {"a body over the cap", server.url("/big"), {}, WebFailureKind::TooLarge, 0, ""},
      {"a redirect loop", server.url("/loop"), {}, WebFailureKind::RedirectRefused, 0, ""},
      {"a redirect to a file", server.url("/file"), {}, WebFailureKind::RedirectRefused, 0, ""},
      {"a reset connection", server.url("/reset"), {}, WebFailureKind::Reset, 0, ""},
      {"a reply cut short", server.url("/short"), {}, WebFailureKind::Reset, 0, ""},
      {"an error page",
       server.url("/unavailable"),
       {},
       WebFailureKind::HttpStatus,
       503,
       "Service Temporarily Unavailable"},
      {"rate limited", server.url("/busy"), {}, WebFailureKind::HttpStatus, 429, "slow down"},
  };
  for (const FailureCase& c : cases) {
    SetWebSettings({.caFile = server.caFile(), .maxBodyBytes = 1000});
    WebFailure failure{.kind = WebFailureKind::Other, .status = -1, .message = "stale"};
    int status = -1;
    WebRequestOptions options = c.options;
    options.status = &status;
    options.failure = &failure;
    EXPECT_EQ(WebRequest(c.url, options), c.body) << c.name;
    EXPECT_EQ(WebFailureText(failure.kind), WebFailureText(c.kind))
        << c.name << ": " << failure.message;
    EXPECT_EQ(failure.status, c.kind == WebFailureKind::None ? 0 : c.status) << c.name;
    EXPECT_EQ(status, c.replyStatus >= 0 ? c.replyStatus : c.status) << c.name;
    if (c.kind == WebFailureKind::None) {
      EXPECT_EQ(failure.message, "") << c.name;
    } else {
      EXPECT_NE(failure.message, "") << c.name;
      EXPECT_NE(failure.message, "stale") << c.name;
    }
    if (c.kind == WebFailureKind::HttpStatus) {
      EXPECT_EQ(failure.message, "HTTP " + std::to_string(c.status)) << c.name;
    }
  }
}

TEST_F(WebRequestTest, EveryKindHasItsText) {
  const std::pair<WebFailureKind, std::string_view> texts[] = {
      {WebFailureKind::None, ""},
      {WebFailureKind::Resolve, "could not resolve"},
      {WebFailureKind::Connect, "could not connect"},
      {WebFailureKind::ProxyRefused, "proxy refused"},
      {WebFailureKind::ProxyFailed, "could not connect through the proxy"},
      {WebFailureKind::Certificate, "certificate refused"},
      {WebFailureKind::Tls, "TLS failed"},
      {WebFailureKind::TimedOut, "timed out"},
      {WebFailureKind::Stalled, "stalled"},
      {WebFailureKind::TooLarge, "reply too large"},
      {WebFailureKind::RedirectRefused, "redirect refused"},
      {WebFailureKind::Reset, "connection reset"},
      {WebFailureKind::HttpStatus, "HTTP"},
      {WebFailureKind::Other, "failed"},
  };
  for (const auto& [kind, text] : texts) EXPECT_EQ(WebFailureText(kind), text);
}

TEST_F(WebRequestTest, NoHandleIsAFailureToo) {
  WebFailure failure;
  StartWithoutHandles();
  WebRequest("https://127.0.0.1:1/", {.failure = &failure});
  EXPECT_EQ(failure.kind, WebFailureKind::Other);
  EXPECT_NE(failure.message, "");
}

}  // namespace
}  // namespace dh
