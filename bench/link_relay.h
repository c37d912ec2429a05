#pragma once
// A TCP relay on 127.0.0.1 that makes loopback look like a long link: every chunk that comes in
// on either side goes out on the other half a round trip later, in order, and a new connection
// costs one round trip before the client's first byte moves on, as a TCP handshake would. The
// kernel here has no netem and Debian no such tool, so the benchmark brings its own.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace dh {

class LinkRelay {
 public:
  LinkRelay(int upstreamPort, std::chrono::microseconds roundTrip);
  ~LinkRelay();
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  bool valid() const { return port_ > 0; }
  int port() const { return port_; }
  std::size_t connections() const { return connections_.load(); }  // accepted so far

 private:
  void Run();

  int upstreamPort_;
  std::chrono::microseconds roundTrip_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

}  // namespace dh
