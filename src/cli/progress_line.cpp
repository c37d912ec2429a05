#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace dh {
namespace {

constexpr std::chrono::milliseconds kRedraw{100};
constexpr std::chrono::seconds kRateWindow{5};

void WriteAll(int descriptor, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t wrote = ::write(descriptor, text.data() + at, text.size() - at);
    if (wrote <= 0) return;  // progress is no result: a terminal that fails is let be
    at += static_cast<std::size_t>(wrote);
  }
}

std::size_t TerminalWidth(int terminal) {
  winsize size{};
  if (::ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

std::string Clock(long long seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

std::string ProgressText(const std::string& command, const char* hitWord,
                         const ProgressCounts& counts, double rate, std::size_t width) {
  std::string line = command + "  " + std::to_string(counts.done) + "/" +
                     std::to_string(counts.total) + "  " +
                     std::to_string(counts.total > 0 ? counts.done * 100 / counts.total : 0) + "%";
  if (hitWord) line += "  " + std::to_string(counts.hits) + " " + hitWord;
  line += "  " + std::to_string(counts.failed) + " failed";
  if (rate >= 0) {
    line += "  " + std::to_string(static_cast<long long>(std::llround(rate))) + "/s";
    if (rate > 0 && counts.total >= counts.done) {
      line += "  " + Clock(static_cast<long long>(std::ceil((counts.total - counts.done) / rate))) +
              " left";
    }
  }
  if (line.size() > width) line.resize(width);
  return line;
}

ProgressLine::ProgressLine(int terminal, std::string command, const char* hitWord,
                           std::function<ProgressCounts()> counts)
    : terminal_(terminal),
      command_(std::move(command)),
      hitWord_(hitWord),
      counts_(std::move(counts)) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      Draw(lock);
      changed_.wait_for(lock, kRedraw);
    }
  });
}

ProgressLine::~ProgressLine() {
  Finish();
}

void ProgressLine::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  Clear();
}

void ProgressLine::Waiting(std::chrono::steady_clock::time_point until, std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitUntil_ = until;
  waitReason_ = std::move(reason);
}

void ProgressLine::Around(const std::function<void()>& write) {
  std::unique_lock<std::mutex> lock(mutex_);
  Clear();
  write();
  if (!ending_) Draw(lock);
}

void ProgressLine::Clear() {
  if (shown_.empty()) return;
  WriteAll(terminal_, "\r\033[K");
  shown_.clear();
}

void ProgressLine::Draw(std::unique_lock<std::mutex>&) {
  const auto now = std::chrono::steady_clock::now();
  const ProgressCounts counts = counts_();
  samples_.emplace_back(now, counts.done);
  while (samples_.size() > 2 && now - samples_.front().first > kRateWindow) samples_.pop_front();
  double rate = -1;
  if (const auto span = std::chrono::duration<double>(now - samples_.front().first).count();
      span >= 1.0) {
    rate = static_cast<double>(counts.done - samples_.front().second) / span;
  }
  std::string text;
  if (now < waitUntil_) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(waitUntil_ - now).count();
    text = command_ + "  waiting " + std::to_string(left) + " s: " + waitReason_;
    if (text.size() > TerminalWidth(terminal_)) text.resize(TerminalWidth(terminal_));
  } else {
    text = ProgressText(command_, hitWord_, counts, rate, TerminalWidth(terminal_));
  }
  if (text == shown_) return;
  WriteAll(terminal_, "\r" + text + "\033[K");
  shown_ = text;
}

}  // namespace dh
