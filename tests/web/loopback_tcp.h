#pragma once
// Bare TCP endpoints on 127.0.0.1 for the web tests: a port nobody answers on, and a listener whose
// handler owns each accepted socket (to greet a TLS client with junk, keep it waiting, or relay
// it late to another server).

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace dh {

// Holds a port bound but not listening, so a connection to it is refused and no other test can
// take the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class TcpServer {
 public:
  // Runs on the connection's own thread; the socket is closed when it returns. A handler that
  // waits must use WaitForStop (or Relay) so that the destructor can end it.
  using Handler = std::function<void(int fd, const TcpServer& server)>;

  explicit TcpServer(Handler handler);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  bool valid() const { return port_ > 0; }
  int port() const { return port_; }
  std::string_view host() const { return "127.0.0.1"; }

  // True when the server is stopping, false once `timeout` has passed.
  bool WaitForStop(std::chrono::milliseconds timeout) const;
  // A request head up to and including its blank line; empty when the peer closes first or the
  // server stops.
  std::string ReadHead(int fd) const;
  // Sends all bytes; false when the peer is gone.
  static bool Send(int fd, std::string_view bytes);
  // Connects to 127.0.0.1:`port` and copies bytes both ways until either side closes or the
  // server stops.
  void Relay(int fd, int port) const;

 private:
  void AcceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::list<std::thread> connections_;
  std::thread acceptThread_;
};

}  // namespace dh
