#pragma once
// Real proxies for tests, each run in the foreground for as long as its object lives: tinyproxy
// (HTTP, with BasicAuth) and microsocks (SOCKS5, with a user and a password).

#include <sys/types.h>

#include <string>
#include <vector>

#include "demo/temp_file.h"

namespace dh {

inline constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";
inline constexpr const char* kMicrosocks = "/usr/bin/microsocks";

// A port that was free a moment ago; another process may take it before it is used.
int FreeLoopbackPort();
// The port on which process `pid` listens at 127.0.0.1, 0 while it has none.
int ListeningPort(pid_t pid);

// A proxy program run in the foreground for as long as this object lives, and never longer than
// the thread that started it (the kernel kills it when that thread ends, the test binary killed
// included).
class ProxyProcess {
 public:
  ProxyProcess() = default;
  ~ProxyProcess() { Stop(); }
  ProxyProcess(const ProxyProcess&) = delete;
  ProxyProcess& operator=(const ProxyProcess&) = delete;

  // Starts `argv` and waits (at most 10 s) until it listens; `wanted` 0 takes any port. False
  // when it ended first or listens elsewhere, as when another process had taken the port.
  // `quiet` sends its output nowhere.
  bool Start(std::vector<std::string> argv, int wanted, bool quiet = false);

  void Stop();

  bool running() const { return pid_ > 0 && port_ != 0; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// tinyproxy, which must be told its port: a free one is chosen, and another if it was taken.
// `basicAuth` is "user password". With `leaveFrom` (127.0.0.N) its connections to servers leave
// from that address, so a server sees which proxy a request came by. `extra`: further lines of
// its configuration ("ConnectPort 1\n" refuses every tunnel with 403).
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::string& basicAuth = "", const std::string& leaveFrom = "",
                     const std::string& extra = "");

  bool running() const { return process_.running(); }
  // Ends it at once, as a proxy that dies.
  void Kill() { process_.Stop(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(process_.port()); }

 private:
  TempFile config_;
  ProxyProcess process_;
};

// microsocks, a SOCKS5 server, on a port of its own choosing; with a user, it admits only that
// user with that password. `leaveFrom` as for tinyproxy.
class Microsocks {
 public:
  explicit Microsocks(const std::string& user = "", const std::string& password = "",
                      const std::string& leaveFrom = "");

  bool running() const { return process_.running(); }
  int port() const { return process_.port(); }

 private:
  ProxyProcess process_;
};

}  // namespace dh
