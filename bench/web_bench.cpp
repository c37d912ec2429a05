// Requests per second of 16 threads calling WebRequest against a loopback HTTPS server, beside
// the same load sent by the curl command-line tool with --parallel --parallel-max 16.
//   web_bench [requests]   (default 1600)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "demo/test_server.h"
#include "web/web_library.h"
#include "web/web_request.h"

namespace {

constexpr int kThreads = 16;

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  int ok = 0;
};

// Each thread sends its share; `reuse` keeps one request object per thread (kept connections),
// otherwise every call makes its own, as the availability checker does.
Run RunWebRequest(const dh::TestServer& server, int requests, bool reuse) {
  std::vector<int> ok(kThreads, 0);
  const auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto object = reuse ? dh::RequestObject::Create() : nullptr;
        for (int i = t; i < requests; i += kThreads) {
          const dh::Bytes body =
              dh::WebRequest(server.url("/r?" + std::to_string(i)), {.requestObject = object});
          if (body == "ok\n") ++ok[t];
        }
      });
    }
  }
  Run run{std::chrono::duration<double>(Clock::now() - start).count(), 0};
  for (int n : ok) run.ok += n;
  return run;
}

Run RunCurlCli(const dh::TestServer& server, int requests) {
  const std::string command = "curl -s --parallel --parallel-max " + std::to_string(kThreads) +
                              " --cacert '" + server.caFile() + "' -w '%{http_code}\\n' '" +
                              server.url("/r?[1-" + std::to_string(requests) + "]") +
                              "' 2>/dev/null";
  const auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  Run run;
  if (!pipe) return run;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::string(line) == "200\n") ++run.ok;
  }
  ::pclose(pipe);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

void Print(const char* name, const Run& run, int requests) {
  std::printf("%-44s %5d/%d ok  %7.3f s  %9.1f requests/s\n", name, run.ok, requests, run.seconds,
              run.seconds > 0 ? run.ok / run.seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  // Kept connections live only while the web library does, as in the program.
  std::string webError;
  const auto web = dh::WebLibrary::Start(&webError);
  if (!web) return 1;
  const int requests = argc > 1 ? std::max(kThreads, std::atoi(argv[1])) : 1600;
  dh::IgnoreSigpipe();
  dh::TestServer server;
  if (!server.valid()) {
    std::fprintf(stderr, "no test server\n");
    return 1;
  }
  server.Get("/r", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("ok\n", "text/plain");
  });
  dh::SetWebSettings({.caFile = server.caFile()});

  RunWebRequest(server, kThreads, true);  // warm-up: curl's global state, the server's threads
  const Run fresh = RunWebRequest(server, requests, false);
  const Run reused = RunWebRequest(server, requests, true);
  const Run cli = RunCurlCli(server, requests);
  Print("WebRequest, 16 threads, new object per call", fresh, requests);
  Print("WebRequest, 16 threads, one object per thread", reused, requests);
  Print("curl --parallel --parallel-max 16", cli, requests);
  auto rate = [](const Run& r) { return r.seconds > 0 ? r.ok / r.seconds : 0.0; };
  if (rate(cli) > 0) {
    std::printf("ratio to curl: new object per call %.2f, one object per thread %.2f\n",
                rate(fresh) / rate(cli), rate(reused) / rate(cli));
  }
  return fresh.ok == requests && reused.ok == requests && cli.ok == requests ? 0 : 1;
}
