// Serves the fake endpoints on 127.0.0.1 until standard input closes or a SIGINT/SIGTERM comes.
// Prints "port N" and "ca PATH" first, so a script can point the program at them.

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/fake_endpoints.h"

namespace {

// Prints the rejected argument and the usage to stderr, and gives exit status 2 for main to
// return.
int Usage(const char* bad) {
  std::fprintf(stderr,
               "fake-endpoints: bad argument '%s'\n"
               "usage: fake-endpoints [--listing-size N] [--latency MS] [--failure-rate R] "
               "[--seed S] [--no-stdin]\n",
               bad);
  return 2;
}

// Accepts only text that strtod reads in full as a non-negative number, so "5ms", "" and "-1"
// fail.
bool ReadNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  dh::FakeEndpointsOptions options;
  bool watchStdin = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-stdin") {
      watchStdin = false;
      continue;
    }
    if (arg == "--help") {
      std::printf(
          "usage: fake-endpoints [--listing-size N] [--latency MS] [--failure-rate R] "
          "[--seed S] [--no-stdin]\n");
      return 0;
    }
    double value = 0;
    // Each option other than the two flags must be followed by a number, which is read and skipped
    // before the option's name is checked. For example, "--bogus 3" fails here and reports
    // "--bogus".
    if (i + 1 >= argc || !ReadNumber(argv[i + 1], value)) return Usage(argv[i]);
    ++i;
    if (arg == "--listing-size") {
      options.listingSize = static_cast<std::size_t>(value);
    } else if (arg == "--latency") {
      options.latency = std::chrono::milliseconds(static_cast<long long>(value));
    } else if (arg == "--failure-rate" && value <= 1) {
      options.failureRate = value;
    } else if (arg == "--seed") {
      options.seed = static_cast<std::uint64_t>(value);
    } else {
      return Usage(argv[i - 1]);
    }
  }

  // Blocked before any thread starts, so only the signalfd below ever sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // SIGHUP is blocked as well, so it also ends the wait below.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

  dh::FakeEndpoints fakes(options);
  if (!fakes.valid() || signalFd < 0) {
    std::fprintf(stderr, "fake-endpoints: cannot start the server\n");
    return 1;
  }
  std::printf("port %d\nca %s\n", fakes.port(), fakes.caFile().c_str());
  std::fflush(stdout);

  pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    // With --no-stdin only the signalfd is polled, and there is no timeout.
    int n = poll(fds, watchStdin ? 2 : 1, -1);
    // A failed poll, such as one cut short by a signal, is just retried.
    if (n < 0) continue;
    // Any event on the signalfd stops serving; the pending signal is not read.
    if (fds[0].revents) break;
    if (watchStdin && fds[1].revents) {
      char buffer[256];
      // End of input or a read error stops serving; bytes that arrive are discarded.
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  close(signalFd);
  return 0;
}
