#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace dh {
namespace {

volatile std::sig_atomic_t gCaught = 0;
int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signal) {
  if (gCaught != 0) {
    // The second: at once. The signal is blocked inside its own handler, so it lands as soon
    // as the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  const int saved = errno;
  gCaught = signal;
  const auto byte = static_cast<unsigned char>(signal);
  if (::write(gPipe[1], &byte, 1) < 0) {
    // Nothing to do in a handler: the flag alone is then all there is.
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onFirst) : onFirst_(std::move(onFirst)) {
  if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC) != 0) gPipe[0] = gPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  watcher_ = std::thread([this] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(gPipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || byte == 0) return;  // 0: the owner goes
      if (onFirst_) onFirst_(byte);
    }
  });
}

StopSignals::~StopSignals() {
  const unsigned char quit = 0;
  if (::write(gPipe[1], &quit, 1) == 1 && watcher_.joinable()) {
    watcher_.join();
  } else if (watcher_.joinable()) {
    watcher_.detach();
  }
}

int StopSignals::Caught() {
  return gCaught;
}

void EndBySignal(int signal) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace dh
