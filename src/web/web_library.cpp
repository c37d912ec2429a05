#include "web/web_library.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "web/connection_pool.h"
#include "web/library_lease.h"
#include "web/socket_abort.h"
#include "web/web_request.h"

namespace dh {
namespace {

// The live library as requests see it, under one lock with the count of leases that hold it.
std::mutex gMutex;
std::condition_variable gLeasesGone;
WebLibrary* gLibrary = nullptr;
ConnectionPool* gPool = nullptr;
CURLSH* gSessions = nullptr;
std::atomic<bool> gEnding{false};
bool gEnded = false;
int gLeases = 0;

}  // namespace

// One TLS session cache for the requests of the library's life. Every new connection to a host
// the process has spoken to before (one per request in flight, and each one that replaces a
// closed one) resumes the TLS session, which skips the certificate exchange and its signatures,
// most of a new connection's cost. curl keys the cache by host, port and certificate settings,
// so a session made with --insecure never serves a verifying request, and a session is only ever
// offered to the host that issued it.
struct WebLibrary::Sessions {
  Sessions() : share(curl_share_init()) {
    if (!share) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Sessions() {
    if (share) curl_share_cleanup(share);
  }
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Sessions*>(user)->mutexes[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Sessions*>(user)->mutexes[Slot(data)].unlock();
  }
  static std::size_t Slot(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), CURL_LOCK_DATA_LAST);
  }

  CURLSH* share;
  std::mutex mutexes[CURL_LOCK_DATA_LAST + 1];
};

WebLibrary::WebLibrary(std::unique_ptr<ConnectionPool> pool, std::unique_ptr<Sessions> sessions,
                       std::unique_ptr<AbortWatcher> watcher)
    : pool_(std::move(pool)), sessions_(std::move(sessions)), watcher_(std::move(watcher)) {}

std::unique_ptr<WebLibrary> WebLibrary::Start(std::string* error) {
  return Start(std::make_unique<ConnectionPool>(), error);
}

std::unique_ptr<WebLibrary> WebLibrary::Start(std::unique_ptr<ConnectionPool> pool,
                                              std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return nullptr;
  };
  if (!pool) return fail("no connection pool");
  std::lock_guard lock(gMutex);
  if (gLibrary) return fail("the web library is already started");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl cannot start");
  auto sessions = std::make_unique<Sessions>();
  auto watcher = std::make_unique<AbortWatcher>();
  if (!pool->StartReaper(error) || !watcher->Start(error)) {
    watcher.reset();
    pool.reset();
    sessions.reset();
    curl_global_cleanup();
    return nullptr;
  }
  std::unique_ptr<WebLibrary> library(
      new WebLibrary(std::move(pool), std::move(sessions), std::move(watcher)));
  gLibrary = library.get();
  gPool = library->pool_.get();
  gSessions = library->sessions_->share;
  gEnding = false;
  gEnded = false;
  return library;
}

WebLibrary::~WebLibrary() {
  {
    std::unique_lock lock(gMutex);
    gEnding = true;  // requests in flight see it at their next progress call and stop
    gLeasesGone.wait(lock, [] { return gLeases == 0; });
    gLibrary = nullptr;
    gPool = nullptr;
    gSessions = nullptr;
    gEnded = true;
  }
  watcher_.reset();
  pool_.reset();  // stops and joins the reaper, closes the kept connections
  sessions_.reset();
  curl_global_cleanup();
}

LibraryLease::LibraryLease() {
  std::lock_guard lock(gMutex);
  if (gEnding || gEnded) {
    ended_ = true;
    return;
  }
  if (!gLibrary) return;
  ++gLeases;
  held_ = true;
  pool_ = gPool;
  sessions_ = gSessions;
  ending_ = &gEnding;
}

LibraryLease::~LibraryLease() {
  if (!held_) return;
  std::lock_guard lock(gMutex);
  if (--gLeases == 0) gLeasesGone.notify_all();
}

void CloseIdleConnections() {
  const LibraryLease library;
  if (ConnectionPool* pool = library.pool()) pool->CloseIdle();
}

}  // namespace dh
