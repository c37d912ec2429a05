#pragma once
// One command-line run of collect, check or filing on the in-memory toolkit, as a few steps:
// open its input and outputs, read the names, ask them, settle what is left, commit the lists
// and say how it went. It owns everything the run writes; each name's end is its ledger's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli/checked_output.h"
#include "cli/run_command.h"
#include "config/command_line.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "shell/run_stop.h"
#include "shell/shared_state.h"

namespace dh {

class NameLedger;
class NameStream;
class ProgressLine;
class StopSignals;

class CommandRun {
 public:
  explicit CommandRun(const CommandLine& line);
  ~CommandRun();
  CommandRun(const CommandRun&) = delete;
  CommandRun& operator=(const CommandRun&) = delete;

  // Opens the input and the lists (FILE itself stays as it is until Commit: it may be this
  // run's input): 0, or the exit status of a run that cannot start, its reason told.
  int OpenOutputs();
  // Starts reading names as the run needs them.
  void Read();
  // Asks them: returns when the job has ended, or when a stop's grace is over.
  void Ask();
  // Every name read gets its end; after a stop, the rest of the input is listed as not asked.
  void Settle();
  // Puts the lists in place, says how the run went and waits for the job's last requests
  // (aborted by then): the exit status, or the signal main ends the process by once it has
  // cleaned up (a reader gone: SIGPIPE).
  CommandEnd Commit();

  // Any thread, for a forced end: the lists as complete as they can be, now, in place.
  void WriteListsNow();

 private:
  // Why a run that ended early ended, as its summary says it.
  enum class Cut { None, Signal, OutputClosed, WriteFailed, InputFailed };

  void Stop(Cut why, const std::string& error);
  Cut Ended();
  std::string WriteResult(std::string_view text);
  void SetObservers();
  void Say(std::string_view text);
  void MakeProgress();
  void StartProgress();
  JobRunPtr LatestRun();
  long long Failed();
  std::string Summary(Cut ended);
  std::string CommitList(PartFile* list, int& status);

  const CommandLine& line_;
  const char* const commandName_;
  const bool readsNames_;
  const bool standardInput_;
  int inputDescriptor_ = -1;
  std::unique_ptr<PartFile> failedList_;
  std::unique_ptr<PartFile> report_;
  CheckedWriter out_;

  MemoryToolkit toolkit_;
  SharedState state_;
  JobContext context_;
  RunStop programStop_;
  std::shared_ptr<NameLedger> ledger_;
  std::unique_ptr<NameStream> input_;
  std::unique_ptr<ProgressLine> progress_;
  std::unique_ptr<StopSignals> signals_;
  bool resultsOnTerminal_ = false;

  // The job's thread: Ask waits for it at most until a stop's grace is over, Commit to its end.
  std::thread job_;
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;

  std::mutex cutMutex_;
  Cut cut_ = Cut::None;
  std::string cutError_;
  RunStop::Clock::time_point stoppedAt_{};

  // collect's lines: those written, and those that could not be.
  std::atomic<long long> collected_{0};
  std::atomic<long long> notWritten_{0};
  // Result lines written, counted before the progress line is drawn again after one.
  std::atomic<long long> resultsWritten_{0};
};

}  // namespace dh
