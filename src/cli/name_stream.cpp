#include "cli/name_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "util/file_bytes.h"

namespace dh {
namespace {

constexpr int kPollMs = 100;
// After a stop, what a pipe or terminal still has is taken for this long at most.
constexpr std::chrono::milliseconds kDrainLimit{1000};

std::string DescriptorProblem(int descriptor, bool standardInput) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return SystemReason(errno);
  if (S_ISDIR(status.st_mode)) return SystemReason(EISDIR);
  if (!standardInput && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) &&
      !::isatty(descriptor)) {
    return "not a regular file or pipe";
  }
  return "";
}

std::string LimitText(std::uint64_t longest) {
  if (longest >= (std::uint64_t{1} << 30) && longest % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(longest >> 30) + " GiB";
  }
  return std::to_string(longest) + " bytes";
}

}  // namespace

std::string OpenNameFile(const std::string& path, int& descriptor) {
  // Non-blocking open, so a FIFO waits for its writer in the reader, not here.
  descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return path + ": " + SystemReason(errno);
  std::string problem = DescriptorProblem(descriptor, false);
  if (problem.empty()) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return "";
  }
  ::close(descriptor);
  descriptor = -1;
  return path + ": " + problem;
}

std::string CheckStandardInput() {
  const std::string problem = DescriptorProblem(STDIN_FILENO, true);
  return problem.empty() ? "" : "(stdin): " + problem;
}

NameStream::NameStream(int descriptor, bool owned, std::string source, RunStop& programStop,
                       std::function<void(const std::string&)> tell,
                       std::function<void()> onInputError, std::uint64_t longest)
    : descriptor_(descriptor),
      owned_(owned),
      source_(std::move(source)),
      programStop_(programStop),
      tell_(std::move(tell)),
      onInputError_(std::move(onInputError)),
      longest_(longest),
      reader_(
          [this](std::string name) {
            std::lock_guard<std::mutex> lock(mutex_);
            names_.push_back(std::move(name));
            results_.emplace_back();
            arrived_.notify_all();
          },
          [this](const SkippedLine& skip) {
            if (tell_) tell_(SkippedLineReport(skip, source_));
          }) {}

NameStream::~NameStream() {
  Join();
  if (owned_ && descriptor_ >= 0) ::close(descriptor_);
}

void NameStream::Start() {
  thread_ = std::thread([this] { Read(); });
}

void NameStream::Join() {
  if (thread_.joinable()) thread_.join();
}

void NameStream::Read() {
  struct stat status {};
  const bool regular = ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  bool atEnd = false;
  std::string error;
  std::chrono::steady_clock::time_point drainUntil{};
  for (;;) {
    const bool draining = programStop_.Stopped();
    if (draining && drainUntil == std::chrono::steady_clock::time_point{}) {
      drainUntil = std::chrono::steady_clock::now() + kDrainLimit;
    }
    if (!regular) {
      // Waits in slices, so a stop is seen while nothing comes; after it, only what is there.
      if (draining && std::chrono::steady_clock::now() >= drainUntil) break;
      pollfd ready{.fd = descriptor_, .events = POLLIN, .revents = 0};
      const int polled = ::poll(&ready, 1, draining ? 0 : kPollMs);
      if (polled < 0 && errno != EINTR) {
        error = SystemReason(errno);
        break;
      }
      if (polled <= 0) {
        if (draining) break;
        continue;
      }
    }
    const ssize_t got = ::read(descriptor_, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = SystemReason(errno);
      break;
    }
    if (got == 0) {
      atEnd = true;
      break;
    }
    total += static_cast<std::uint64_t>(got);
    if (total > longest_) {
      error = "more than " + LimitText(longest_) + " of input";
      break;
    }
    reader_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  if (atEnd) reader_.Finish();
  if (tell_) tell_(MoreSkippedReport(reader_.skipped(), source_));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    inputError_ = error.empty() ? "" : source_ + ": " + error;
    arrived_.notify_all();
  }
  if (!error.empty() && onInputError_) onInputError_();
}

bool NameStream::Next(const RunStop& stop, std::string& name, std::size_t& index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A stop that came before the run began is the run's too.
    if (stop.Stopped() || programStop_.Stopped()) return false;
    if (next_ < names_.size()) {
      index = next_++;
      name = names_[index];
      return true;
    }
    if (ended_) return false;
    // The run's stop has no hook here: it is looked at every few tens of milliseconds.
    arrived_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

std::size_t NameStream::Known() {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.size();
}

void NameStream::Settle(std::size_t index, const NameResult& result) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= results_.size()) return;
    if (result.outcome != NameOutcome::NotAsked) ++settled_;
    results_[index] = result;
    name = names_[index];
  }
  if (onSettled_) onSettled_(name, result);
}

std::size_t NameStream::read() {
  return reader_.read();
}
std::size_t NameStream::skipped() {
  return reader_.skipped();
}
std::size_t NameStream::repeated() {
  return reader_.repeated();
}

std::size_t NameStream::Count(NameOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(results_.begin(), results_.end(),
                    [outcome](const NameResult& result) { return result.outcome == outcome; }));
}

std::vector<std::string> NameStream::Unanswered() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (std::size_t k = 0; k < names_.size(); ++k) {
    if (results_[k].outcome != NameOutcome::Answered) names.push_back(names_[k]);
  }
  return names;
}

std::vector<std::pair<std::string, NameResult>> NameStream::Results() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, NameResult>> results;
  for (std::size_t k = 0; k < names_.size(); ++k) results.emplace_back(names_[k], results_[k]);
  return results;
}

std::string NameStream::InputError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputError_;
}

}  // namespace dh
