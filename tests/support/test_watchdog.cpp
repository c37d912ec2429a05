#include "support/test_watchdog.h"

#include <dirent.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dh {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gStackWritten{false};

int StackSignal() {
  return SIGRTMIN + 5;
}

void WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

// Runs on the thread that was signalled: only what may run inside a signal handler (backtrace
// was called once beforehand, so it loads nothing now).
void OnStackSignal(int) {
  const int saved = errno;
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  gStackWritten.store(true);
  errno = saved;
}

std::vector<pid_t> Threads() {
  std::vector<pid_t> threads;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(tasks);
  }
  return threads;
}

std::string ThreadName(pid_t thread) {
  std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Arms a deadline at each test's start and clears it at its end. Never freed: its thread
// watches until the binary ends, after gtest has deleted its listeners.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit) {
    std::thread([this] { Watch(); }).detach();
  }

  void Start(const testing::TestInfo& test) {
    std::lock_guard<std::mutex> lock(mutex_);
    test_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = Clock::now() + limit_;
    changed_.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = Clock::time_point::max();
    changed_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (deadline_ == Clock::time_point::max()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout &&
                 Clock::now() >= deadline_) {
        break;
      }
    }
    const std::string test = test_;
    lock.unlock();
    WriteAll("\nwatchdog: " + test + " still running after " + std::to_string(limit_.count()) +
             " s; every thread's stack follows (addr2line -e BINARY +OFFSET, c++filt)\n");
    PrintEveryThreadsStack();
    WriteAll("watchdog: ending the test binary\n");
    std::_Exit(124);
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string test_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

class WatchdogListener : public testing::EmptyTestEventListener {
 public:
  explicit WatchdogListener(Watchdog& watchdog) : watchdog_(watchdog) {}
  void OnTestStart(const testing::TestInfo& test) override { watchdog_.Start(test); }
  void OnTestEnd(const testing::TestInfo&) override { watchdog_.End(); }

 private:
  Watchdog& watchdog_;
};

}  // namespace

void PrintEveryThreadsStack() {
  static std::mutex printing;
  std::lock_guard<std::mutex> lock(printing);
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (const pid_t thread : Threads()) {
    WriteAll("--- thread " + std::to_string(thread) + " (" + ThreadName(thread) + ")" +
             (thread == self ? ", the one printing" : "") + " ---\n");
    gStackWritten.store(false);
    if (::syscall(SYS_tgkill, ::getpid(), thread, StackSignal()) != 0) {
      WriteAll("(gone)\n");
      continue;
    }
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(1);
    while (!gStackWritten.load() && Clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!gStackWritten.load()) WriteAll("(no answer: the thread blocks the signal)\n");
  }
}

void InstallTestWatchdog(std::chrono::seconds limit) {
  if (const char* seconds = std::getenv("DH_TEST_WATCHDOG_SECONDS"); seconds && *seconds) {
    limit = std::chrono::seconds(std::max(1, std::atoi(seconds)));
  }
  void* warm[4];
  ::backtrace(warm, 4);  // loads the unwinder now, not inside the handler
  struct sigaction action {};
  action.sa_handler = OnStackSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(StackSignal(), &action, nullptr);
  testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(*new Watchdog(limit)));
}

}  // namespace dh
