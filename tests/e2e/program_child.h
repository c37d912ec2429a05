#pragma once
// The program as a child process for the end-to-end tests: started with the descriptors, limits,
// signals and supervisor a test asks for, signalled, and waited for.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/fake_endpoints.h"
#include "support/child_arguments.h"

#ifndef DH_PROGRAM
#error "DH_PROGRAM comes from the build: the program under test"
#endif

namespace dh {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string LastLine(const std::string& text) {
  const std::vector<std::string> lines = LinesOf(text);
  return lines.empty() ? "" : lines.back();
}

inline std::set<std::string> SetOf(const std::vector<std::string>& lines) {
  return {lines.begin(), lines.end()};
}

// Whether `part` keeps the order `whole` has (each of its lines found further on).
inline bool InOrder(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto at = whole.begin();
  for (const std::string& line : part) {
    at = std::find(at, whole.end(), line);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

inline bool WaitUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(20000)) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The program as a child: its standard input, output and error where the test says, its
// settings folder empty, and optionally a cap on the size of the files it writes.
class Child {
 public:
  struct Plan {
    std::vector<std::string> arguments;
    int in = -1;   // descriptor for standard input; -1: /dev/null
    int out = -1;  // descriptor for standard output; -1: outPath
    std::string outPath;
    std::string errPath;
    long fileSizeCap = -1;  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    int err = -1;           // descriptor for standard error; -1: errPath
    // Run under this supervisor, e.g. {"timeout", "-s", "INT", "1"}: its arguments come first.
    std::vector<std::string> wrapper;
    bool ownGroup = false;             // a process group of its own, as a shell's job has
    pid_t group = -1;                  // else the process group to join, a pipe's first job's
    bool ignoreFileSizeSignal = true;  // with fileSizeCap: SIGXFSZ ignored before the start
    std::vector<int> ignored;          // signals ignored when the program starts (nohup, trap '')
  };

  explicit Child(Plan plan) {
    std::vector<std::string> arguments = plan.arguments;
    arguments.insert(arguments.begin(), DH_PROGRAM);
    arguments.insert(arguments.begin(), plan.wrapper.begin(), plan.wrapper.end());
    // Closed by the exec, so the parent learns when the program (or its supervisor) runs.
    int exec[2] = {-1, -1};
    if (::pipe2(exec, O_CLOEXEC) != 0) exec[0] = exec[1] = -1;
    std::vector<char*> argv = NullEnded(arguments);
    std::vector<std::string> environment =
        EnvironmentWithConfigHome(::testing::TempDir() + "dh-no-config");
    std::vector<char*> envp = NullEnded(environment);
    const int in = plan.in >= 0 ? plan.in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = plan.out >= 0 ? plan.out
                                  : ::open(plan.outPath.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = plan.err >= 0 ? plan.err
                                  : ::open(plan.errPath.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only what is safe between fork and exec in a threaded process.
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (plan.ownGroup) ::setpgid(0, 0);
      if (plan.group > 0) ::setpgid(0, plan.group);
      for (int signal : plan.ignored) ::signal(signal, SIG_IGN);
      if (plan.fileSizeCap >= 0) {
        if (plan.ignoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{static_cast<rlim_t>(plan.fileSizeCap),
                         static_cast<rlim_t>(plan.fileSizeCap)};
        ::setrlimit(RLIMIT_FSIZE, &cap);
      }
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (plan.ownGroup) ::setpgid(pid_, pid_);  // either side may get there first
    if (plan.group > 0) ::setpgid(pid_, plan.group);
    ::close(exec[1]);
    char byte = 0;
    while (::read(exec[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(exec[0]);
    execed_ = Clock::now();
    if (plan.in < 0) ::close(in);
    if (plan.out < 0) ::close(out);
    if (plan.err < 0) ::close(err);
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  void Signal(int signal) {
    signalled_ = Clock::now();
    ::kill(pid_, signal);
  }
  pid_t pid() const { return pid_; }
  // To the child's process group (ownGroup), as `kill -- -PGID` and a terminal send.
  void SignalGroup(int signal) { ::kill(-pid_, signal); }
  // Waits until the program's main thread blocks `signal` (main's first step); the time it was
  // seen, or nothing within `limit`.
  std::optional<Clock::time_point> WaitForBlocked(int signal, milliseconds limit) const {
    const auto until = Clock::now() + limit;
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    while (Clock::now() < until) {
      std::ifstream status(path);
      for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigBlk:")) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        if (mask & (1ULL << (signal - 1))) return Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }
  // The time the exec happened: the program (or its supervisor) is loading.
  Clock::time_point execed() const { return execed_; }
  // Whether a signal ended it (its default action) rather than an exit with that status.
  bool endedBySignal() const { return bySignal_; }
  // The exit status as a shell shows it: 128 + the signal for a child a signal ended.
  int Wait() {
    if (status_ >= 0) return status_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = Clock::now();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    bySignal_ = WIFSIGNALED(status);
    return status_;
  }
  // From the signal (or the start) to the end.
  milliseconds SinceSignal() const {
    return std::chrono::duration_cast<milliseconds>(
        ended_ - (signalled_ == Clock::time_point{} ? started_ : signalled_));
  }
  Clock::time_point ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool bySignal_ = false;
  Clock::time_point started_, execed_{}, signalled_{}, ended_{};
};

class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int read() const { return ends_[0]; }
  int write() const { return ends_[1]; }
  void CloseRead() {
    if (ends_[0] >= 0) ::close(ends_[0]);
    ends_[0] = -1;
  }
  void CloseWrite() {
    if (ends_[1] >= 0) ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2];
};

// Reads one line from `descriptor` within `limit`; "" when none came.
inline std::string ReadLineFrom(int descriptor, milliseconds limit) {
  std::string line;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    pollfd ready{.fd = descriptor, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char c = 0;
    if (::read(descriptor, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

// A folder of its own and the fake endpoints, with the commands pointed at them.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakes_.valid());
    folder_ = ::testing::TempDir() + "dh-program-" + std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0700);
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::vector<std::string> Check(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"check", "--availability-host", fakes_.host(),
                                          "--ca-file", fakes_.caFile()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  std::vector<std::string> Filing(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"filing", "--filing-host", fakes_.host(), "--ca-file",
                                          fakes_.caFile()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  std::vector<std::string> Collect(std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"collect", "--expired-list-host", fakes_.host(),
                                          "--ca-file", fakes_.caFile()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  // The free names among `names`, as the fakes answer them.
  static std::vector<std::string> FreeOf(const std::vector<std::string>& names) {
    std::vector<std::string> free;
    for (const std::string& name : names) {
      const auto dot = name.rfind('.');
      if (FakeEndpoints::IsAvailable(name.substr(0, dot), name.substr(dot + 1)))
        free.push_back(name);
    }
    return free;
  }

  FakeEndpoints fakes_{FakeEndpointsOptions{.listingSize = 2000}};
  std::string folder_;
};

// Runs the program to its end with `input` in a file on standard input.
struct Ran {
  int status;
  std::string out, err;
};
inline Ran RunWith(const std::vector<std::string>& arguments, const std::string& input,
                   const std::string& folder, long fileSizeCap = -1) {
  const std::string in = folder + "/stdin.txt";
  WriteFile(in, input);
  const int descriptor = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  Child child({.arguments = arguments,
               .in = descriptor,
               .outPath = folder + "/stdout.txt",
               .errPath = folder + "/stderr.txt",
               .fileSizeCap = fileSizeCap});
  const int status = child.Wait();
  ::close(descriptor);
  return {status, ReadAll(folder + "/stdout.txt"), ReadAll(folder + "/stderr.txt")};
}

}  // namespace dh
