#include "web/socket_abort.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace dh {
namespace {

// Never destroyed: a connection may be closed by a thread still running at the process's exit.
struct Registry {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::vector<AbortableTransfer*> transfers;
  // The open sockets of each handle: a handle keeps its connection from one request to the next.
  std::multimap<const CURL*, curl_socket_t> handleSockets;
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

constexpr std::chrono::milliseconds kLook{20};

}  // namespace

AbortableTransfer::AbortableTransfer(const std::function<bool()>* abort,
                                     const std::atomic<bool>* ending, const CURL* handle)
    : abort_(abort), ending_(ending), handle_(handle) {
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto [first, last] = r.handleSockets.equal_range(handle);
    for (auto it = first; it != last; ++it) sockets_.push_back(it->second);
    r.transfers.push_back(this);
  }
  TheRegistry().changed.notify_all();
}

AbortableTransfer::~AbortableTransfer() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::erase(r.transfers, this);
}

void AbortableTransfer::AddSocket(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  sockets_.push_back(socket);
  r.handleSockets.emplace(handle_, socket);
  // Came due while curl was between sockets: this one goes at once.
  if (aborted_.load()) ::shutdown(socket, SHUT_RDWR);
}

bool AbortableTransfer::Due() const {
  return (ending_ && ending_->load()) || (abort_ && *abort_ && (*abort_)());
}

int CloseWatchedSocket(void*, curl_socket_t socket) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (AbortableTransfer* transfer : r.transfers) std::erase(transfer->sockets_, socket);
  std::erase_if(r.handleSockets, [socket](const auto& each) { return each.second == socket; });
  return ::close(socket);
}

AbortWatcher::~AbortWatcher() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  TheRegistry().changed.notify_all();
  thread_.join();
}

bool AbortWatcher::Start(std::string* error) {
  try {
    thread_ = std::jthread(Watch);
  } catch (const std::system_error& e) {
    if (error) *error = std::string("cannot start the request watcher: ") + e.what();
    return false;
  }
  return true;
}

void AbortWatcher::Watch(std::stop_token stop) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  while (!stop.stop_requested()) {
    if (r.transfers.empty()) {
      r.changed.wait(lock, stop, [&r] { return !r.transfers.empty(); });
      continue;
    }
    for (AbortableTransfer* transfer : r.transfers) {
      if (transfer->aborted_.load() || !transfer->Due()) continue;
      transfer->aborted_.store(true);
      for (curl_socket_t socket : transfer->sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    r.changed.wait_for(lock, stop, kLook, [] { return false; });
  }
}

}  // namespace dh
