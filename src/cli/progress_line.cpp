#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace dh {
namespace {

constexpr std::chrono::milliseconds kRedraw{100};
constexpr std::chrono::seconds kRateWindow{5};

void WriteAll(int descriptor, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t wrote = ::write(descriptor, text.data() + at, text.size() - at);
    if (wrote <= 0) return;  // progress is no result: a terminal that fails is let be
    at += static_cast<std::size_t>(wrote);
  }
}

// The terminal's columns; 80 when it does not say.
std::size_t TerminalColumns(int terminal) {
  winsize size{};
  if (::ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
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

// `fields` joined by two blanks, as many from the left as fit in `width`; the first is cut
// where even it alone does not fit.
std::string Fitted(const std::vector<std::string>& fields, std::size_t width) {
  std::string line;
  for (const std::string& field : fields) {
    const std::string longer = line.empty() ? field : line + "  " + field;
    if (Columns(longer) > width) break;
    line = longer;
  }
  if (line.empty() && !fields.empty()) {
    line = fields.front();
    while (Columns(line) > width) line.pop_back();
  }
  return line;
}

}  // namespace

std::size_t Columns(std::string_view utf8) {
  std::size_t columns = 0;
  for (char c : utf8) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

std::string ProgressText(const std::string& command, const char* hitWord,
                         const ProgressCounts& counts, double rate, std::size_t width) {
  std::vector<std::string> fields = {command};
  if (counts.totalKnown) {
    fields.push_back(std::to_string(counts.done) + "/" + std::to_string(counts.total));
    fields.push_back(std::to_string(counts.total > 0 ? counts.done * 100 / counts.total : 0) + "%");
  } else {
    fields.push_back(std::to_string(counts.done) + " done");
  }
  if (hitWord) fields.push_back(std::to_string(counts.hits) + " " + hitWord);
  fields.push_back(std::to_string(counts.failed) + " failed");
  if (rate >= 0) fields.push_back(std::to_string(std::llround(rate)) + "/s");
  if (!counts.totalKnown) {
    fields.push_back("reading\xE2\x80\xA6");
  } else if (rate > 0 && counts.total >= counts.done) {
    fields.push_back(Clock(static_cast<long long>(std::ceil((counts.total - counts.done) / rate))) +
                     " left");
  }
  return Fitted(fields, width);
}

std::string WaitText(const std::string& command, long long seconds, const std::string& reason,
                     std::size_t width) {
  const std::string waiting = "waiting " + std::to_string(seconds) + " s";
  const std::string whole = command + "  " + waiting + ": " + reason;
  if (Columns(whole) <= width) return whole;
  return Fitted({command, waiting}, width);
}

std::string EraseShown(std::size_t shown, std::size_t columns) {
  // The cursor stands after the line's last character: on its last row.
  const std::size_t rowsUp = shown > 0 && columns > 0 ? (shown - 1) / columns : 0;
  if (rowsUp == 0) return "\r\033[K";
  return "\r\033[" + std::to_string(rowsUp) + "A\033[J";
}

ProgressLine::ProgressLine(int terminal, std::string command, const char* hitWord, bool draws)
    : terminal_(terminal),
      command_(std::move(command)),
      hitWord_(hitWord),
      draws_(draws),
      onTerminal_(::isatty(terminal) == 1) {}

ProgressLine::~ProgressLine() {
  Finish();
}

void ProgressLine::Start(std::function<ProgressCounts()> counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!draws_ || ending_ || thread_.joinable()) return;
  counts_ = std::move(counts);
  drawing_ = true;
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      Draw();
      changed_.wait_for(lock, kRedraw);
    }
  });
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
  drawing_ = false;
}

void ProgressLine::Say(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_.empty()) {
    Clear();
  } else if (onTerminal_) {
    // Another job of the pipe may be drawing its line on this terminal: a line of ours goes
    // over it, and that job draws its own again below.
    WriteAll(terminal_, "\r\033[K");
  }
  WriteAll(terminal_, text);
  if (drawing_ && !ending_) Draw();
}

void ProgressLine::Around(const std::function<void()>& write) {
  std::lock_guard<std::mutex> lock(mutex_);
  Clear();
  write();
  if (drawing_ && !ending_) Draw();
}

void ProgressLine::Waiting(std::chrono::steady_clock::time_point until, std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitUntil_ = until;
  waitReason_ = std::move(reason);
}

void ProgressLine::Clear() {
  if (shown_.empty()) return;
  // A terminal narrowed since has wrapped the line over several rows: all of them go.
  WriteAll(terminal_, EraseShown(Columns(shown_), TerminalColumns(terminal_)));
  shown_.clear();
}

void ProgressLine::Draw() {
  const auto now = std::chrono::steady_clock::now();
  const ProgressCounts counts = counts_();
  samples_.emplace_back(now, counts.done);
  while (samples_.size() > 2 && now - samples_.front().first > kRateWindow) samples_.pop_front();
  double rate = -1;
  if (const auto span = std::chrono::duration<double>(now - samples_.front().first).count();
      span >= 1.0) {
    rate = static_cast<double>(counts.done - samples_.front().second) / span;
  }
  const std::size_t columns = TerminalColumns(terminal_);
  // One column spare: a line that fills the last one leaves the cursor waiting to wrap.
  const std::size_t width = columns - 1;
  std::string text;
  if (now < waitUntil_) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(waitUntil_ - now).count();
    text = WaitText(command_, left, waitReason_, width);
  } else {
    text = ProgressText(command_, hitWord_, counts, rate, width);
  }
  if (text == shown_ && columns == shownOn_) return;
  std::string out = shown_.empty() ? "\r" : EraseShown(Columns(shown_), columns);
  WriteAll(terminal_, out + text + "\033[K");
  shown_ = text;
  shownOn_ = columns;
}

}  // namespace dh
