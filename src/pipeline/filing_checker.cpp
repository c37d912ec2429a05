#include <memory>
#include <optional>
#include <string>

#include "pipeline/captions.h"
#include "pipeline/job_news.h"
#include "pipeline/jobs.h"
#include "shell/progress_bar.h"
#include "shell/pumped_delay.h"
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
  NameListPtr names;
};

// What a check does at the click: takes 编辑框3 as it is then, so an availability run that a
// later click starts, and that empties the box, never changes what this run looks up. Nothing
// without a host.
std::optional<FilingRun> BeginFilingRun(JobContext& context) {
  Toolkit& toolkit = context.toolkit;
  // Without a host there is nobody to ask: the lists stay as they are.
  if (context.settings.FilingSearchHost.empty()) {
    ShowNews(toolkit, captions::kNoFilingHost);
    toolkit.SetDisabled(Control::Button3, false);
    return std::nullopt;
  }
  toolkit.SetDisabled(Control::Button3, true);
  auto names =
      std::make_shared<const NameList>(SplitText(toolkit.ReadText(Control::Edit3), "\r\n"));
  context.state.FilingNames.store(names);
  JobRunPtr run = BeginRun(context, JobKind::Filing);
  return FilingRun{std::move(run), std::move(names)};
}

void LookUpEveryName(JobContext& context, const FilingRun& started) {
  Toolkit& toolkit = context.toolkit;
  const JobRunPtr& run = started.run;
  const NameList& names = *started.names;
  const int total = static_cast<int>(names.size());

  int filed = 0;
  for (int index = 1; index <= total; ++index) {
    // Search sites turn away clients that ask quickly; the wait goes between two lookups.
    if (index > 1 && context.settings.FilingDelayMs > 0) {
      PumpedDelay(toolkit, context.settings.FilingDelayMs, DelayUnit::Millisecond);
    }
    DrawProgressBar(toolkit, Control::Panel1, total, index, kRed);
    const std::string& name = names[index - 1];
    const PoliteReply reply = Search(run->requests, context.settings, name);
    if (reply.failure.kind != WebFailureKind::None) {
      // An error page is no filing record, whatever it holds.
      run->failures.Record(name, reply.failure, FilingUrl(context.settings, name));
      WriteCaption(toolkit, Control::Group3,
                   captions::CountCaption(captions::kFiled, filed, run->failures.Total()),
                   &run->failures);
      continue;
    }
    const std::string title = TitleOf(reply.body);
    if (title.empty()) continue;
    toolkit.RunAsOneStep([&](Toolkit& window) {
      AppendJobLine(window, context, *run, Control::Edit4, name + "|" + title + "\r\n");
    });
    ++filed;
    WriteCaption(toolkit, Control::Group3,
                 captions::CountCaption(captions::kFiled, filed, run->failures.Total()),
                 &run->failures);
  }

  toolkit.SetDisabled(Control::Button3, false);
}

}  // namespace

void StartFilingCheck(JobContext& context) {
  // Disabled here, before the run's thread exists, so a second click can never start a second
  // run.
  context.toolkit.SetDisabled(Control::Button3, true);
  const std::optional<FilingRun> started = BeginFilingRun(context);
  if (!started) return;
  if (!context.toolkit.StartWorker(
          [&context, started = *started] { LookUpEveryName(context, started); })) {
    context.toolkit.SetDisabled(Control::Button3, false);
  }
}

void CheckFiling(JobContext& context) {
  if (const std::optional<FilingRun> started = BeginFilingRun(context)) {
    LookUpEveryName(context, *started);
  }
}

}  // namespace dh
