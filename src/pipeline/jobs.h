#pragma once
// The three jobs. They touch the window only through the toolkit, so they run the same in the
// window, on the command line and in tests.

#include <string>

#include "shell/settings.h"
#include "shell/shared_state.h"
#include "shell/toolkit.h"

namespace dh {

// What a job needs; owned by the window or the command line and outliving every worker.
struct JobContext {
  Toolkit& toolkit;
  SharedState& state;
  Settings settings;
};

// The buttons' handlers, on the interface thread. Each starts its job on a thread of its own and
// returns at once; the checks disable their button first, so a second click starts nothing.
void StartCollector(JobContext& context);          // 按钮1
void StartAvailabilityCheck(JobContext& context);  // 按钮2
void StartFilingCheck(JobContext& context);        // 按钮3

// 按钮1's job: fills 编辑框1 from the expired-domain listing.
void CollectExpiredDomains(JobContext& context);

// 按钮2's job: one worker per name of 编辑框1, at most 16 at once; returns once the last has been
// started. In the window it runs on a thread of its own: its waits would hold the interface thread.
void CheckAvailability(JobContext& context);
// One name of `names` (1-based `index`) checked; a hit goes to 编辑框3.
void AvailabilityWorker(JobContext& context, NameListPtr names, int index);

// 按钮3's job: looks every name of 编辑框3 up, one at a time; in the window on a thread of its own.
void CheckFiling(JobContext& context);
// The title of the first search result for `name`, or empty text.
std::string LookupFiling(const Settings& settings, std::string name);

}  // namespace dh
