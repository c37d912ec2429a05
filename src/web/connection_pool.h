#pragma once
// Kept-alive connections for WebRequest: a process-wide pool of curl easy handles, each holding
// at most one open connection. Used inside src/web only; no other module sees a curl type.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dh {

struct WebRequestOptions;
struct WebSettings;

struct CurlEasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

// A new easy handle; null when libcurl cannot start or the test seam says creation fails.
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

// One handle out of the pool for the length of a request; it goes back when this is destroyed.
class PooledHandle {
 public:
  PooledHandle() = default;
  PooledHandle(std::string key, EasyHandle handle);
  ~PooledHandle();
  PooledHandle(PooledHandle&&) noexcept = default;
  PooledHandle& operator=(PooledHandle&& other) noexcept;
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  CURL* get() const { return handle_.get(); }

 private:
  std::string key_;  // empty: closed when done, never kept
  EasyHandle handle_;
};

// The most recently returned idle handle of `key`, or a new one; an empty key always gives a
// new handle that is closed after its request. get() is null when no handle can be made.
PooledHandle CheckOutHandle(const std::string& key);

}  // namespace dh
