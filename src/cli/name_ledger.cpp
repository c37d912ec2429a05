#include "cli/name_ledger.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>

#include "cli/name_input.h"
#include "util/charset.h"
#include "util/file_bytes.h"

namespace dh {
namespace {

// Rows are appended to the lists in pieces about this large.
constexpr std::size_t kRowsPiece = std::size_t{1} << 16;
// Names read after a stop wait in memory up to this much before they go to their unnamed file.
constexpr std::size_t kRestPiece = std::size_t{1} << 20;
// How long Next waits before it looks at the run's stop again: it has no hook here.
constexpr std::chrono::milliseconds kStopLook{50};
// How long a forced end waits for a Close under way to complete the lists.
constexpr std::chrono::milliseconds kCloseWait{1000};

}  // namespace

NameLedger::NameLedger(LedgerOutputs outputs, std::size_t readAhead, std::size_t window)
    : outputs_(std::move(outputs)),
      readAhead_(readAhead),
      window_(window),
      notAskedRow_(
          ReportRow(outputs_.filing, "", NameEnd::NotAsked, {}, outputs_.routes, outputs_.rdap)) {}

NameLedger::~NameLedger() = default;

bool NameLedger::Add(std::string&& name, std::size_t line) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || base_ + entries_.size() - next_ < readAhead_; });
    if (!stopped_) {
      entries_.push_back({.name = std::move(name), .line = line});
      ++unsettled_;
      linesRead_ = line;
      changed_.notify_all();
      return true;
    }
  }
  // The names that will never be asked leave for the lists first, so that what the reader lists
  // next can follow them there directly.
  Drain();
  return false;
}

void NameLedger::ListNotAsked(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(restMutex_);
  restCount_ += names.size();
  if (!outputs_.failedList && !outputs_.report) return;
  std::string converted;
  for (const std::string& name : names) {
    // A name that passed the reader holds nothing a CSV cell must quote; an A-label may stand
    // for a name given in another form.
    const bool asIs = ShownAsIs(name);
    if (!asIs) converted = NameAsUtf8(name);
    const std::string& utf8 = asIs ? name : converted;
    if (outputs_.failedList) restFailed_.append(utf8).append("\n");
    if (outputs_.report) restReport_.append(utf8).append(notAskedRow_);
  }
  if (restFailed_.size() + restReport_.size() >= kRestPiece) FlushRest(WindowGone());
}

bool NameLedger::WindowGone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_ && entries_.empty();
}

// Under restMutex_: what waits in memory goes to the unnamed files, or, once every name before
// it is in the lists (`inPlace`), to the lists, after what the unnamed files hold.
void NameLedger::FlushRest(bool inPlace) {
  const auto spill = [&](PartFile* list, std::string& rows, std::unique_ptr<ScratchFile>& file) {
    if (!list) return;
    if (!inPlace) {
      if (!file) file = std::make_unique<ScratchFile>(list->path());
      file->Append(rows);
      rows.clear();
      return;
    }
    // What went to the unnamed file first, then what is still in memory.
    if (file && !list->AppendAll(*file) && outputs_.onListError) {
      outputs_.onListError(list->path() + ": " + SystemReason(list->error()));
    }
    file.reset();
    Append(list, rows);
    rows.clear();
  };
  spill(outputs_.failedList, restFailed_, restFailedFile_);
  spill(outputs_.report, restReport_, restReportFile_);
}

void NameLedger::SetTotalLines(std::size_t lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  totalLines_ = lines;
}

void NameLedger::EndOfInput(std::size_t lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputEnded_ = true;
  linesRead_ = lines;
  totalLines_ = lines;
  changed_.notify_all();
}

void NameLedger::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  stopped_ = true;
  // Never to be asked now: they settle as not asked at once, so the window can empty.
  for (std::size_t k = next_ - base_; k < entries_.size(); ++k) {
    entries_[k].state = State::Settled;
    --unsettled_;
  }
  changed_.notify_all();
}

bool NameLedger::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool NameLedger::Next(const RunStop& stop, std::string& name, std::size_t& index) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A stop that came before the run began is the run's too.
    if (stopped_ || stop.Stopped()) return false;
    // A name stuck in flight holds the window's front: later names wait rather than pile up.
    if (next_ < base_ + entries_.size() && next_ - base_ < window_) {
      Entry& entry = entries_[next_ - base_];
      entry.state = State::Asked;
      name = entry.name;
      index = next_++;
      changed_.notify_all();
      return true;
    }
    if (inputEnded_ && next_ == base_ + entries_.size()) return false;
    changed_.wait_for(lock, kStopLook);
  }
}

std::size_t NameLedger::Known() {
  std::lock_guard<std::mutex> lock(mutex_);
  return base_ + entries_.size();
}

std::string NameLedger::HitLine(const Entry& entry) const {
  std::string line = NameAsUtf8(entry.name);
  if (outputs_.filing) line += "|" + AnsiToUtf8(entry.result.title);
  return line + "\n";
}

// Under mutex_: how the hit's line went.
void NameLedger::Written(Entry& entry, const std::string& error) {
  if (error.empty()) {
    entry.end = NameEnd::Written;
    hits_.fetch_add(1);
  } else {
    entry.end = NameEnd::NotWritten;
    entry.result.reason = error;
    entry.result.status = 0;
  }
}

