// The jobs at scale on the in-memory toolkit, against the fake endpoints on loopback:
//   pipeline_bench throughput [--quick]      names/s of CheckAvailability at 20, 50, 200 ms replies
//                                            as a fraction of the ideal 16 / latency, and beside
//                                            16 bare threads sending the same requests
//   pipeline_bench collect [--quick | N...]  collect runs of 1 000, 10 000, 100 000 names against
//                                            their floor (pause per name + listing reply time)
//   pipeline_bench memory N                  peak resident memory of an N-name collect + check
// Every figure is measured in the same run as what it is compared with.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "collect_floor.h"
#include "demo/fake_endpoints.h"
#include "demo/test_server.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "util/text.h"
#include "web/web_library.h"
#include "web/web_request.h"

namespace dh {
namespace {

std::string Box(const std::vector<std::string>& names, std::size_t count) {
  std::string box;
  box.reserve(count * 12);
  for (std::size_t i = 0; i < count && i < names.size(); ++i) box += names[i] + "\r\n";
  return box;
}

std::size_t Lines(const std::string& box) {
  std::size_t lines = 0;
  for (std::size_t at = box.find("\r\n"); at != std::string::npos; at = box.find("\r\n", at + 2))
    ++lines;
  return lines;
}

// --- 1. Availability throughput ---

// The same requests sent by 16 threads that each ask one name after another, a new request
// object per call as the checker makes: what the web layer and the fakes allow on this machine.
double BareSeconds(const FakeEndpoints& fakes, const std::vector<std::string>& names,
                   std::size_t count) {
  const auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = t; i < count; i += 16) {
          WebRequest("https://" + fakes.host() + "/shop/domain-search.php?domain_names%5B%5D=" +
                     TextBefore(names[i], ".") + "&tlds%5B%5D=" + TextAfterLast(names[i], ".") +
                     "&action=multiple-check-availability&idn_language=");
        }
      });
    }
  }
  return Since(start);
}

int Throughput(bool quick) {
  std::printf("== availability throughput (in-memory toolkit, 16 in flight) ==\n");
  std::printf("%8s %7s %9s %10s %10s %9s %13s %10s\n", "latency", "names", "wall s", "names/s",
              "ideal/s", "fraction", "bare 16 thr/s", "of bare");
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = 20000});
  if (!fakes.valid()) return 1;
  SetWebSettings({.caFile = fakes.caFile()});
  const std::vector<std::string> all = fakes.ListingNames(4);
  bool met = true;
  for (int latencyMs : {20, 50, 200}) {
    fakes.SetLatency(Endpoint::Availability, std::chrono::milliseconds(latencyMs));
    const double ideal = 16.0 * 1000.0 / latencyMs;
    // About three seconds of ideal work (one in quick mode), a whole number of rounds of 16.
    const std::size_t count = static_cast<std::size_t>(ideal * (quick ? 1.0 : 3.0)) / 16 * 16;
    MemoryToolkit toolkit;
    SharedState state;
    JobContext context{toolkit, state, {fakes.host(), fakes.host(), fakes.host()}};
    toolkit.WriteText(Control::Edit1, Box(all, count));
    fakes.ResetCounters();
    const auto start = Clock::now();
    CheckAvailability(context);
    toolkit.WaitForWorkers();
    const double wall = Since(start);
    const double rate = count / wall;
    const double bare = count / BareSeconds(fakes, all, count);
    std::printf("%6d ms %7zu %9.3f %10.1f %10.1f %9.3f %13.1f %10.3f%s\n", latencyMs, count, wall,
                rate, ideal, rate / ideal, bare, rate / bare,
                fakes.maxInFlight() > 16 ? "  (more than 16 in flight!)" : "");
    if (fakes.requests(Endpoint::Availability) != 2 * count)
      std::printf("  only %zu requests\n", fakes.requests(Endpoint::Availability));
    met = met && rate / ideal >= 0.9;
  }
  std::printf("goal >= 0.9 at every latency: %s\n\n", met ? "met" : "MISSED");
  SetWebSettings({});
  return 0;
}

