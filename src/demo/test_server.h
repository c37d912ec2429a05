#pragma once
// An in-process HTTPS server on 127.0.0.1 over cpp-httplib, for tests, benchmarks and the demo.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo/certificates.h"

namespace dh {

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Listens on an ephemeral port of 127.0.0.1 and serves at once; CertKind::None serves plain
  // HTTP. Routes may be added at any time.
  explicit TestServer(CertKind cert = CertKind::Trusted, std::size_t threads = 64);
  ~TestServer();  // releases stalled handlers, stops and joins
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool valid() const { return port_ > 0; }

  // `pattern` is a regular expression matched against the whole decoded path, as in httplib.
  void Get(std::string pattern, Handler handler) {
    Handle("GET", std::move(pattern), std::move(handler));
  }
  void Post(std::string pattern, Handler handler) {
    Handle("POST", std::move(pattern), std::move(handler));
  }
  void Handle(std::string method, std::string pattern, Handler handler);

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path ("http://" for a plain server); a slash is put in front of a
  // path that lacks one.
  std::string url(std::string_view path = "/") const;
  const std::string& caFile() const { return SharedTestCa().caFile(); }
  std::size_t requests() const { return requests_.load(); }

  // For handlers that stall: waits until the server stops or `timeout` has passed; true when the
  // server is stopping.
  bool WaitForStop(std::chrono::milliseconds timeout) const;
  void WaitForStop() const;
  bool stopping() const { return stopping_.load(); }

  // Cuts the connection under a TLS request so the client gets no reply at all (a reset).
  // False for plain HTTP, where httplib does not expose the socket.
  static bool DropConnection(const httplib::Request& request);

  httplib::Server& server() { return *server_; }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  void Dispatch(const httplib::Request& request, httplib::Response& response);

  bool tls_;
  class LiveConnections;
  std::unique_ptr<LiveConnections> live_;  // before the server: its connections point here
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> requests_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable stopped_;
  std::vector<std::shared_ptr<const Route>> routes_;
};

// Ignores SIGPIPE for the process: a peer that vanishes mid-write must not kill a test.
void IgnoreSigpipe();

}  // namespace dh
