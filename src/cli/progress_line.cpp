#include "cli/progress_line.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

namespace dh {
namespace {

// Display widths from the C library's Unicode tables, whatever locale the program runs under.
int CodeColumns(char32_t code) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) return 1;
  const locale_t previous = uselocale(utf8);
  const int columns = wcwidth(static_cast<wchar_t>(code));
  uselocale(previous);
  return columns;
}

// The next character of `text` from `at`: its code, or U+FFFD for a malformed byte (one byte).
char32_t NextCode(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto trail = static_cast<unsigned char>(text[at + i]);
    if ((trail & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    code = (code << 6) | (trail & 0x3F);
  }
  at += length;
  return code;
}

std::string Duration(long long seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

int DisplayColumns(std::string_view utf8) {
  int columns = 0;
  for (size_t at = 0; at < utf8.size();) {
    const int width = CodeColumns(NextCode(utf8, at));
    columns += width < 0 ? 1 : width;
  }
  return columns;
}

std::string CutToColumns(std::string_view utf8, int columns) {
  std::string out;
  int used = 0;
  for (size_t at = 0; at < utf8.size();) {
    const size_t from = at;
    const char32_t code = NextCode(utf8, at);
    int width = CodeColumns(code);
    // Controls (and U+FFFD from a broken byte, which may be a cut sequence) print as "?".
    const bool shown = width >= 0 && code != 0xFFFD;
    if (!shown) width = 1;
    if (used + width > columns) break;
    used += width;
    if (shown) {
      out.append(utf8.substr(from, at - from));
    } else {
      out += '?';
    }
  }
  return out;
}

ProgressLine::ProgressLine(std::string command, std::string hitWord,
                           ProgressClock::time_point start)
    : command_(std::move(command)), hitWord_(std::move(hitWord)) {
  samples_.push_back({start, 0});
}

void ProgressLine::SetTotal(long long total, bool complete) {
  total_ = total;
  complete_ = complete;
}

void ProgressLine::NameDone(ProgressClock::time_point now, bool hit, bool failed) {
  ++done_;
  if (hit) ++hits_;
  if (failed) ++failed_;
  // One sample per tenth of a second is enough for the rate, however fast names come.
  if (samples_.size() >= 2 && now - samples_[samples_.size() - 2].time < kRedrawGap) {
    samples_.back() = {now, done_};
  } else {
    samples_.push_back({now, done_});
  }
}

void ProgressLine::WaitStarted(ProgressClock::time_point until, std::string why) {
  waiting_ = true;
  waitUntil_ = until;
  waitWhy_ = std::move(why);
}

void ProgressLine::WaitEnded() {
  waiting_ = false;
}

double ProgressLine::Rate(ProgressClock::time_point now) {
  // The base is the last sample at or before the window's start, so a run that stalls shows
  // its rate falling towards zero instead of the rate of its last burst.
  while (samples_.size() >= 2 && samples_[1].time <= now - kRateWindow) samples_.pop_front();
  const Sample& base = samples_.front();
  const std::chrono::duration<double> span = now - base.time;
  if (span < std::chrono::seconds(1)) return -1;
  return static_cast<double>(done_ - base.done) / span.count();
}

std::string ProgressLine::Text(ProgressClock::time_point now) {
  std::string text = command_ + "  " + std::to_string(done_);
  if (complete_) {
    text += "/" + std::to_string(total_);
    if (total_ > 0) text += "  " + std::to_string(done_ * 100 / total_) + "%";
  } else if (total_ > 0) {
    text += "/" + std::to_string(total_) + "+";
  }
  text += "  " + std::to_string(hits_) + " " + hitWord_;
  text += "  " + std::to_string(failed_) + " failed";
  // A wait nobody ends (the retry notice says only when it starts) ends when its time is up.
  if (waiting_ && now >= waitUntil_) waiting_ = false;
  if (waiting_) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(waitUntil_ - now).count();
    text += "  waiting " + std::to_string(left < 0 ? 0 : left) + " s";
    if (!waitWhy_.empty()) text += ": " + waitWhy_;
    return text;
  }
  const double rate = Rate(now);
  if (rate < 0) return text;
  char shown[32];
  std::snprintf(shown, sizeof shown, rate >= 9.95 || rate == 0 ? "%.0f/s" : "%.1f/s", rate);
  text += std::string("  ") + shown;
  const long long remaining = total_ - done_;
  if (complete_ && remaining > 0 && rate > 0) {
    const double seconds = std::ceil(static_cast<double>(remaining) / rate);
    // Beyond four days the figure says nothing a user could plan by.
    if (seconds < 4 * 24 * 3600.0)
      text += "  " + Duration(static_cast<long long>(seconds)) + " left";
  }
  return text;
}

std::string ProgressLine::Refresh(ProgressClock::time_point now) {
  // One column is left free: a line that fills the last column wraps on some terminals.
  const int columns = (width_ > 1 ? width_ : width_ == 1 ? 2 : 80) - 1;
  std::string line = CutToColumns(Text(now), columns);
  if (shown_ && line == lastLine_) return "";
  if (drawnOnce_ && now - lastDraw_ < kRedrawGap) return "";
  drawnOnce_ = true;
  shown_ = true;
  lastDraw_ = now;
  lastLine_ = line;
  return "\r" + line + "\x1b[K";
}

std::string ProgressLine::Clear() {
  if (!shown_) return "";
  shown_ = false;
  return std::string(kClearLine);
}

namespace {

bool SameTerminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::isatty(b) && ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

int TerminalColumns(int fd) {
  struct winsize size {};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

ProgressOutput::ProgressOutput(std::string command, std::string hitWord, bool quiet, int errFd,
                               int outFd)
    : errFd_(errFd),
      active_(!quiet && ::isatty(errFd)),
      sharedTerminal_(active_ && SameTerminal(errFd, outFd)),
      line_(std::move(command), std::move(hitWord), ProgressClock::now()) {
  if (active_) ticker_ = std::thread([this] { Tick(); });
}

ProgressOutput::~ProgressOutput() {
  Finish();
}

void ProgressOutput::Draw(std::string_view bytes) {
  // The line is a courtesy: a standard error that cannot be written to does not end the run.
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(errFd_, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
}

void ProgressOutput::DrawLocked(ProgressClock::time_point now) {
  if (finished_) return;
  line_.SetWidth(TerminalColumns(errFd_));
  Draw(line_.Refresh(now));
}

void ProgressOutput::Tick() {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    // Keeps the rate, the time left and a wait's countdown current while no name comes in, and
    // draws a line that a result cleared within the tenth of a second it may have to wait.
    wake_.wait_for(lock, ProgressLine::kRedrawGap);
    DrawLocked(ProgressClock::now());
  }
}

void ProgressOutput::SetTotal(long long total, bool complete) {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  line_.SetTotal(total, complete);
  DrawLocked(ProgressClock::now());
}

void ProgressOutput::NameDone(bool hit, bool failed) {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  const auto now = ProgressClock::now();
  line_.NameDone(now, hit, failed);
  DrawLocked(now);
}

void ProgressOutput::WaitStarted(ProgressClock::duration wait, std::string why) {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  const auto now = ProgressClock::now();
  line_.WaitStarted(now + wait, std::move(why));
  DrawLocked(now);
}

void ProgressOutput::WaitEnded() {
  if (!active_) return;
  std::lock_guard lock(mutex_);
  line_.WaitEnded();
  DrawLocked(ProgressClock::now());
}

void ProgressOutput::Above(ProgressStream stream, const std::function<void()>& write) {
  if (!active_ || (stream == ProgressStream::Output && !sharedTerminal_)) {
    write();
    return;
  }
  std::lock_guard lock(mutex_);
  Draw(line_.Clear());
  write();
  DrawLocked(ProgressClock::now());
}

void ProgressOutput::Finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (active_) Draw(line_.Clear());
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace dh
