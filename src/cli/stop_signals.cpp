#include "cli/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace dh {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Signals this close to the first are the same stop, however many senders there are.
constexpr std::chrono::seconds kOneStop{1};

// Never destroyed: the signals' thread outlives main's return and the static destructors.
struct Listener {
  std::mutex mutex;
  std::condition_variable idle;
  std::function<void(int)> onStop;
  std::function<void(int)> onForce;
  bool registered = false;
  int busy = 0;  // callbacks under way
  std::chrono::steady_clock::time_point firstAt{};
};

Listener& TheListener() {
  static Listener* listener = new Listener;
  return *listener;
}

std::atomic<int> gCaught{0};

// Runs `callback` outside the lock, counted as busy so that a StopSignals going away waits.
void RunCounted(Listener& listener, std::unique_lock<std::mutex>& lock,
                const std::function<void(int)>& callback, int signal) {
  const std::function<void(int)> copy = callback;
  ++listener.busy;
  lock.unlock();
  if (copy) copy(signal);
  lock.lock();
  --listener.busy;
  listener.idle.notify_all();
}

[[noreturn]] void EndAtOnce(int signal) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(128 + signal);
}

void TakeSignal(int signal) {
  Listener& listener = TheListener();
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(listener.mutex);
  if (gCaught.load() == 0) {
    gCaught.store(signal);
    listener.firstAt = now;
    ProgramStop().Stop();
    if (!listener.registered) return;
    RunCounted(listener, lock, listener.onStop, signal);
    return;
  }
  if (now - listener.firstAt <= kOneStop) return;
  if (listener.registered) {
    // Never given back: the process ends, so nothing may go away under the callback.
    ++listener.busy;
    const std::function<void(int)> onForce = listener.onForce;
    lock.unlock();
    if (onForce) onForce(signal);
  }
  EndAtOnce(signal);
}

void TakeSignals(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (::sigwait(&set, &signal) != 0) continue;
    TakeSignal(signal);
  }
}

}  // namespace

void BlockStopSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kStopSignals) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      sigaddset(&set, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(TakeSignals, set).detach();
  });
}

RunStop& ProgramStop() {
  static RunStop* stop = new RunStop;
  return *stop;
}

StopSignals::StopSignals(std::function<void(int)> onStop, std::function<void(int)> onForce) {
  Listener& listener = TheListener();
  std::unique_lock<std::mutex> lock(listener.mutex);
  listener.onStop = std::move(onStop);
  listener.onForce = std::move(onForce);
  listener.registered = true;
  if (const int signal = gCaught.load(); signal != 0) {
    RunCounted(listener, lock, listener.onStop, signal);
  }
}

StopSignals::~StopSignals() {
  Listener& listener = TheListener();
  std::unique_lock<std::mutex> lock(listener.mutex);
  listener.idle.wait(lock, [&] { return listener.busy == 0; });
  listener.registered = false;
  listener.onStop = nullptr;
  listener.onForce = nullptr;
}

int StopSignals::Caught() {
  return gCaught.load();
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
