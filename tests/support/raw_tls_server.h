#pragma once
// A bare TLS (or plain) server on 127.0.0.1 for replies no HTTP library would send: the handler
// sees the request bytes as they came and writes whatever bytes it likes, slowly, endlessly or not
// at all.

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "demo/certificates.h"

namespace dh {

class RawConnection {
 public:
  // Request line and header lines as they came, the blank line, then the body as far as
  // Content-Length says (shorter when the peer stopped sending).
  const std::string& request() const { return request_; }
  std::string_view head() const;  // up to and including the blank line
  std::string_view body() const;

  // Reads the next request of a client that keeps the connection; false when the peer closed
  // or the server stops.
  bool NextRequest();
  // Writes all bytes; false once the peer is gone, the connection was closed or the server stops.
  bool Write(std::string_view bytes);
  // Waits until the server stops or `timeout` passes; true when stopping. For stalls and drips.
  bool WaitForStop(std::chrono::milliseconds timeout) const;
  // Waits until the peer closes or sends more, or the server stops.
  void WaitForPeer() const;
  void Reset();  // abortive close: the peer sees a reset
  void Close();  // close now, without a TLS close_notify
  bool closed() const { return fd_ < 0; }

  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

 private:
  friend class RawTlsServer;
  struct SslDeleter {
    void operator()(SSL* ssl) const;
  };
  RawConnection(int fd, SSL* ssl, int stopFd);
  bool Handshake();
  bool ReadRequest();
  int Read(char* buffer, std::size_t size);  // >0 bytes, 0 end, -1 error or stop
  void CloseGracefully();

  int fd_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  int stopFd_;
  std::string request_;
  std::size_t headSize_ = 0;
};

class RawTlsServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  // The handler runs on the connection's own thread once a request head has come in; when it
  // returns the connection is closed gracefully unless it already was. A handler that loops must
  // stop when Write returns false or WaitForStop returns true. CertKind::None: plain TCP.
  explicit RawTlsServer(Handler handler, CertKind cert = CertKind::Trusted,
                        std::size_t maxConnections = 64);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  bool valid() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  const std::string& caFile() const { return SharedTestCa().caFile(); }
  std::size_t connections() const { return connections_.load(); }  // accepted
  std::size_t requests() const { return requests_.load(); }        // handler calls

 private:
  struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const;
  };
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(int fd, Worker& worker);
  void Reap(bool all);

  Handler handler_;
  bool tls_;
  std::size_t maxConnections_;
  std::unique_ptr<SSL_CTX, CtxDeleter> ctx_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> requests_{0};
  std::mutex mutex_;
  std::condition_variable slotFree_;
  std::size_t active_ = 0;
  std::list<Worker> workers_;  // touched by the accept thread and the destructor only
  std::thread acceptThread_;
};

}  // namespace dh
