#pragma once
// Kept-alive connections for WebRequest: a pool of curl easy handles, each holding at most one
// open connection. Used inside src/web only; no other module sees a curl type.

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace dh {

struct WebRequestOptions;
struct WebSettings;

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

// A new easy handle; null when libcurl cannot make one.
EasyHandle NewEasyHandle();

// Everything that decides which connection a request may ride: scheme, host and port of the
// URL, the proxy with its credentials, and the certificate settings. Handles are only shared
// between requests of one key, so a connection made through another proxy, or under weaker
// certificate checks, never serves a request. Empty for anything but an https URL with a host
// (plain HTTP included): such a request gets a handle of its own.
std::string ConnectionKey(std::string_view url, const WebRequestOptions& options,
                          const WebSettings& settings);

// A connection idle for this long is closed, so that kept connections neither linger in the
// process nor tie up the server, and are seldom reused just as a server gives up on them.
inline constexpr std::chrono::seconds kConnectionMaxIdle{20};
// A handle per request in flight comes back to the pool; beyond these bounds it is closed.
inline constexpr std::size_t kMaxIdlePerKey = 16;
inline constexpr std::size_t kMaxIdle = 64;

class ConnectionPool;

// One handle for the length of a request; it goes back to its pool when this is destroyed, or
// is closed when it has no pool or no key.
class PooledHandle {
 public:
  PooledHandle() = default;
  PooledHandle(ConnectionPool* pool, std::string key, EasyHandle handle);
  ~PooledHandle();
  PooledHandle(PooledHandle&& other) noexcept;
  PooledHandle& operator=(PooledHandle&& other) noexcept;
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  CURL* get() const { return handle_.get(); }

 private:
  void GiveBack() noexcept;

  ConnectionPool* pool_ = nullptr;
  std::string key_;  // empty: closed when done, never kept
  EasyHandle handle_;
};

class ConnectionPool {
 public:
  using HandleSource = std::function<EasyHandle()>;

  // `maxIdle`: how long a kept connection may sit unused. `newHandle` makes the handles.
  explicit ConnectionPool(std::chrono::milliseconds maxIdle = kConnectionMaxIdle,
                          HandleSource newHandle = NewEasyHandle);
  // Stops the reaper, then closes every idle connection. Every handle out of the pool must have
  // come back before.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Starts the thread that closes connections idle for `maxIdle` even when no request comes to
  // find them stale. False, with the reason in `error`, when the thread cannot start.
  bool StartReaper(std::string* error);

  // The most recently returned idle handle of `key`, or a new one; an empty key always gives a
  // new handle that is closed after its request. get() is null when no handle can be made.
  PooledHandle CheckOut(const std::string& key);

  std::size_t Idle() const;
  std::size_t Idle(const std::string& key) const;
  void CloseIdle();

  std::chrono::milliseconds maxIdle() const { return maxIdle_; }

 private:
  friend class PooledHandle;
  using Clock = std::chrono::steady_clock;
  struct Entry {
    EasyHandle handle;
    Clock::time_point since;
  };

  void Return(std::string key, EasyHandle handle);
  void Reap(std::stop_token stop);

  const std::chrono::milliseconds maxIdle_;
  const HandleSource newHandle_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::map<std::string, std::deque<Entry>> idle_;  // oldest first
  std::size_t count_ = 0;
  std::jthread reaper_;
};

}  // namespace dh
