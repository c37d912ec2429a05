#pragma once
// The program's use of the web library, from start to end: libcurl's global state, the kept
// connections with the thread that closes idle ones, and the TLS session cache. The entry point
// makes one and keeps it until it returns; requests made while none lives run on handles of
// their own and keep no connection.

#include <memory>
#include <string>

namespace dh {

class AbortWatcher;
class ConnectionPool;

class WebLibrary {
 public:
  // Starts libcurl and the connection pool with its reaper. Null, with the reason in `error`,
  // when either cannot start, or while another WebLibrary lives.
  static std::unique_ptr<WebLibrary> Start(std::string* error);
  // The same with a pool made by the caller (its idle limit, its source of handles).
  static std::unique_ptr<WebLibrary> Start(std::unique_ptr<ConnectionPool> pool,
                                           std::string* error);

  // Aborts the requests still in flight (their sockets shut down) and waits until each has
  // returned (kind Aborted), stops the request watcher and the reaper, closes every kept
  // connection, and ends libcurl. A request begun afterwards is not sent: it fails with kind
  // Aborted.
  ~WebLibrary();
  WebLibrary(const WebLibrary&) = delete;
  WebLibrary& operator=(const WebLibrary&) = delete;

  ConnectionPool& pool() { return *pool_; }

 private:
  struct Sessions;
  WebLibrary(std::unique_ptr<ConnectionPool> pool, std::unique_ptr<Sessions> sessions,
             std::unique_ptr<AbortWatcher> watcher);

  std::unique_ptr<ConnectionPool> pool_;
  std::unique_ptr<Sessions> sessions_;
  std::unique_ptr<AbortWatcher> watcher_;  // ends aborted requests without waiting for curl
};

}  // namespace dh