void NameLedger::Settle(std::size_t index, const NameResult& result) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Late news of a name the end already listed, or a second word on the same name.
    if (closed_ || index < base_ || index >= base_ + entries_.size()) return;
    Entry& entry = entries_[index - base_];
    if (entry.state == State::Settled || entry.state == State::Writing) return;
    entry.result = result;
    entry.end = EndOf(result);
    if (entry.end == NameEnd::Failed) failed_.fetch_add(1);
    if (entry.end == NameEnd::Written) {
      if (outputs_.linesInOrder) {
        entry.lineDue = true;
      } else {
        entry.state = State::Writing;
        line = HitLine(entry);
      }
    }
    if (line.empty()) {
      entry.state = State::Settled;
      --unsettled_;
    }
  }
  if (!line.empty()) {
    // Written outside the lock: a slow reader of the output holds up only this name's worker.
    const std::string error = outputs_.writeLine(line);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    Entry& entry = entries_[index - base_];
    Written(entry, error);
    entry.state = State::Settled;
    --unsettled_;
  }
  Drain();
}

void NameLedger::Rows(const Entry& entry, std::string& failedRows, std::string& reportRows) const {
  if (outputs_.failedList && ListedAsFailed(entry.end)) {
    failedRows.append(NameAsUtf8(entry.name)).append("\n");
  }
  if (outputs_.report) {
    reportRows += ReportRow(outputs_.filing, entry.name, entry.end, entry.result, outputs_.routes,
                            outputs_.rdap);
  }
}

void NameLedger::Append(PartFile* list, std::string_view rows) {
  if (!list || rows.empty()) return;
  if (!list->Append(rows) && outputs_.onListError) {
    outputs_.onListError(list->path() + ": " + SystemReason(list->error()));
  }
}

// Moves the settled names at the front to the lists, in input order. Their rows are appended
// before they leave, so WriteListsNow at any moment finds each name in the lists or still here.
void NameLedger::Drain() {
  std::lock_guard<std::timed_mutex> draining(drainMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closed_ && !entries_.empty() && entries_.front().state == State::Settled) {
    std::string failedRows, reportRows;
    std::size_t count = 0;
    for (; count < entries_.size() && entries_[count].state == State::Settled &&
           failedRows.size() + reportRows.size() < kRowsPiece;
         ++count) {
      Entry& entry = entries_[count];
      if (entry.lineDue) {
        const std::string line = HitLine(entry);
        lock.unlock();
        const std::string error = outputs_.writeLine(line);
        lock.lock();
        if (closed_) return;
        Written(entry, error);
        entry.lineDue = false;
      }
      Rows(entry, failedRows, reportRows);
    }
    lock.unlock();
    Append(outputs_.failedList, failedRows);
    Append(outputs_.report, reportRows);
    lock.lock();
    if (closed_) return;
    for (std::size_t k = 0; k < count; ++k) {
      ++counts_[static_cast<int>(entries_.front().end)];
      entries_.pop_front();
      ++base_;
    }
    changed_.notify_all();
  }
}

void NameLedger::Close() {
  Drain();
  std::lock_guard<std::timed_mutex> draining(drainMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return;
  std::string failedRows, reportRows;
  for (Entry& entry : entries_) {
    if (entry.state != State::Settled) {
      // In flight when the run was given up on: its answer, if one comes, is not waited for.
      entry.end = NameEnd::NotAsked;
      entry.result = {};
    } else if (entry.lineDue) {
      Written(entry, outputs_.writeLine(HitLine(entry)));
      entry.lineDue = false;
    }
    Rows(entry, failedRows, reportRows);
    ++counts_[static_cast<int>(entry.end)];
  }
  base_ += entries_.size();
  entries_.clear();
  unsettled_ = 0;
  closed_ = true;
  changed_.notify_all();
  lock.unlock();
  Append(outputs_.failedList, failedRows);
  Append(outputs_.report, reportRows);
  std::lock_guard<std::mutex> rest(restMutex_);
  FlushRest(true);
}

void NameLedger::WriteListsNow() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) {
    // Close is under way: it completes the lists, unless it is stuck on the output.
    lock.unlock();
    if (drainMutex_.try_lock_for(kCloseWait)) drainMutex_.unlock();
    return;
  }
  closed_ = true;
  changed_.notify_all();
  std::string failedRows, reportRows;
  for (Entry& entry : entries_) {
    // A hit still on its way out may or may not have reached the output: listed, so that it is
    // asked again rather than lost.
    if (entry.state != State::Settled || entry.lineDue) {
      entry.end = entry.state == State::Settled ? NameEnd::NotWritten : NameEnd::NotAsked;
      if (entry.end == NameEnd::NotAsked) entry.result = {};
    }
    Rows(entry, failedRows, reportRows);
  }
  lock.unlock();
  Append(outputs_.failedList, failedRows);
  Append(outputs_.report, reportRows);
  std::lock_guard<std::mutex> rest(restMutex_);
  FlushRest(true);
}

std::size_t NameLedger::Count(NameEnd end) const {
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = counts_[static_cast<int>(end)];
  }
  if (end == NameEnd::NotAsked) {
    std::lock_guard<std::mutex> rest(restMutex_);
    count += restCount_;
  }
  return count;
}

std::size_t NameLedger::Read() const {
  std::size_t read = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read = base_ + entries_.size();
  }
  std::lock_guard<std::mutex> rest(restMutex_);
  return read + restCount_;
}

LedgerProgress NameLedger::Progress() {
  LedgerProgress progress{.hits = hits_.load(), .failed = failed_.load()};
  std::lock_guard<std::mutex> lock(mutex_);
  progress.total = totalLines_;
  // Every line read is done but for the names still waiting or in flight: a name held up by a
  // rest does not hold back the count of the names answered after it.
  progress.done = linesRead_ - std::min(unsettled_, linesRead_);
  return progress;
}

}  // namespace dh
