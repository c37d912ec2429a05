#include "link_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace dh {
namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender closed (or reset, see `reset`)
  bool reset = false;
};

// One way of one connection: what came in on `from` and waits to go out on `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> queue;
  std::size_t written = 0;  // of the front chunk
  bool readEnded = false;
  bool writeEnded = false;
  bool blocked = false;  // the last write would block: wait for POLLOUT
};

struct Connection {
  Direction up;            // client to server
  Direction down;          // server to client
  Clock::time_point open;  // when the handshake would have finished
  bool dead = false;
};

void Tune(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int on = 1;
  // Each chunk goes out as it came; Nagle would hold small ones back for an ACK.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ConnectUpstream(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  Tune(fd);
  return fd;
}

void Abort(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Reads what `d.from` has, stamped with its due time; its end or reset goes in line too.
void ReadSide(Direction& d, Clock::time_point due) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
    if (n > 0) {
      d.queue.push_back({due, std::string(buffer, static_cast<std::size_t>(n))});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    d.queue.push_back({due, {}, n < 0});
    d.readEnded = true;
    return;
  }
}

// Sends every chunk that is due. False when the connection broke.
bool WriteSide(Direction& d, Clock::time_point now) {
  d.blocked = false;
  while (!d.queue.empty() && d.queue.front().due <= now) {
    Chunk& chunk = d.queue.front();
    if (chunk.bytes.empty()) {
      if (chunk.reset) return false;
      ::shutdown(d.to, SHUT_WR);
      d.writeEnded = true;
      d.queue.pop_front();
      continue;
    }
    const ssize_t n =
        ::send(d.to, chunk.bytes.data() + d.written, chunk.bytes.size() - d.written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      d.blocked = true;
      return true;
    }
    if (n < 0) return false;
    d.written += static_cast<std::size_t>(n);
    if (d.written == chunk.bytes.size()) {
      d.written = 0;
      d.queue.pop_front();
    }
  }
  return true;
}

}  // namespace

LinkRelay::LinkRelay(int upstreamPort, std::chrono::microseconds roundTrip)
    : upstreamPort_(upstreamPort), roundTrip_(roundTrip) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || wakeFd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 256) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

LinkRelay::~LinkRelay() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void LinkRelay::Run() {
  const auto oneWay = roundTrip_ / 2;
  std::list<Connection> connections;
  std::vector<pollfd> fds;
  std::vector<Direction*> owners;  // the direction reading from / writing to each polled fd
  for (;;) {
    // Sleep until the next chunk is due or something comes in.
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    fds.assign({{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}});
    for (Connection& c : connections) {
      for (Direction* d : {&c.up, &c.down}) {
        if (!d->queue.empty() && !d->blocked) next = std::min(next, d->queue.front().due);
        // Two entries per way, both always present so the indexes below line up; an entry with
        // nothing to wait for has no fd, or a hung-up socket would wake the loop at once.
        fds.push_back({d->readEnded ? -1 : d->from, POLLIN, 0});
        fds.push_back({d->blocked ? d->to : -1, POLLOUT, 0});
      }
    }
    timespec wait{};
    timespec* timeout = nullptr;
    if (next != Clock::time_point::max()) {
      const auto left = std::max(next - now, Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1000000000);
      wait.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &wait;
    }
    if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    now = Clock::now();

    if (fds[1].revents) {
      for (;;) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        ++connections_;
        const int server = ConnectUpstream(upstreamPort_);
        if (server < 0) {
          ::close(client);
          continue;
        }
        Tune(client);
        Connection& c = connections.emplace_back();
        c.up.from = c.down.to = client;
        c.up.to = c.down.from = server;
        c.open = now + roundTrip_;
      }
    }

    std::size_t at = 2;
    for (Connection& c : connections) {
      for (Direction* d : {&c.up, &c.down}) {
        const bool readable = fds[at].revents != 0;
        at += 2;
        if (readable && !d->readEnded) {
          // Nothing the client sends moves on before the handshake would have ended.
          const auto sent = d == &c.up ? std::max(now, c.open) : now;
          ReadSide(*d, sent + oneWay);
        }
        if (!WriteSide(*d, now)) c.dead = true;
      }
    }

    for (auto it = connections.begin(); it != connections.end();) {
      const bool done = it->up.writeEnded && it->down.writeEnded;
      if (it->dead || done) {
        if (it->dead) {
          Abort(it->up.from);
          Abort(it->up.to);
        }
        ::close(it->up.from);
        ::close(it->up.to);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace dh
