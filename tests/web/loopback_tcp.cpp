#include "loopback_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace dh {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

int BoundPort(int fd) {
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// Polls `fds` (the stop signal first); false when stopping or on an error.
bool PollUntil(pollfd* fds, nfds_t count, int timeoutMs) {
  for (;;) {
    const int n = ::poll(fds, count, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n >= 0 && !fds[0].revents;
  }
}

}  // namespace

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ >= 0) port_ = BoundPort(fd_);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

TcpServer::TcpServer(Handler handler) : handler_(std::move(handler)) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (stopFd_ < 0 || listenFd_ < 0) return;
  const int port = BoundPort(listenFd_);
  if (port == 0 || ::listen(listenFd_, 64) != 0) return;
  port_ = port;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TcpServer::~TcpServer() {
  if (stopFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread& t : connections_) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void TcpServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (!PollUntil(fds, 2, -1)) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      handler_(fd, *this);
      ::close(fd);
    });
  }
}

bool TcpServer::WaitForStop(std::chrono::milliseconds timeout) const {
  pollfd fds[1] = {{stopFd_, POLLIN, 0}};
  return !PollUntil(fds, 1, static_cast<int>(timeout.count()));
}

std::string TcpServer::ReadHead(int fd) const {
  std::string head;
  char c = 0;
  // Byte by byte, so that nothing after the head is taken from the socket.
  while (!head.ends_with("\r\n\r\n")) {
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (!PollUntil(fds, 2, -1) || ::recv(fd, &c, 1, 0) != 1) return {};
    head += c;
  }
  return head;
}

bool TcpServer::Send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void TcpServer::Relay(int fd, int port) const {
  const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (target < 0) return;
  const sockaddr_in address = Loopback(port);
  if (::connect(target, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    char buffer[16384];
    for (;;) {
      pollfd fds[3] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}, {target, POLLIN, 0}};
      if (!PollUntil(fds, 3, -1)) break;
      const bool fromClient = fds[1].revents != 0;
      const int from = fromClient ? fd : target;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 ||
          !Send(fromClient ? target : fd, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        break;
      }
    }
  }
  ::close(target);
}

}  // namespace dh
