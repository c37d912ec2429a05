#include "support/raw_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "demo/test_server.h"

namespace dh {

namespace {

constexpr std::size_t kMaxHead = 1u << 20;
constexpr std::size_t kMaxBody = 64u << 20;

enum class Ready { Yes, Timeout, Stop };

// Waits for `events` on fd (fd < 0: waits for the stop signal alone); the stop signal wins.
Ready WaitFor(int fd, short events, int stopFd, int timeoutMs) {
  pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    int n = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ready::Stop;
    if (n == 0) return Ready::Timeout;
    if (fds[0].revents) return Ready::Stop;
    return Ready::Yes;
  }
}

bool Stopping(int stopFd) {
  return WaitFor(-1, 0, stopFd, 0) == Ready::Stop;
}

std::size_t ContentLength(std::string_view head) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    constexpr std::string_view kName = "content-length:";
    if (line.size() < kName.size()) continue;
    bool same = std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (!same) continue;
    std::string value(line.substr(kName.size()));
    char* stop = nullptr;
    unsigned long long n = std::strtoull(value.c_str(), &stop, 10);
    return static_cast<std::size_t>(std::min<unsigned long long>(n, kMaxBody));
  }
  return 0;
}

}  // namespace

void RawConnection::SslDeleter::operator()(SSL* ssl) const {
  SSL_free(ssl);
}
void RawTlsServer::CtxDeleter::operator()(SSL_CTX* ctx) const {
  SSL_CTX_free(ctx);
}

RawConnection::RawConnection(int fd, SSL* ssl, int stopFd) : fd_(fd), ssl_(ssl), stopFd_(stopFd) {
  if (ssl_) SSL_set_fd(ssl_.get(), fd_);
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view RawConnection::head() const {
  return std::string_view(request_).substr(0, headSize_);
}

std::string_view RawConnection::body() const {
  return std::string_view(request_).substr(headSize_);
}

bool RawConnection::Handshake() {
  if (!ssl_) return true;
  for (;;) {
    int r = SSL_accept(ssl_.get());
    if (r == 1) return true;
    int e = SSL_get_error(ssl_.get(), r);
    short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (!events || WaitFor(fd_, events, stopFd_, -1) != Ready::Yes) return false;
  }
}

int RawConnection::Read(char* buffer, std::size_t size) {
  for (;;) {
    if (fd_ < 0) return -1;
    if (ssl_) {
      std::size_t got = 0;
      int r = SSL_read_ex(ssl_.get(), buffer, size, &got);
      if (r == 1) return static_cast<int>(got);
      int e = SSL_get_error(ssl_.get(), r);
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (!events) return 0;  // a bare TCP close counts as the end too
      if (WaitFor(fd_, events, stopFd_, -1) != Ready::Yes) return -1;
    } else {
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (WaitFor(fd_, POLLIN, stopFd_, -1) != Ready::Yes) return -1;
    }
  }
}

bool RawConnection::ReadRequest() {
  char buffer[16384];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    int n = Read(buffer, sizeof buffer);
    if (n <= 0) return false;
    std::size_t from = request_.size() >= 3 ? request_.size() - 3 : 0;
    request_.append(buffer, static_cast<std::size_t>(n));
    headEnd = request_.find("\r\n\r\n", from);
    if (headEnd == std::string::npos && request_.size() > kMaxHead) return false;
  }
  headSize_ = headEnd + 4;
  std::size_t want = headSize_ + ContentLength(head());
  while (request_.size() < want) {
    int n = Read(buffer, std::min(sizeof buffer, want - request_.size()));
    if (n <= 0) break;
    request_.append(buffer, static_cast<std::size_t>(n));
  }
  if (request_.size() > want) request_.resize(want);
  return true;
}

bool RawConnection::NextRequest() {
  request_.clear();
  headSize_ = 0;
  return ReadRequest();
}

bool RawConnection::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (fd_ < 0 || Stopping(stopFd_)) return false;
    short events = 0;
    if (ssl_) {
      std::size_t written = 0;
      int r = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
      if (r == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      int e = SSL_get_error(ssl_.get(), r);
      events = e == SSL_ERROR_WANT_WRITE ? POLLOUT : e == SSL_ERROR_WANT_READ ? POLLIN : 0;
    } else {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      events = errno == EAGAIN || errno == EWOULDBLOCK ? POLLOUT : 0;
    }
    if (!events || WaitFor(fd_, events, stopFd_, -1) != Ready::Yes) return false;
  }
  return true;
}

bool RawConnection::WaitForStop(std::chrono::milliseconds timeout) const {
  return WaitFor(-1, 0, stopFd_, static_cast<int>(timeout.count())) == Ready::Stop;
}

void RawConnection::WaitForPeer() const {
  if (fd_ >= 0) WaitFor(fd_, POLLIN, stopFd_, -1);
}

void RawConnection::Reset() {
  if (fd_ < 0) return;
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  fd_ = -1;
}

void RawConnection::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void RawConnection::CloseGracefully() {
  if (fd_ < 0) return;
  if (ssl_) SSL_shutdown(ssl_.get());
  ::shutdown(fd_, SHUT_WR);
  // Read what the peer still sends until it closes: closing with unread input would send a reset
  // that can destroy the reply before the peer has read it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char sink[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        WaitFor(fd_, POLLIN, stopFd_, static_cast<int>(left.count())) != Ready::Yes)
      break;
    ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
  }
  Close();
}

RawTlsServer::RawTlsServer(Handler handler, CertKind cert, std::size_t maxConnections)
    : handler_(std::move(handler)),
      tls_(cert != CertKind::None),
      maxConnections_(std::max<std::size_t>(maxConnections, 1)) {
  IgnoreSigpipe();
  if (tls_) {
    ServerCredentials credentials = SharedTestCa().Issue(cert);
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    if (!ctx_ || !credentials.cert ||
        SSL_CTX_use_certificate(ctx_.get(), credentials.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_.get(), credentials.key.get()) != 1)
      return;
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (stopFd_ < 0 || listenFd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 256) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

RawTlsServer::~RawTlsServer() {
  if (stopFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  {
    std::lock_guard lock(mutex_);  // so an accept loop waiting for a free slot sees the stop
  }
  slotFree_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  Reap(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

std::string RawTlsServer::url(std::string_view path) const {
  std::string result = (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  if (path.empty() || path.front() != '/') result += '/';
  result += path;
  return result;
}

void RawTlsServer::AcceptLoop() {
  for (;;) {
    Reap(false);
    {
      std::unique_lock lock(mutex_);
      slotFree_.wait(lock, [this] { return active_ < maxConnections_ || Stopping(stopFd_); });
    }
    if (WaitFor(listenFd_, POLLIN, stopFd_, -1) != Ready::Yes) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    {
      std::lock_guard lock(mutex_);
      ++active_;
    }
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, fd, &worker] { Serve(fd, worker); });
  }
}

void RawTlsServer::Serve(int fd, Worker& worker) {
  {
    RawConnection connection(fd, tls_ ? SSL_new(ctx_.get()) : nullptr, stopFd_);
    if ((!tls_ || connection.ssl_) && connection.Handshake() && connection.ReadRequest()) {
      ++requests_;
      handler_(connection);
    }
    connection.CloseGracefully();
  }
  {
    std::lock_guard lock(mutex_);
    --active_;
  }
  slotFree_.notify_one();
  worker.done = true;
}

void RawTlsServer::Reap(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || it->done) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace dh
