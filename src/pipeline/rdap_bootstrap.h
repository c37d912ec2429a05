#pragma once
// Where the RDAP bootstrap comes from. Given a FILE or URL (--rdap-bootstrap), that alone. Else
// IANA's file kept in the cache, fetched again in the background when it is missing or a week
// old (a conditional GET), with a small built-in table serving until a good file is there. A
// cache file that cannot be read as a bootstrap is ignored and replaced. Any thread; one per
// program, outliving the runs that use it.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pipeline/rdap_directory.h"
#include "shell/run_stop.h"
#include "shell/settings.h"

namespace dh {

struct RdapBootstrapView {
  std::shared_ptr<const RdapDirectory> directory;  // null when the given bootstrap failed
  std::string source;  // "built-in table", "IANA file cached in FILE", "FILE", ...
  std::string error;   // why the given bootstrap cannot be used
};

class RdapBootstrap {
 public:
  static constexpr std::chrono::hours kMostAge{24 * 7};

  explicit RdapBootstrap(const Settings& settings);
  ~RdapBootstrap();  // ends a refresh under way
  RdapBootstrap(const RdapBootstrap&) = delete;
  RdapBootstrap& operator=(const RdapBootstrap&) = delete;

  // The table to ask now. The first call reads the given bootstrap (waiting for a URL) or the
  // cache, and starts the refresh when the cache needs one.
  RdapBootstrapView Current();

  // Returns once no refresh is under way.
  void WaitForRefresh();

 private:
  void LoadGiven();
  void LoadCache();
  void Refresh(bool haveCache);
  void Publish(std::shared_ptr<const RdapDirectory> directory, std::string source);

  const Settings settings_;
  RunStop stop_;
  std::once_flag loaded_;
  std::mutex mutex_;
  RdapBootstrapView view_;
  std::thread refresh_;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the epoch, whatever the locale.
std::string HttpDate(long long seconds);

}  // namespace dh
