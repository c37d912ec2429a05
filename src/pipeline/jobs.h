#pragma once
// The three jobs. They touch the window only through the toolkit, so they run the same in the
// window, on the command line and in tests.

#include <atomic>
#include <memory>
#include <string>

#include "pipeline/polite_request.h"
#include "pipeline/run_failures.h"
#include "shell/settings.h"
#include "shell/shared_state.h"
#include "shell/toolkit.h"

namespace dh {

// What the workers of one run of a job share: its failures and its requests' gate.
struct JobRun {
  JobRun(const Settings& settings, RunFailures::Observer onFailedName, RetryObserver onRetry)
      : failures(std::move(onFailedName)), requests(settings, std::move(onRetry)) {}
  RunFailures failures;
  PoliteRequests requests;
};
using JobRunPtr = std::shared_ptr<JobRun>;

// What a job needs; owned by the window or the command line and outliving every worker.
struct JobContext {
  Toolkit& toolkit;
  SharedState& state;
  Settings settings;
  // Told of each name whose request failed or was refused, by its last outcome (program text).
  RunFailures::Observer onFailedName = nullptr;
  RetryObserver onRetry = nullptr;
  // The latest run of each job, published when it starts.
  std::atomic<JobRunPtr> collectorRun{};
  std::atomic<JobRunPtr> availabilityRun{};
  std::atomic<JobRunPtr> filingRun{};
};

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
// One name of `names` (1-based `index`) checked; a hit goes to 编辑框3.
void AvailabilityWorker(JobContext& context, JobRunPtr run, NameListPtr names, int index);

// 按钮3's job: looks every name of 编辑框3 up, one at a time; in the window on a thread of its
// own. Without its host it only says so on 画板1.
void CheckFiling(JobContext& context);

}  // namespace dh
