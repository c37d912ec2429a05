// The three jobs over a simulated long link: the fake endpoints (20 ms think time before every
// reply) behind a relay that adds a round trip of 20, 100 or 300 ms.
//   link_bench [--quick]    (quick: only the 100 ms round trip, and fewer names for the CPU time)
// Each job runs with kept connections and with every request on a connection of its own, in the
// same run, beside its ideal: availability 16 / (RTT + think), filing 1 / (RTT + think), the
// collector pages x (RTT + think) plus its 1 ms pause per name. Every run starts without kept
// connections, so the first connection's set-up counts. Then the CPU time per availability name
// beside `curl --parallel --parallel-max 16` sending the same requests.
//
// The fakes and the relays run in a child process, so the CPU time of this process is the
// client's alone.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collect_floor.h"
#include "demo/fake_endpoints.h"
#include "demo/temp_file.h"
#include "link_relay.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "web/web_library.h"
#include "web/web_request.h"

extern char** environ;

namespace dh {
namespace {

constexpr int kThinkMs = 20;
constexpr int kRoundTripsMs[] = {20, 100, 300};
constexpr int kCount = std::size(kRoundTripsMs);

// --- the child: fakes and relays ---

struct Link {
  int direct = 0;          // the fakes' own port
  int relay[kCount] = {};  // one relay per round trip
  std::string caFile;
};

// Serves until the parent closes its end of `commands`; each byte that comes asks for the
// relays' connection counts, one line.
[[noreturn]] void ServeLink(int commands, int replies, std::size_t listingSize) {
  int status = 1;
  {
    FakeEndpoints fakes(FakeEndpointsOptions{.listingSize = listingSize,
                                             .latency = std::chrono::milliseconds(kThinkMs)});
    std::vector<std::unique_ptr<LinkRelay>> relays;
    std::string line = "link " + std::to_string(fakes.port());
    for (int rtt : kRoundTripsMs) {
      relays.push_back(std::make_unique<LinkRelay>(fakes.port(), std::chrono::milliseconds(rtt)));
      line += " " + std::to_string(relays.back()->port());
    }
    line += " " + fakes.caFile() + "\n";
    if (fakes.valid() && write(replies, line.data(), line.size()) > 0) {
      char command = 0;
      while (read(commands, &command, 1) == 1) {
        std::string counts;
        for (const auto& relay : relays) counts += std::to_string(relay->connections()) + " ";
        counts += "\n";
        if (write(replies, counts.data(), counts.size()) <= 0) break;
      }
      status = 0;
    }
  }
  _exit(status);
}

class LinkProcess {
 public:
  explicit LinkProcess(std::size_t listingSize) {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);  // nothing buffered may be written twice
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      ServeLink(down[0], up[1], listingSize);
    }
    close(down[0]);
    close(up[1]);
    commands_ = down[1];
    replies_ = fdopen(up[0], "r");
    char line[4096];
    if (pid_ < 0 || !replies_ || !std::fgets(line, sizeof line, replies_)) return;
    char ca[4096] = "";
    if (std::sscanf(line, "link %d %d %d %d %4095s", &link_.direct, &link_.relay[0],
                    &link_.relay[1], &link_.relay[2], ca) == 5) {
      link_.caFile = ca;
    }
  }
  ~LinkProcess() {
    if (commands_ >= 0) close(commands_);
    if (replies_) std::fclose(replies_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  LinkProcess(const LinkProcess&) = delete;
  LinkProcess& operator=(const LinkProcess&) = delete;

  bool valid() const { return !link_.caFile.empty(); }
  const Link& link() const { return link_; }

  std::vector<std::size_t> Connections() {
    std::vector<std::size_t> counts(kCount, 0);
    char line[256];
    if (write(commands_, "c", 1) != 1 || !std::fgets(line, sizeof line, replies_)) return counts;
    char* at = line;
    for (auto& count : counts) count = std::strtoull(at, &at, 10);
    return counts;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  FILE* replies_ = nullptr;
  Link link_;
};

// --- the jobs ---

std::string NameAt(std::size_t i) {
  return "n" + std::to_string(i) + (i % 2 ? ".com" : ".net");
}

std::string Box(std::size_t count) {
  std::string box;
  for (std::size_t i = 0; i < count; ++i) box += NameAt(i) + "\r\n";
  return box;
}

void SetReuse(bool reuse) {
  WebSettings settings = GetWebSettings();
  settings.reuseConnections = reuse;
  SetWebSettings(settings);
  CloseIdleConnections();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double wall = 0;
  double cpu = 0;
  std::size_t results = 0;
};

std::size_t Lines(const std::string& box) {
  std::size_t lines = 0;
  for (std::size_t at = box.find("\r\n"); at != std::string::npos; at = box.find("\r\n", at + 2))
    ++lines;
  return lines;
}

enum class Job { Availability, Filing, Collect };

// The requests of a job's latest run that failed or were refused.
std::size_t Failed(const std::atomic<JobRunPtr>& latest) {
  const JobRunPtr run = latest.load();
  return run ? static_cast<std::size_t>(run->failures.Total()) : 0;
}

Run RunJob(Job job, const std::string& host, std::size_t names) {
  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, {host, host, host}};
  Run run;
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  switch (job) {
    case Job::Availability:
      toolkit.WriteText(Control::Edit1, Box(names));
      CheckAvailability(context);
      toolkit.WaitForWorkers();
      run.results = names - std::min<std::size_t>(names, Failed(context.availabilityRun));
      break;
    case Job::Filing:
      toolkit.WriteText(Control::Edit3, Box(names));
      CheckFiling(context);
      toolkit.WaitForWorkers();
      run.results = names - std::min<std::size_t>(names, Failed(context.filingRun));
      break;
    case Job::Collect:
      toolkit.WriteText(Control::Edit2, std::to_string(names));
      toolkit.StartWorker([&context] { CollectExpiredDomains(context); });
      toolkit.WaitForWorkers();
      run.results = Lines(toolkit.ReadText(Control::Edit1));
      break;
  }
  run.wall = Since(start);
  run.cpu = CpuSeconds() - cpu;
  return run;
}

// --- 1. the jobs through the relay ---

int LinkTable(LinkProcess& link, bool quick) {
  std::printf("== the jobs over a long link (relay; fakes think %d ms; first set-up included) ==\n",
              kThinkMs);
  std::printf("%5s %-12s %6s %9s %9s %9s %7s %9s %7s %8s\n", "RTT", "job", "names", "ideal s",
              "kept s", "fraction", "conns", "alone s", "frac", "conns");
  MemoryToolkit probe;
  const double pause = PauseSeconds(probe, 500);
  bool met = true;
  // About four seconds of ideal work per run: the first connection's set-up, two round trips,
  // must not dominate. Quick runs only the round trip the goals are set at.
  const double seconds = 4.0;
  for (int r = 0; r < kCount; ++r) {
    const int rtt = kRoundTripsMs[r];
    if (quick && rtt != 100) continue;
    const double exchange = (rtt + kThinkMs) / 1000.0;
    const std::string host = "127.0.0.1:" + std::to_string(link.link().relay[r]);
    for (Job job : {Job::Availability, Job::Filing, Job::Collect}) {
      std::size_t names = 0;
      double ideal = 0;
      const char* name = "";
      switch (job) {
        case Job::Availability:
          names = std::max<std::size_t>(
              32, static_cast<std::size_t>(seconds * 16 / exchange) / 16 * 16);
          ideal = names / 16.0 * exchange;
          name = "availability";
          break;
        case Job::Filing:
          names = std::max<std::size_t>(6, static_cast<std::size_t>(seconds / exchange));
          ideal = names * exchange;
          name = "filing";
          break;
        case Job::Collect: {
          const std::size_t pages = 10;  // the window's default of 1000 names
          names = pages * FakeEndpoints::kPageSize;
          ideal = pages * exchange + pause * static_cast<double>(names - 1);
          name = "collect";
          break;
        }
      }
      Run runs[2];
      std::size_t conns[2] = {};
      for (int alone = 0; alone < 2; ++alone) {
        SetReuse(alone == 0);
        const std::size_t before = link.Connections()[r];
        runs[alone] = RunJob(job, host, names);
        conns[alone] = link.Connections()[r] - before;
      }
      const double fraction = ideal / runs[0].wall;
      std::printf("%3d ms %-12s %6zu %9.3f %9.3f %9.3f %7zu %9.3f %7.3f %8zu%s\n", rtt, name, names,
                  ideal, runs[0].wall, fraction, conns[0], runs[1].wall, ideal / runs[1].wall,
                  conns[1],
                  runs[0].results == names && runs[1].results == names ? "" : "  (results lost!)");
      if (rtt == 100) met = met && fraction >= (job == Job::Collect ? 1 / 1.15 : 0.85);
    }
  }
  std::printf(
      "fraction = ideal / wall (collect: floor / wall, floor with the 1 ms pause at its measured "
      "%.3f ms); conns = connections the relay saw\n",
      pause * 1e3);
  std::printf("goal at 100 ms: availability and filing >= 0.85, collect within 1.15x: %s\n\n",
              met ? "met" : "MISSED");
  SetReuse(true);
  return 0;
}

// --- 2. CPU time per availability name beside curl --parallel ---

std::string AvailabilityUrl(const std::string& host, std::size_t i) {
  const std::string name = NameAt(i);
  const std::size_t dot = name.find('.');
  return "https://" + host + "/shop/domain-search.php?domain_names%5B%5D=" + name.substr(0, dot) +
         "&tlds%5B%5D=" + name.substr(dot + 1) +
         "&action=multiple-check-availability&idn_language=";
}

// curl with the same requests, headers and all; its wall and CPU time.
bool CurlParallel(const std::string& host, const std::string& caFile, std::size_t names, Run& run) {
  std::string config;
  for (std::size_t i = 0; i < names; ++i) {
    const std::string url = AvailabilityUrl(host, i);
    if (i > 0) config += "next\n";
    config += "url = \"" + url + "\"\noutput = \"/dev/null\"\nhttp1.1\ncacert = \"" + caFile +
              "\"\nheader = \"Accept: */*\"\nheader = \"Referer: " + url +
              "\"\nheader = \"Accept-Language: zh-cn\"\n"
              "user-agent = \"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\"\n";
  }
  TempFile file(config, "dh-link-bench-curl");
  std::vector<std::string> args = {"curl", "--silent", "--parallel", "--parallel-max",
                                   "16",   "--config", file.path()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  // Its progress meter would mix into the table.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  run.wall = Since(start);
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int CpuTable(LinkProcess& link, bool quick) {
  const std::size_t names = quick ? 160 : 480;
  std::printf("== CPU time per availability name, %zu names, loopback, 16 in flight ==\n", names);
  std::printf("%-28s %9s %12s %10s\n", "client", "wall s", "CPU us/name", "x curl");
  const std::string host = "127.0.0.1:" + std::to_string(link.link().direct);
  Run curl;
  const bool curlOk = CurlParallel(host, link.link().caFile, names, curl);
  SetReuse(true);
  const Run kept = RunJob(Job::Availability, host, names);
  SetReuse(false);
  const Run alone = RunJob(Job::Availability, host, names);
  SetReuse(true);
  auto row = [&](const char* name, const Run& run) {
    std::printf("%-28s %9.3f %12.1f %10.2f\n", name, run.wall, run.cpu / names * 1e6,
                curlOk ? run.cpu / curl.cpu : 0.0);
  };
  if (curlOk) {
    row("curl --parallel-max 16", curl);
  } else {
    std::printf("curl --parallel failed or is missing\n");
  }
  row("CheckAvailability, kept", kept);
  row("CheckAvailability, alone", alone);
  std::printf("goal: kept at most 2x curl: %s\n", !curlOk                    ? "not measured"
                                                  : kept.cpu <= 2 * curl.cpu ? "met"
                                                                             : "MISSED");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory of the client: %.1f MB\n\n", usage.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace
}  // namespace dh

int main(int argc, char** argv) {
  // Kept connections live only while the web library does, as in the program.
  std::string webError;
  const auto web = dh::WebLibrary::Start(&webError);
  if (!web) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (argc > 1 && !quick) {
    std::fprintf(stderr, "usage: link_bench [--quick]\n");
    return 2;
  }
  dh::LinkProcess link(20000);
  if (!link.valid()) {
    std::fprintf(stderr, "link_bench: the fakes and relays did not start\n");
    return 1;
  }
  dh::SetWebSettings({.caFile = link.link().caFile});
  int status = dh::LinkTable(link, quick);
  status |= dh::CpuTable(link, quick);
  dh::SetWebSettings({});
  return status;
}
