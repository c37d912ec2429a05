#pragma once
// A request whose abort has come due ends within a few hundredths of a second, not at curl's next
// progress call (about once a second while a transfer waits for bytes): the sockets it rides are
// shut down, so curl's wait on them ends at once. Used inside src/web only.

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace dh {

// A request for as long as it runs, known to the watcher.
class AbortableTransfer {
 public:
  // `abort` and `ending` (either may be null) must outlive this; `abort` is also called from
  // the watcher's thread. The sockets `handle` opened before (a kept connection) are the
  // request's from the start.
  AbortableTransfer(const std::function<bool()>* abort, const std::atomic<bool>* ending,
                    const CURL* handle);
  ~AbortableTransfer();
  AbortableTransfer(const AbortableTransfer&) = delete;
  AbortableTransfer& operator=(const AbortableTransfer&) = delete;

  // A socket the request's handle has just opened; it stays the handle's until it is closed.
  void AddSocket(curl_socket_t socket);
  // The watcher found the abort due and shut the request's sockets down.
  bool aborted() const { return aborted_.load(); }

 private:
  friend class AbortWatcher;
  friend int CloseWatchedSocket(void*, curl_socket_t);
  bool Due() const;

  const std::function<bool()>* abort_;
  const std::atomic<bool>* ending_;
  const CURL* handle_;
  std::atomic<bool> aborted_{false};
  std::vector<curl_socket_t> sockets_;  // under the watcher's lock
};

// CURLOPT_CLOSESOCKETFUNCTION of every connection (curl keeps it with the connection): the socket
// is forgotten before it is closed, so a number the system hands out again is never shut down
// in its place.
int CloseWatchedSocket(void* unused, curl_socket_t socket);

// The thread that looks at the running requests every 20 ms and shuts down the sockets of those
// whose abort has come due. The web library owns one; without it requests still end at their
// next progress call.
class AbortWatcher {
 public:
  AbortWatcher() = default;
  ~AbortWatcher();  // stops and joins the thread
  AbortWatcher(const AbortWatcher&) = delete;
  AbortWatcher& operator=(const AbortWatcher&) = delete;

  // False, with the reason in `error`, when the thread cannot start.
  bool Start(std::string* error);

 private:
  static void Watch(std::stop_token stop);

  std::jthread thread_;
};

}  // namespace dh
