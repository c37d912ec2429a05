#pragma once
// What a request takes from the live WebLibrary for its length (src/web only): the pool, the
// session cache and word of the end. While a lease is held the library's end waits for it.

#include <curl/curl.h>

#include <atomic>

namespace dh {

class ConnectionPool;

class LibraryLease {
 public:
  LibraryLease();
  ~LibraryLease();
  LibraryLease(const LibraryLease&) = delete;
  LibraryLease& operator=(const LibraryLease&) = delete;

  // A library lived and has ended (or is ending): the request must not be sent.
  bool ended() const { return ended_; }
  // Null while no library lives.
  ConnectionPool* pool() const { return pool_; }
  CURLSH* sessions() const { return sessions_; }
  // Turns true when the library's end begins; a request in flight polls it and stops.
  const std::atomic<bool>* ending() const { return ending_; }

 private:
  bool held_ = false;
  bool ended_ = false;
  ConnectionPool* pool_ = nullptr;
  CURLSH* sessions_ = nullptr;
  const std::atomic<bool>* ending_ = nullptr;
};

}  // namespace dh