// --- 2. Collector scaling ---

int Collect(bool quick, std::vector<std::size_t> sizes) {
  std::printf("== collector scaling (in-memory toolkit, zero latency) ==\n");
  if (sizes.empty())
    sizes = quick ? std::vector<std::size_t>{1000, 10000}
                  : std::vector<std::size_t>{1000, 10000, 100000};
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = sizes.back() + 1000});
  if (!fakes.valid()) return 1;
  SetWebSettings({.caFile = fakes.caFile()});
  {
    MemoryToolkit probe;
    const double nominal = 0.001;
    const double pause = PauseSeconds(probe, 2000);
    std::printf(
        "one 1 ms pause on a worker thread: %.4f ms (%.3fx nominal); the floor below uses it\n",
        pause * 1e3, pause / nominal);
  }
  ScalingTable table;
  for (std::size_t names : sizes) {
    MemoryToolkit toolkit;
    SharedState state;
    JobContext context{toolkit, state, {fakes.host(), fakes.host(), fakes.host()}};
    toolkit.WriteText(Control::Edit2, std::to_string(names));
    // Measured around the run, so both see the same machine load.
    const double pauseBefore = PauseSeconds(toolkit, 500);
    const double listing = ListingSeconds(fakes, names);
    const auto start = Clock::now();
    toolkit.StartWorker([&context] { CollectExpiredDomains(context); });
    toolkit.WaitForWorkers();
    const double wall = Since(start);
    const double pause = (pauseBefore + PauseSeconds(toolkit, 500)) / 2;
    table.Row(names, wall, pause, listing, Lines(toolkit.ReadText(Control::Edit1)));
  }
  table.Finish();
  SetWebSettings({});
  return 0;
}

// --- 4. Memory ---

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Memory(std::size_t names) {
  std::printf("== memory: %zu-name collect + check (in-memory toolkit) ==\n", names);
  const long before = PeakKb();
  FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = names + 1000});
  if (!fakes.valid()) return 1;
  SetWebSettings({.caFile = fakes.caFile()});
  fakes.ListingNames(4);  // the fakes' own copy of the listing, before the baseline
  const long baseline = PeakKb();
  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, {fakes.host(), fakes.host(), fakes.host()}};
  toolkit.WriteText(Control::Edit2, std::to_string(names));
  auto start = Clock::now();
  toolkit.StartWorker([&context] { CollectExpiredDomains(context); });
  toolkit.WaitForWorkers();
  const double collect = Since(start);
  const long afterCollect = PeakKb();
  start = Clock::now();
  CheckAvailability(context);
  toolkit.WaitForWorkers();
  const double check = Since(start);
  const long peak = PeakKb();
  const std::size_t collected = Lines(toolkit.ReadText(Control::Edit1));
  const std::size_t free = Lines(toolkit.ReadText(Control::Edit3));
  std::printf("collected %zu in %.1f s, %zu free after checking in %.1f s (%.0f names/s)\n",
              collected, collect, free, check, collected / check);
  std::printf(
      "peak resident: start %.1f MB, with fakes %.1f MB, after collect %.1f MB, after check %.1f "
      "MB\n",
      before / 1024.0, baseline / 1024.0, afterCollect / 1024.0, peak / 1024.0);
  std::printf("bytes per name beyond the fakes: %.0f; peak %.1f MB, goal < 300 MB: %s\n\n",
              (peak - baseline) * 1024.0 / std::max<std::size_t>(collected, 1), peak / 1024.0,
              peak < 300 * 1024 ? "met" : "MISSED");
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
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  dh::IgnoreSigpipe();
  const std::string what = argc > 1 ? argv[1] : "";
  const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
  if (what == "throughput") return dh::Throughput(quick);
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--quick") != 0) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (what == "collect") return dh::Collect(quick, sizes);
  if (what == "memory") return dh::Memory(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000);
  std::fprintf(
      stderr,
      "usage: pipeline_bench throughput [--quick] | collect [--quick | N...] | memory [N]\n");
  return 2;
}
