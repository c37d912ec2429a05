#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/job_news.h"
#include "pipeline/jobs.h"

namespace dh {
namespace {

// Filing sites ban a burst: their look-ups go one at a time per route, the delay apart.
JobPace PaceOf(JobKind kind, const Settings& settings) {
  if (kind == JobKind::Filing) {
    return {.leastGap = std::chrono::milliseconds(std::max(0, settings.FilingDelayMs)),
            .oneAtATime = true,
            .timeout = settings.Timings.filingTimeout};
  }
  return {.perSecond = kind == JobKind::Availability ? settings.AvailabilityRate : 0,
          .timeout = settings.Timings.requestTimeout};
}

}  // namespace

JobRun::JobRun(JobKind kind, const Settings& settings, const FailedNameObserver& onFailedName,
               RetryObserver onRetry, RouteObserver onRoute)
    : kind(kind),
      started(std::chrono::system_clock::now()),
      stop(settings.Timings.stopGrace),
      failures(onFailedName
                   ? RunFailures::Observer(
                         [this, onFailedName](const std::string& name, const WebFailure& failure) {
                           onFailedName(*this, name, failure);
                         })
                   : nullptr,
               [this](const std::string& name) { return requests.RouteOf(name); }),
      requests(settings, stop, std::move(onRetry), PaceOf(kind, settings), std::move(onRoute)) {}

JobRunPtr BeginRun(JobContext& context, JobKind kind) {
  // The window has no standard error: 画板1 says that the job waits for a route.
  RouteObserver onRoute = [&context](const RouteNotice& notice) {
    if (notice.kind == RouteNotice::Kind::AllResting) {
      ShowNews(context.toolkit, AllRoutesRestingNews(notice));
    }
    if (context.onRoute) context.onRoute(notice);
  };
  auto run = std::make_shared<JobRun>(kind, context.settings, context.onFailedName, context.onRetry,
                                      std::move(onRoute));
  {
    std::lock_guard<std::mutex> lock(context.runsMutex);
    std::erase_if(context.runs, [](const std::weak_ptr<JobRun>& each) { return each.expired(); });
    context.runs.push_back(run);
  }
  // After registering: a stop either sees this run in the list or is seen here.
  if (context.programStop && context.programStop->Stopped()) run->stop.Stop();
  switch (kind) {
    case JobKind::Collect:
      context.collectorRun.store(run);
      break;
    case JobKind::Availability:
      context.availabilityRun.store(run);
      break;
    case JobKind::Filing:
      context.filingRun.store(run);
      break;
  }
  return run;
}

void StopJobs(JobContext& context) {
  std::lock_guard<std::mutex> lock(context.runsMutex);
  for (const std::weak_ptr<JobRun>& each : context.runs) {
    if (const JobRunPtr run = each.lock()) run->stop.Stop();
  }
}

void AppendJobLine(Toolkit& window, JobContext& context, const JobRun& run, Control box,
                   const std::string& line) {
  if (context.onJobLine) context.onJobLine(run, box, line);
  // Text typed without a final line break would otherwise run into the job's line.
  window.AppendText(box, window.EndsLine(box) ? line : "\r\n" + line);
}

bool PauseUnlessStopped(Toolkit& toolkit, RunStop& stop, std::chrono::milliseconds pause) {
  if (!toolkit.IsInterfaceThread()) return stop.WaitFor(pause);
  // The window's events are handled in short slices, so a stop is seen soon.
  constexpr std::chrono::milliseconds kSlice{20};
  const auto until = std::chrono::steady_clock::now() + pause;
  for (auto now = std::chrono::steady_clock::now(); now < until && !stop.Stopped();
       now = std::chrono::steady_clock::now()) {
    toolkit.ProcessEventsFor(
        std::min(kSlice, std::chrono::ceil<std::chrono::milliseconds>(until - now)));
  }
  return !stop.Stopped();
}

}  // namespace dh
