#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "demo/test_server.h"
#include "support/raw_tls_server.h"

namespace dh {
namespace {

std::unique_ptr<httplib::ClientImpl> ClientFor(int port, bool tls) {
  if (!tls) return std::make_unique<httplib::ClientImpl>("127.0.0.1", port);
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
  client->set_ca_cert_path(SharedTestCa().caFile());
  client->enable_server_certificate_verification(true);
  return client;
}

struct CertCase {
  CertKind kind;
  bool trusted;
  const char* name;
};

class CertificateTest : public testing::TestWithParam<CertCase> {};

TEST_P(CertificateTest, OnlyTheTrustedCertificatePassesAVerifyingClient) {
  TestServer server(GetParam().kind);
  ASSERT_TRUE(server.valid());
  server.Get("/hello", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("hi", "text/plain");
  });
  auto client = ClientFor(server.port(), GetParam().kind != CertKind::None);
  auto result = client->Get("/hello");
  ASSERT_EQ(static_cast<bool>(result), GetParam().trusted) << httplib::to_string(result.error());
  if (result) {
    EXPECT_EQ(result->body, "hi");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CertificateTest,
                         testing::Values(CertCase{CertKind::Trusted, true, "Trusted"},
                                         CertCase{CertKind::None, true, "PlainHttp"},
                                         CertCase{CertKind::SelfSigned, false, "SelfSigned"},
                                         CertCase{CertKind::Expired, false, "Expired"},
                                         CertCase{CertKind::WrongHost, false, "WrongHost"},
                                         CertCase{CertKind::WrongUsage, false, "WrongUsage"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestServerTest, StalledHandlersEndWhenTheServerStops) {
  auto server = std::make_unique<TestServer>();
  TestServer* raw = server.get();
  server->Get("/stall", [raw](const httplib::Request&, httplib::Response& r) {
    raw->WaitForStop();
    r.set_content("late", "text/plain");
  });
  const int port = server->port();
  std::vector<std::future<bool>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::async(std::launch::async, [port] {
      auto client = ClientFor(port, true);
      client->set_read_timeout(std::chrono::seconds(120));
      return static_cast<bool>(client->Get("/stall"));
    }));
  }
  // Bounded, so a server that never takes the twenty fails here instead of hanging the run.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server->requests() < 20 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server->requests(), 20u);
  server.reset();                   // must not hang on the twenty stalled handlers
  for (auto& c : clients) c.get();  // a reply may or may not have made it out before the close
}

TEST(TestServerTest, DroppedConnectionGivesTheClientNoReply) {
  TestServer server;
  server.Get("/drop", [](const httplib::Request& q, httplib::Response& r) {
    EXPECT_TRUE(TestServer::DropConnection(q));
    r.set_content("never seen", "text/plain");
  });
  auto client = ClientFor(server.port(), true);
  EXPECT_FALSE(client->Get("/drop"));
}

TEST(TestServerTest, AKeptConnectionServesEveryRequestAndStopsTheServerNoLater) {
  auto server = std::make_unique<TestServer>();
  std::mutex mutex;
  std::set<int> clientPorts;
  server->Get("/k", [&](const httplib::Request& q, httplib::Response& r) {
    {
      std::lock_guard lock(mutex);
      clientPorts.insert(q.remote_port);
    }
    r.set_content("k", "text/plain");
  });
  auto client = ClientFor(server->port(), true);
  client->set_keep_alive(true);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(client->Get("/k")) << i;
  EXPECT_EQ(clientPorts.size(), 1u);  // one connection, past httplib's default of five requests
  server.reset();                     // the idle connection must not hold the stop
}

class RawServerTest : public testing::TestWithParam<CertKind> {};

TEST_P(RawServerTest, HandlerSeesTheRequestBytesAsSent) {
  RawTlsServer server(
      [](RawConnection& c) {
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.request().size()) +
            "\r\nConnection: close\r\n\r\n" + c.request();
        c.Write(reply);
      },
      GetParam());
  ASSERT_TRUE(server.valid());
  auto client = ClientFor(server.port(), GetParam() != CertKind::None);
  httplib::Headers headers{{"Zeta", "1"}, {"Alpha", "2"}};
  auto result = client->Post("/echo?x=%5B", headers, "a=1&b=2,3&fan", "text/plain");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  const std::string& echo = result->body;
  EXPECT_EQ(echo.rfind("POST /echo?x=%5B HTTP/1.1\r\n", 0), 0u) << echo;
  EXPECT_NE(echo.find("Content-Length: 13\r\n"), std::string::npos) << echo;
  EXPECT_EQ(echo.substr(echo.size() - 17), "\r\n\r\na=1&b=2,3&fan");
  EXPECT_EQ(server.requests(), 1u);
}

TEST_P(RawServerTest, ResetAndSilentCloseAreClientErrors) {
  RawTlsServer server(
      [](RawConnection& c) {
        if (c.head().find("/reset") != std::string::npos) {
          c.Reset();
        } else {
          c.Close();
        }
      },
      GetParam());
  auto client = ClientFor(server.port(), GetParam() != CertKind::None);
  EXPECT_FALSE(client->Get("/reset"));
  EXPECT_FALSE(client->Get("/close"));
}

TEST_P(RawServerTest, EndlessBodyEndsWhenTheServerStops) {
  auto server = std::make_unique<RawTlsServer>(
      [](RawConnection& c) {
        if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n")) return;
        while (c.Write(std::string(4096, 'x'))) {
        }
      },
      GetParam());
  auto client = ClientFor(server->port(), GetParam() != CertKind::None);
  std::size_t received = 0;
  auto result = client->Get("/", [&](const char*, std::size_t n) {
    received += n;
    if (received > (1u << 20)) server.reset();  // stop while the body is still flowing
    return true;
  });
  EXPECT_FALSE(result);
  EXPECT_GT(received, 1u << 20);
}

INSTANTIATE_TEST_SUITE_P(Transports, RawServerTest,
                         testing::Values(CertKind::Trusted, CertKind::None), [](const auto& info) {
                           return std::string(info.param == CertKind::None ? "Plain" : "Tls");
                         });

}  // namespace
}  // namespace dh
