#pragma once
// The one place where each name a check or filing run reads gets its end (see NameEnd). The
// summary's counts, the --failed list and the --report rows are all read from here, so they
// cannot disagree, and they add up to the names read.
//
// Memory stays bounded at any input size: the reader waits while enough names wait to be asked,
// and names leave as soon as every name before them has settled, their rows appended to the lists
// in input order. Names read after a stop go straight to the lists as not asked, after the rest.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/checked_output.h"
#include "cli/name_report.h"
#include "pipeline/name_source.h"

namespace dh {

// Where the ledger writes what it settles.
struct LedgerOutputs {
  bool filing = false;        // lines "name|title"; the report's title columns
  bool routes = false;        // the report's route column
  bool linesInOrder = false;  // hits written in input order rather than as they come
  // Writes one line to the output: "" or why it could not ("standard output: No space left").
  std::function<std::string(std::string_view line)> writeLine;
  PartFile* failedList = nullptr;  // may be null
  PartFile* report = nullptr;      // may be null; its header already written
  // A list could not be written: "FILE: reason".
  std::function<void(const std::string& message)> onListError;
};

// What the progress line shows, in lines of input.
struct LedgerProgress {
  std::size_t done = 0;              // lines before the first name not yet settled
  std::optional<std::size_t> total;  // the input's lines, once known
  long long hits = 0;                // lines written
  long long failed = 0;
};

class NameLedger final : public NameSource {
 public:
  // At most `readAhead` names wait to be asked; at most `window` names are held from the first
  // one not settled on.
  explicit NameLedger(LedgerOutputs outputs, std::size_t readAhead = 512,
                      std::size_t window = 32768);
  ~NameLedger() override;
  NameLedger(const NameLedger&) = delete;
  NameLedger& operator=(const NameLedger&) = delete;

  // The reader's side, one thread. Takes `name` (program text), read on input line `line`;
  // waits while enough names wait to be asked. False once the run has stopped: the name is left
  // to the caller, for ListNotAsked.
  bool Add(std::string&& name, std::size_t line);
  // Names read after the stop: not asked, listed after every name taken by Add.
  void ListNotAsked(const std::vector<std::string>& names);
  void SetTotalLines(std::size_t lines);
  // The input ended after `lines` lines (or was cut there).
  void EndOfInput(std::size_t lines);

  // The run's side. No names are given out after Stop; Add then refuses.
  void Stop();
  bool Stopped() const;
  bool Next(const RunStop& stop, std::string& name, std::size_t& index) override;
  std::size_t Known() override;
  void Settle(std::size_t index, const NameResult& result) override;

  // After the job and the reader (or once the job is given up on): each name still held ends
  // (not asked, unless it settled) and the lists get their last rows. Later Settle calls are
  // ignored. Idempotent.
  void Close();
  // Any thread, while the run may still go on: the lists get every name they lack so far, names
  // in flight as not asked, so a process ended right after loses none. Nothing is written after.
  void WriteListsNow();

  // After Close, the counts add up to Read().
  std::size_t Count(NameEnd end) const;
  std::size_t Read() const;
  LedgerProgress Progress();

 private:
  enum class State : std::uint8_t { Waiting, Asked, Writing, Settled };
  struct Entry {
    std::string name;
    std::size_t line = 0;
    State state = State::Waiting;
    NameEnd end = NameEnd::NotAsked;
    bool lineDue = false;  // a hit whose line waits for its turn
    NameResult result;
  };

  std::string HitLine(const Entry& entry) const;
  void Written(Entry& entry, const std::string& error);
  void Rows(const Entry& entry, std::string& failedRows, std::string& reportRows) const;
  void Append(PartFile* list, std::string_view rows);
  void Drain();
  void FlushRest(bool inPlace);
  bool WindowGone() const;

  const LedgerOutputs outputs_;
  const std::size_t readAhead_;
  const std::size_t window_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;
  std::size_t base_ = 0;  // index of entries_.front()
  std::size_t next_ = 0;  // index of the next name to give out
  std::size_t unsettled_ = 0;
  std::size_t linesRead_ = 0;
  std::optional<std::size_t> totalLines_;
  bool inputEnded_ = false;
  bool stopped_ = false;
  bool closed_ = false;
  std::size_t counts_[kNameEnds] = {};

  // One thread at a time moves settled names from the front to the lists.
  std::timed_mutex drainMutex_;

  // Names read after the stop, waiting in unnamed files for the window's rows to go first.
  mutable std::mutex restMutex_;
  std::size_t restCount_ = 0;
  std::string restFailed_, restReport_;
  const std::string notAskedRow_;  // a not-asked row, after its name
  std::unique_ptr<ScratchFile> restFailedFile_, restReportFile_;

  std::atomic<long long> hits_{0};
  std::atomic<long long> failed_{0};
};

}  // namespace dh
