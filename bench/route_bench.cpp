// The jobs over several routes: tinyproxy instances on loopback, each leaving from its own
// 127.0.0.N, in front of the fake endpoints, which note the address every request came from.
//   route_bench [--quick]    (quick: fewer names)
// Filing of 40 names with a 1 s delay through 1 route and through 4: the wall times and their
// ratio beside the goal (>= 3.5: the delay holds per route, and look-ups on different routes
// overlap). Availability through 4 routes at a rate of 5: the requests per second each route
// carried, measured at the fake, beside the cap.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "demo/temp_file.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "web/web_library.h"
#include "web/web_request.h"

extern char** environ;

namespace dh {
namespace {

using Clock = std::chrono::steady_clock;

// Four routes, each keeping a 1 000 ms delay between filing look-ups, and an availability cap of 5
// requests per second per route.
constexpr int kRoutes = 4;
constexpr int kFilingDelayMs = 1000;
constexpr double kRate = 5;

// Binds to port 0 so the kernel picks a free loopback port, reads it back with getsockname, then
// closes the socket so tinyproxy can take the port; returns 0 if socket, bind or getsockname
// fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// One tinyproxy in the foreground for as long as the object lives.
class Proxy {
 public:
  explicit Proxy(const std::string& leaveFrom) {
    port_ = FreePort();
    config_ = TempFile("Port " + std::to_string(port_) +
                           "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 64\n"
                           "LogLevel Critical\nDisableViaHeader Yes\nBind " +
                           leaveFrom + "\n",
                       "dh-route-bench");
    // `-d` keeps tinyproxy in the foreground, so `pid_` is the proxy process itself and the
    // destructor can signal and reap it.
    std::vector<std::string> argv = {"/usr/bin/tinyproxy", "-d", "-c", config_.path()};
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // On spawn failure `pid_` stays -1, so `running()` reports false and the destructor signals
    // nothing.
    if (posix_spawn(&pid_, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
      pid_ = -1;
      return;
    }
    // Polls up to 200 times at 25 ms, about 5 s, for the proxy to accept; if it never does, only
    // `running()` tells.
    for (int i = 0; i < 200 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // SIGTERM, then waitpid, so the child is reaped before the object goes.
  ~Proxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  bool running() const { return pid_ > 0 && Accepts(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  TempFile config_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string LeaveFrom(int route) {
  return "127.0.0." + std::to_string(route + 2);
}

// One name per CRLF-ended line, e.g. count 2 gives "bench0.com\r\nbench1.com\r\n".
std::string Names(int count) {
  std::string box;
  for (int i = 0; i < count; ++i) box += "bench" + std::to_string(i) + ".com\r\n";
  return box;
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Uses only the first `routes` proxies, so both timings share the same running processes; the time
// includes waiting for every worker.
double FilingWall(const FakeEndpoints& fakes, const std::vector<std::unique_ptr<Proxy>>& proxies,
                  int routes, int names) {
  MemoryToolkit toolkit;
  SharedState state;
  Settings settings;
  settings.FilingSearchHost = fakes.host();
  settings.FilingDelayMs = kFilingDelayMs;
  for (int i = 0; i < routes; ++i) settings.Proxies.push_back({.url = proxies[i]->url()});
  JobContext context{toolkit, state, settings};
  toolkit.WriteText(Control::Edit3, Names(names));
  const Clock::time_point start = Clock::now();
  CheckFiling(context);
  toolkit.WaitForWorkers();
  const double wall = Seconds(Clock::now() - start);
  // Failures are printed because failed look-ups can end sooner than a held delay and would
  // flatter the wall time.
  const JobRunPtr run = context.filingRun.load();
  if (run && run->failures.Total() > 0) {
    std::printf("  (%lld failed: %s)\n", run->failures.Total(), run->failures.Summary().c_str());
  }
  return wall;
}

int Run(bool quick) {
  FakeEndpoints fakes;
  if (!fakes.valid()) {
    std::fprintf(stderr, "route_bench: the fake endpoints did not start\n");
    return 1;
  }
  SetWebSettings({.caFile = fakes.caFile()});
  std::vector<std::unique_ptr<Proxy>> proxies;
  for (int i = 0; i < kRoutes; ++i) {
    proxies.push_back(std::make_unique<Proxy>(LeaveFrom(i)));
    if (!proxies.back()->running()) {
      std::fprintf(stderr, "route_bench: tinyproxy did not start\n");
      return 1;
    }
  }

  const int filingNames = quick ? 12 : 40;
  const double one = FilingWall(fakes, proxies, 1, filingNames);
  const double four = FilingWall(fakes, proxies, kRoutes, filingNames);
  // With 40 names and a 1 s delay, one route needs about 40 s and four about 10 s, a ratio near 4
  // against the 3.5 goal.
  const double ratio = one / four;
  std::printf(
      "filing, %d names, %d ms delay: 1 route %.1f s, %d routes %.1f s, ratio %.2f "
      "(goal >= 3.5) %s\n",
      filingNames, kFilingDelayMs, one, kRoutes, four, ratio, ratio >= 3.5 ? "met" : "MISSED");

  // Clears the fake's counters after the filing runs, before the availability run.
  fakes.ResetCounters();
  MemoryToolkit toolkit;
  SharedState state;
  Settings settings;
  settings.AvailabilityCheckHost = fakes.host();
  settings.AvailabilityRate = kRate;
  for (const auto& proxy : proxies) settings.Proxies.push_back({.url = proxy->url()});
  JobContext context{toolkit, state, settings};
  toolkit.WriteText(Control::Edit1, Names(quick ? 40 : 120));
  CheckAvailability(context);
  toolkit.WaitForWorkers();
  // Arrival times grouped by the source address the fake recorded, one group per route that
  // carried traffic.
  std::map<std::string, std::vector<Clock::time_point>> arrivals;
  for (const ReceivedRequest& request : fakes.received(Endpoint::Availability)) {
    arrivals[request.from].push_back(request.arrived);
  }
  std::printf(
      "availability through %d routes at --availability-rate %.0f, requests/s per route "
      "at the fake:",
      kRoutes, kRate);
  // Each route kept to its cap, and was not left idle below it.
  bool met = arrivals.size() == kRoutes;
  // The goal needs every route to appear; a missing route leaves fewer than kRoutes groups.
  for (auto& [from, times] : arrivals) {
    std::sort(times.begin(), times.end());
    const double span = times.size() > 1 ? Seconds(times.back() - times.front()) : 0;
    // Counts the gaps between arrivals, not the arrivals: 31 requests over 6 s give 30 / 6 = 5.0
    // per second. A single arrival gives a rate of 0, below the floor.
    const double rate = span > 0 ? static_cast<double>(times.size() - 1) / span : 0.0;
    // With kRate 5 the accepted band is 4.0 to 5.25 requests per second.
    met = met && rate <= kRate * 1.05 && rate >= kRate * 0.8;
    std::printf(" %s %.2f", from.c_str(), rate);
  }
  std::printf(" (goal: 80-105 %% of %.0f each) %s\n", kRate, met ? "met" : "MISSED");
  // Puts the web settings back to defaults before the web library is shut down.
  SetWebSettings({});
  return 0;
}

}  // namespace
}  // namespace dh

int main(int argc, char** argv) {
  // Kept connections live only while the web library does, as in the program.
  std::string webError;
  const auto web = dh::WebLibrary::Start(&webError);
  if (!web) return 1;
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // Only no argument or exactly `--quick` is accepted; anything else exits with 2.
  if (argc > 2 || (argc == 2 && !quick)) {
    std::fprintf(stderr, "usage: route_bench [--quick]\n");
    return 2;
  }
  return dh::Run(quick);
}
