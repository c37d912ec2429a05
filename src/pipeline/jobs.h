#pragma once
// The three jobs. They touch the window only through the toolkit, so they run the same in the
// window and headless on the command line.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/name_source.h"
#include "pipeline/polite_request.h"
#include "pipeline/run_failures.h"
#include "shell/run_stop.h"
#include "shell/settings.h"
#include "shell/shared_state.h"
#include "shell/toolkit.h"

namespace dh {

enum class JobKind { Collect, Availability, Filing };

struct JobRun;
// Told of each name whose request failed or was refused, by its last outcome (program text).
using FailedNameObserver =
    std::function<void(const JobRun& run, const std::string& name, const WebFailure& failure)>;

// What the workers of one run of a job share: its stop, its failures and its requests' gate.
struct JobRun {
  JobRun(JobKind kind, const Settings& settings, const FailedNameObserver& onFailedName,
         RetryObserver onRetry, RouteObserver onRoute = nullptr);
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  const JobKind kind;
  const std::chrono::system_clock::time_point started;
  RunStop stop;
  RunFailures failures;
  PoliteRequests requests;
  // Why a collector run ended before its count (e.g. "the listing repeated a name"); written by
  // the run's thread before it ends, empty otherwise.
  std::string endedShort;
};
using JobRunPtr = std::shared_ptr<JobRun>;

// Told of each line a job adds to 编辑框1, 编辑框3 or 编辑框4 (program text, "\r\n" included), on
// the window, in the step that appends it and before the append.
using JobLineObserver =
    std::function<void(const JobRun& run, Control box, const std::string& line)>;

// What a job needs; owned by the window or the command line and outliving every worker.
struct JobContext {
  Toolkit& toolkit;
  SharedState& state;
  Settings settings;
  FailedNameObserver onFailedName = nullptr;
  RetryObserver onRetry = nullptr;
  RouteObserver onRoute = nullptr;  // besides 画板1, which says when every route rests
  JobLineObserver onJobLine = nullptr;
  // The latest run of each job, published when it starts.
  std::atomic<JobRunPtr> collectorRun{};
  std::atomic<JobRunPtr> availabilityRun{};
  std::atomic<JobRunPtr> filingRun{};
  // Every run started and not yet over, late workers' runs included, for StopJobs.
  std::mutex runsMutex;
  std::vector<std::weak_ptr<JobRun>> runs;
  // The program's stop (a signal, the command line's end), set before StopJobs is called; a run
  // begun after it starts stopped. Null: only StopJobs stops runs (Esc in the window).
  RunStop* programStop = nullptr;
};

// A new run of `kind`, published as the latest of its job and known to StopJobs; already stopped
// when the program's stop is set, so no run that begins while the program ends misses it.
JobRunPtr BeginRun(JobContext& context, JobKind kind);

// Stops every run of `context`: no new request starts, every wait ends, requests in flight get
// the settings' grace and are then aborted. Any thread.
void StopJobs(JobContext& context);

// Appends `line` to `box` in the step `window` is carrying out, telling onJobLine first.
void AppendJobLine(Toolkit& window, JobContext& context, const JobRun& run, Control box,
                   const std::string& line);

// The buttons' handlers, on the interface thread. Each starts its job on a thread of its own and
// returns at once; the checks disable their button first, so a second click starts nothing.
void StartCollector(JobContext& context);          // 按钮1
void StartAvailabilityCheck(JobContext& context);  // 按钮2
void StartFilingCheck(JobContext& context);        // 按钮3

// The address each button's job asks, host included, as its tooltip; a job without its host
// says how to set it (`settingsFile` may be empty).
void ShowJobAddresses(Toolkit& toolkit, const Settings& settings, const std::string& settingsFile);

// 按钮1's job: fills 编辑框1 from the expired-domain listing.
void CollectExpiredDomains(JobContext& context);

// 按钮2's job: one worker per name of 编辑框1, at most AvailabilityWorkers at once; returns once
// the last has been started. In the window it runs on a thread of its own: its waits would hold
// the interface thread. Without its host it only says so on 画板1.
void CheckAvailability(JobContext& context);
// The same over `names` as they come (the command line's input), leaving the boxes' texts alone.
void CheckAvailability(JobContext& context, const NameSourcePtr& names);
// One name of `names` (1-based `index`) checked; a hit goes to 编辑框3.
void AvailabilityWorker(JobContext& context, JobRunPtr run, NameListPtr names, int index);

// 按钮3's job: looks every name of 编辑框3 up, one at a time; in the window on a thread of its
// own. Without its host it only says so on 画板1.
void CheckFiling(JobContext& context);
// The same over `names` as they come. Up to one look-up per proxy is in flight (one without a
// proxy); 编辑框4 still gets the lines in the order of the names.
void CheckFiling(JobContext& context, const NameSourcePtr& names);

// Waits `pause` or until `stop`, whichever comes first; on the interface thread the window keeps
// handling events meanwhile. False when stopped.
bool PauseUnlessStopped(Toolkit& toolkit, RunStop& stop, std::chrono::milliseconds pause);

}  // namespace dh
