#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/captions.h"
#include "pipeline/job_news.h"
#include "pipeline/jobs.h"
#include "pipeline/rdap_source.h"
#include "shell/progress_bar.h"
#include "util/charset.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

constexpr int kMostRunning = 16;
constexpr Colour kGreen = 65280;

// Only workers take it, so the interface thread never waits for a hit unit, while the append,
// the raise and the caption of one hit never interleave with another's, nor with a failure's
// caption.
std::mutex& HitUnitLock() {
  static std::mutex lock;
  return lock;
}

// The suffix is all after the first dot, so abc.com.cn is asked as abc and com.cn, not as
// another name.
std::string AvailabilityUrl(const Settings& settings, const std::string& name) {
  const std::size_t dot = name.find('.');
  return "https://" + settings.AvailabilityCheckHost +
         "/shop/domain-search.php?domain_names%5B%5D=" + TextBefore(name, ".") +
         "&tlds%5B%5D=" + (dot == std::string::npos ? std::string() : name.substr(dot + 1)) +
         "&action=multiple-check-availability&idn_language=";
}

// Whether the reply holds the word "available" where no letter runs into it from the front:
// "unavailable" is the opposite answer. The reply is UTF-8 and unconverted, so a code-page-936
// character walk could swallow the word's first letter behind a multi-byte character: the bytes
// are searched as they are.
bool SaysAvailable(std::string_view reply) {
  constexpr std::string_view kWord = "available";
  for (std::size_t at = reply.find(kWord); at != std::string_view::npos;
       at = reply.find(kWord, at + 1)) {
    const char before = at == 0 ? ' ' : reply[at - 1];
    if (!((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z'))) return true;
  }
  return false;
}

// 分组框2 for the count as it stands and the failures of the latest run: late workers of an
// earlier run raise the count they find, but their failures are their own run's.
void WriteCountCaption(JobContext& context, int count) {
  const JobRunPtr latest = context.availabilityRun.load();
  const RunFailures* failures = latest ? &latest->failures : nullptr;
  WriteCaption(
      context.toolkit, Control::Group2,
      captions::CountCaption(captions::kUnregistered, count, failures ? failures->Total() : 0),
      failures);
}

struct AvailabilityRun {
  JobRunPtr run;
  NameSourcePtr names;
};

// What a check does at the start: empties 编辑框3, writes its caption afresh and takes its names:
// `names` when given, else 编辑框1 as it is then (the click), so a job that a later click starts
// never changes what this run reads. Nothing without a host.
std::optional<AvailabilityRun> BeginAvailabilityRun(JobContext& context, NameSourcePtr names) {
  Toolkit& toolkit = context.toolkit;
  SharedState& state = context.state;

  const bool byRdap = AvailabilityByRdap(context.settings);
  // Without a host there is nobody to ask: the lists and counts stay as they are.
  if (!byRdap && context.settings.AvailabilityCheckHost.empty()) {
    ShowNews(toolkit, captions::kNoAvailabilityHost);
    toolkit.SetDisabled(Control::Button2, false);
    return std::nullopt;
  }

  toolkit.WriteText(Control::Edit3, "");
  state.UnregisteredCount.store(0);
  state.RunningCheckers.store(0);
  toolkit.SetDisabled(Control::Button2, true);
  JobRunPtr run = BeginRun(context, JobKind::Availability);
  if (byRdap) {
    run->rdap = std::make_shared<RdapSource>(context.settings, run->stop, RdapBootstrapOf(context),
                                             context.onRetry, context.onRoute);
  }
  // An earlier run's failures are not this one's.
  WriteCountCaption(context, 0);

  if (!names) {
    auto list =
        std::make_shared<const NameList>(SplitText(toolkit.ReadText(Control::Edit1), "\r\n"));
    state.AvailabilityNames.store(list);
    names = std::make_shared<FixedNames>(std::move(list));
  }
  return AvailabilityRun{std::move(run), std::move(names)};
}

// How one name's question ended, whichever source answered it.
struct Asked {
  NameResult result;
  WebFailure failure;  // Failed: why
  std::string url;
};

// The reseller's endpoint: any reply that says "available" is a hit.
Asked AskReseller(JobContext& context, const JobRunPtr& run, const std::string& name) {
  Asked asked{.url = AvailabilityUrl(context.settings, name)};
  const PoliteReply reply = run->requests.Send(name, asked.url, {});
  asked.result = {.outcome = NameOutcome::Answered, .route = reply.route};
  asked.failure = reply.failure;
  if (reply.failure.kind == WebFailureKind::Aborted) {
    // Stopped before an answer came: the name was not asked, which is no failure of the site.
    asked.result.outcome = NameOutcome::NotAsked;
  } else if (reply.failure.kind != WebFailureKind::None) {
    // An error page is no answer, whatever it says: a 503 "Service Temporarily Unavailable"
    // holds the word.
    asked.result.outcome = NameOutcome::Failed;
  } else {
    asked.result.hit = SaysAvailable(TextUpToZero(reply.body));
  }
  return asked;
}

Asked AskRdap(RdapSource& rdap, const std::string& name) {
  const RdapAnswer answer = rdap.Ask(AnsiToUtf8(name));
  Asked asked{.failure = answer.failure, .url = answer.url};
  asked.result = {.outcome = NameOutcome::Answered, .route = answer.route};
  switch (answer.kind) {
    case RdapAnswer::Kind::Free:
      asked.result.hit = true;
      break;
    case RdapAnswer::Kind::Taken:
      asked.result.registrar = Utf8ToAnsi(answer.registrar);
      asked.result.expires = Utf8ToAnsi(answer.expires);
      break;
    case RdapAnswer::Kind::Failed:
      asked.result.outcome = NameOutcome::Failed;
      break;
    case RdapAnswer::Kind::NotAsked:
      asked.result.outcome = NameOutcome::NotAsked;
      break;
  }
  return asked;
}

// One name asked; a hit goes to 编辑框3. `names`, when given, hears how it ended.
void CheckName(JobContext& context, const JobRunPtr& run, NameSource* names, std::size_t index,
               const std::string& name) {
  Asked asked = run->rdap ? AskRdap(*run->rdap, name) : AskReseller(context, run, name);
  NameResult& result = asked.result;
  if (result.outcome == NameOutcome::Failed) {
    result.reason = RunFailures::Describe(asked.failure, asked.url);
    result.status = asked.failure.status;
    std::lock_guard<std::mutex> unit(HitUnitLock());
    run->failures.Record(name, asked.failure, asked.url);
    if (context.availabilityRun.load() == run) {
      WriteCountCaption(context, context.state.UnregisteredCount.load());
    }
  } else if (result.hit) {
    std::lock_guard<std::mutex> unit(HitUnitLock());
    context.toolkit.RunAsOneStep([&](Toolkit& window) {
      AppendJobLine(window, context, *run, Control::Edit3, name + "\r\n");
    });
    WriteCountCaption(context, context.state.UnregisteredCount.fetch_add(1) + 1);
  }
  if (names) names->Settle(index, result);

  context.state.RunningCheckers.fetch_sub(1);
  context.state.RunningCheckers.notify_all();
}

// Starts one worker per name, at most AvailabilityWorkers at once, and returns once the last has
// been started, or at once when the run stops.
void StartAvailabilityWorkers(JobContext& context, const AvailabilityRun& started) {
  Toolkit& toolkit = context.toolkit;
  SharedState& state = context.state;
  const JobRunPtr& run = started.run;
  const NameSourcePtr& names = started.names;
  const int mostRunning = std::clamp(context.settings.AvailabilityWorkers, 1, kMostRunning);

  std::string name;
  std::size_t index = 0;
  while (names->Next(run->stop, name, index)) {
    const auto place = static_cast<int>(index + 1);
    DrawProgressBar(toolkit, Control::Panel1, std::max(place, static_cast<int>(names->Known())),
                    place, kGreen);
    // Counted before the start so a quick worker's lowering never precedes its raise; a worker
    // that could not be started is taken back out, or the starter would wait for it for ever.
    state.RunningCheckers.fetch_add(1);
    if (!toolkit.StartWorker([&context, run, names, index, name] {
          CheckName(context, run, names.get(), index, name);
        })) {
      state.RunningCheckers.fetch_sub(1);
      names->Settle(index, {});
    }
    // Each ending worker notifies, so the next start follows at once. This thread is the run's
    // own, so the wait holds up nothing else; after a stop the workers end within its grace.
    for (std::int32_t running = state.RunningCheckers.load(); running >= mostRunning;
         running = state.RunningCheckers.load()) {
      state.RunningCheckers.wait(running);
    }
  }

  toolkit.SetDisabled(Control::Button2, false);
}

}  // namespace

void StartAvailabilityCheck(JobContext& context) {
  // Disabled here, before the run's thread exists, so a second click can never start a second
  // run; the run enables it again once its last worker has been started.
  context.toolkit.SetDisabled(Control::Button2, true);
  const std::optional<AvailabilityRun> started = BeginAvailabilityRun(context, nullptr);
  if (!started) return;
  if (!context.toolkit.StartWorker(
          [&context, started = *started] { StartAvailabilityWorkers(context, started); })) {
    context.toolkit.SetDisabled(Control::Button2, false);
  }
}

void CheckAvailability(JobContext& context) {
  CheckAvailability(context, nullptr);
}

void CheckAvailability(JobContext& context, const NameSourcePtr& names) {
  if (const std::optional<AvailabilityRun> started = BeginAvailabilityRun(context, names)) {
    StartAvailabilityWorkers(context, *started);
  }
}

void AvailabilityWorker(JobContext& context, JobRunPtr run, NameListPtr names, int index) {
  const std::string name =
      names && index >= 1 && index <= static_cast<int>(names->size()) ? (*names)[index - 1] : "";
  CheckName(context, run, nullptr, static_cast<std::size_t>(index), name);
}

}  // namespace dh
