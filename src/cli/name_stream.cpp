#include "cli/name_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "cli/name_ledger.h"
#include "util/file_bytes.h"

namespace dh {
namespace {

constexpr int kPollMs = 100;
constexpr std::size_t kChunk = std::size_t{1} << 16;

std::string LimitText(std::uint64_t longest) {
  if (longest >= (std::uint64_t{1} << 30) && longest % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(longest >> 30) + " GiB";
  }
  return std::to_string(longest) + " bytes";
}

std::string TooLong(std::uint64_t longest) {
  return "more than " + LimitText(longest) + " of input";
}

std::string DescriptorProblem(int descriptor, bool standardInput, std::uint64_t longest) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return SystemReason(errno);
  if (S_ISDIR(status.st_mode)) return SystemReason(EISDIR);
  if (!standardInput && (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) &&
      !::isatty(descriptor)) {
    return "not a regular file or pipe";
  }
  // Known before the first request: refused before any name is asked.
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > longest) {
    return TooLong(longest);
  }
  return "";
}

bool IsRegular(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string OpenNameFile(const std::string& path, int& descriptor, std::uint64_t longest) {
  // Non-blocking open, so a FIFO waits for its writer in the reader, not here.
  descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return path + ": " + SystemReason(errno);
  std::string problem = DescriptorProblem(descriptor, false, longest);
  if (problem.empty()) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return "";
  }
  ::close(descriptor);
  descriptor = -1;
  return path + ": " + problem;
}

std::string CheckStandardInput(std::uint64_t longest) {
  const std::string problem = DescriptorProblem(STDIN_FILENO, true, longest);
  return problem.empty() ? "" : "(stdin): " + problem;
}

std::size_t CountLines(int descriptor) {
  std::vector<char> buffer(std::size_t{1} << 20);
  std::size_t lines = 0;
  off_t at = 0;
  char last = '\n';
  for (;;) {
    const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const auto end = buffer.begin() + got;
    lines += static_cast<std::size_t>(std::count(buffer.begin(), end, '\n'));
    last = *(end - 1);
    at += got;
  }
  return lines + (last != '\n' ? 1 : 0);
}

NameStream::NameStream(int descriptor, bool owned, std::string source, NameLedger& ledger,
                       std::function<void(const std::string&)> tell,
                       std::function<void()> onInputError, std::uint64_t longest)
    : descriptor_(descriptor),
      owned_(owned),
      source_(std::move(source)),
      ledger_(ledger),
      tell_(std::move(tell)),
      onInputError_(std::move(onInputError)),
      longest_(longest),
      reader_([this](std::string name) { Take(std::move(name)); },
              [this](const SkippedLine& skip) {
                if (tell_) tell_(SkippedLineReport(skip, source_));
              },
              [this](std::size_t line, const std::string& utf8) {
                if (tell_) tell_(Gb18030Note(source_, line, utf8));
              }) {}

NameStream::~NameStream() {
  Join();
  Close();
}

void NameStream::Start() {
  // Counted before the reader starts, so the progress line has the total from its first draw.
  if (IsRegular(descriptor_)) {
    const std::size_t lines = CountLines(descriptor_);
    ledger_.SetTotalLines(lines);
    reader_.Reserve(lines);
  }
  thread_ = std::thread([this] { Read(); });
}

void NameStream::Join() {
  if (thread_.joinable()) thread_.join();
}

void NameStream::Take(std::string&& name) {
  if (!listing_ && ledger_.Add(std::move(name), reader_.nameLine())) return;
  listing_ = true;
  rest_.push_back(std::move(name));
}

// One read's worth: the names the ledger refused go to its lists in one piece.
void NameStream::Feed(std::string_view bytes) {
  if (bytes.empty()) {
    reader_.Finish();
  } else {
    reader_.Feed(bytes);
  }
  if (rest_.empty()) return;
  ledger_.ListNotAsked(rest_);
  rest_.clear();
}

void NameStream::Close() {
  if (descriptor_ < 0) return;
  if (owned_) {
    ::close(descriptor_);
  } else {
    // Standard input stays open, on nothing: the pipe's writer gets EPIPE from now on.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) {
      ::dup2(nothing, descriptor_);
      ::close(nothing);
    }
  }
  descriptor_ = -1;
}

void NameStream::Read() {
  const bool regular = IsRegular(descriptor_);
  std::vector<char> buffer(kChunk);
  std::uint64_t total = 0;
  bool atEnd = false;
  std::string error;
  std::chrono::steady_clock::time_point readUntil = std::chrono::steady_clock::time_point::max();
  for (;;) {
    if (!regular) {
      // Waits in slices, so a stop is seen while nothing comes.
      if (readUntil == std::chrono::steady_clock::time_point::max() && ledger_.Stopped()) {
        readUntil = std::chrono::steady_clock::now() + kAfterStopReading;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= readUntil) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readUntil - now);
      pollfd ready{.fd = descriptor_, .events = POLLIN, .revents = 0};
      const int polled =
          ::poll(&ready, 1, static_cast<int>(std::min<long long>(kPollMs, left.count() + 1)));
      if (polled < 0 && errno != EINTR) {
        error = SystemReason(errno);
        break;
      }
      if (polled <= 0) continue;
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
      error = TooLong(longest_);
      break;
    }
    Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  if (atEnd) Feed({});
  Close();
  ledger_.EndOfInput(reader_.lines());
  if (tell_) tell_(MoreSkippedReport(reader_.skipped(), source_));
  if (!error.empty()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inputError_ = source_ + ": " + error;
    }
    if (onInputError_) onInputError_();
  }
}

std::string NameStream::InputError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputError_;
}

}  // namespace dh
