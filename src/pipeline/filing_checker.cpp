#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pipeline/captions.h"
#include "pipeline/job_news.h"
#include "pipeline/jobs.h"
#include "shell/progress_bar.h"
#include "util/charset.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

constexpr Colour kRed = 255;

std::string FilingUrl(const Settings& settings, const std::string& name) {
  return "https://" + settings.FilingSearchHost + "/search/" + name;
}

// The title of the first result on a search page, or empty text.
std::string TitleOf(const Bytes& reply) {
  const std::string page = Utf8ToAnsi(TextUpToZero(reply));
  const std::string first =
      TextBetween(page, "ranking-wzBaxhs link-click", "common.stopPropagation(event)");
  return TextBetween(first, "title=\"", "\">");
}

PoliteReply Search(PoliteRequests& requests, const Settings& settings, const std::string& name) {
  return requests.Send(name, FilingUrl(settings, name), {.method = 0, .timeoutSeconds = 5});
}

struct FilingRun {
  JobRunPtr run;
  NameSourcePtr names;
};

// What a check does at the start: writes its caption afresh and takes its names: `names` when
// given, else 编辑框3 as it is then (the click), so an availability run that a later click starts,
// and that empties the box, never changes what this run looks up. Nothing without a host.
std::optional<FilingRun> BeginFilingRun(JobContext& context, NameSourcePtr names) {
  Toolkit& toolkit = context.toolkit;
  // Without a host there is nobody to ask: the lists stay as they are.
  if (context.settings.FilingSearchHost.empty()) {
    ShowNews(toolkit, captions::kNoFilingHost);
    toolkit.SetDisabled(Control::Button3, false);
    return std::nullopt;
  }
  toolkit.SetDisabled(Control::Button3, true);
  if (!names) {
    auto list =
        std::make_shared<const NameList>(SplitText(toolkit.ReadText(Control::Edit3), "\r\n"));
    context.state.FilingNames.store(list);
    names = std::make_shared<FixedNames>(std::move(list));
  }
  JobRunPtr run = BeginRun(context, JobKind::Filing);
  // An earlier run's failures are not this one's.
  WriteCaption(toolkit, Control::Group3, captions::CountCaption(captions::kFiled, 0), nullptr);
  return FilingRun{std::move(run), std::move(names)};
}

// The look-ups of one run, which may end out of order, shown in the order of their names.
class FilingResults {
 public:
  FilingResults(JobContext& context, JobRunPtr run) : context_(context), run_(std::move(run)) {}

  // The look-up of the name at `index` ended; `line` is its line for 编辑框4, empty for none.
  void Done(std::size_t index, std::string line, bool failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_[index] = {std::move(line), failed};
    // Shown as soon as every earlier name has been, so the lines keep the names' order.
    for (auto next = ended_.find(shown_); next != ended_.end(); next = ended_.find(shown_)) {
      const auto [text, wasFailed] = next->second;
      ended_.erase(next);
      ++shown_;
      if (!text.empty()) {
        context_.toolkit.RunAsOneStep(
            [&](Toolkit& window) { AppendJobLine(window, context_, *run_, Control::Edit4, text); });
        ++filed_;
      }
      if (!text.empty() || wasFailed) {
        WriteCaption(context_.toolkit, Control::Group3,
                     captions::CountCaption(captions::kFiled, filed_, run_->failures.Total()),
                     &run_->failures);
      }
    }
  }

 private:
  JobContext& context_;
  const JobRunPtr run_;
  std::mutex mutex_;
  std::map<std::size_t, std::pair<std::string, bool>> ended_;
  std::size_t shown_ = 0;
  int filed_ = 0;
};

void LookUp(JobContext& context, const FilingRun& started, FilingResults& results,
            std::size_t index, const std::string& name) {
  const JobRunPtr& run = started.run;
  const PoliteReply reply = Search(run->requests, context.settings, name);
  std::string line;
  NameResult result{.outcome = NameOutcome::Answered, .route = reply.route};
  if (reply.failure.kind == WebFailureKind::Aborted) {
    // Stopped before an answer came: not asked, which is no failure of the site.
    result.outcome = NameOutcome::NotAsked;
  } else if (reply.failure.kind != WebFailureKind::None) {
    // An error page is no filing record, whatever it holds.
    const std::string url = FilingUrl(context.settings, name);
    result = {.outcome = NameOutcome::Failed,
              .reason = RunFailures::Describe(reply.failure, url),
              .status = reply.failure.status,
              .route = reply.route};
    run->failures.Record(name, reply.failure, url);
  } else if (std::string title = TitleOf(reply.body); !title.empty()) {
    line = name + "|" + title + "\r\n";
    result.hit = true;
    result.title = std::move(title);
  }
  started.names->Settle(index, result);
  results.Done(index, std::move(line), result.outcome == NameOutcome::Failed);
}

void LookUpEveryName(JobContext& context, const FilingRun& started) {
  Toolkit& toolkit = context.toolkit;
  const JobRunPtr& run = started.run;
  NameSource& names = *started.names;
  // One look-up in flight per route; with one route (or none) they go one after another on this
  // thread, as they always have.
  const std::size_t routes = std::max<std::size_t>(1, context.settings.Proxies.size());
  FilingResults results(context, run);
  std::mutex flightMutex;
  std::condition_variable landed;
  std::size_t inFlight = 0;

  std::string name;
  std::size_t index = 0;
  // Search sites turn away clients that ask quickly: the routes keep the delay between two
  // look-ups of each, so a name that comes after the delay has passed is looked up at once.
  while (names.Next(run->stop, name, index)) {
    const auto place = static_cast<int>(index + 1);
    DrawProgressBar(toolkit, Control::Panel1, std::max(place, static_cast<int>(names.Known())),
                    place, kRed);
    if (routes == 1) {
      LookUp(context, started, results, index, name);
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(flightMutex);
      landed.wait(lock, [&] { return inFlight < routes; });
      ++inFlight;
    }
    auto lookUp = [&, index, name] {
      LookUp(context, started, results, index, name);
      std::lock_guard<std::mutex> lock(flightMutex);
      --inFlight;
      landed.notify_all();
    };
    if (!toolkit.StartWorker(lookUp)) {
      std::lock_guard<std::mutex> lock(flightMutex);
      --inFlight;
      names.Settle(index, {});
      results.Done(index, "", false);
    }
  }
  // The look-ups still in flight use this frame's state.
  std::unique_lock<std::mutex> lock(flightMutex);
  landed.wait(lock, [&] { return inFlight == 0; });
  lock.unlock();

  toolkit.SetDisabled(Control::Button3, false);
}

}  // namespace

void StartFilingCheck(JobContext& context) {
  // Disabled here, before the run's thread exists, so a second click can never start a second
  // run.
  context.toolkit.SetDisabled(Control::Button3, true);
  const std::optional<FilingRun> started = BeginFilingRun(context, nullptr);
  if (!started) return;
  if (!context.toolkit.StartWorker(
          [&context, started = *started] { LookUpEveryName(context, started); })) {
    context.toolkit.SetDisabled(Control::Button3, false);
  }
}

void CheckFiling(JobContext& context) {
  CheckFiling(context, nullptr);
}

void CheckFiling(JobContext& context, const NameSourcePtr& names) {
  if (const std::optional<FilingRun> started = BeginFilingRun(context, names)) {
    LookUpEveryName(context, *started);
  }
}

}  // namespace dh
