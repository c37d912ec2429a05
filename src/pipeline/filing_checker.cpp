#include <memory>
#include <string>

#include "pipeline/captions.h"
#include "pipeline/jobs.h"
#include "shell/progress_bar.h"
#include "util/charset.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

constexpr Colour kRed = 255;

struct Lookup {
  std::string title;
  bool failed = false;  // no reply body at all
};

Lookup FetchTitle(const Settings& settings, const std::string& name) {
  const std::string url = "https://" + settings.FilingSearchHost + "/search/" + name;
  const Bytes reply = WebRequest(url, {.method = 0, .timeoutSeconds = 5});
  const std::string page = Utf8ToAnsi(TextUpToZero(reply));
  const std::string first =
      TextBetween(page, "ranking-wzBaxhs link-click", "common.stopPropagation(event)");
  return {TextBetween(first, "title=\"", "\">"), reply.empty()};
}

}  // namespace

std::string LookupFiling(const Settings& settings, std::string name) {
  return FetchTitle(settings, name).title;
}

void StartFilingCheck(JobContext& context) {
  // Disabled here, before the run's thread exists, so a second click can never start a second
  // run.
  context.toolkit.SetDisabled(Control::Button3, true);
  if (!context.toolkit.StartWorker([&context] { CheckFiling(context); })) {
    context.toolkit.SetDisabled(Control::Button3, false);
  }
}

void CheckFiling(JobContext& context) {
  Toolkit& toolkit = context.toolkit;
  toolkit.SetDisabled(Control::Button3, true);

  auto names =
      std::make_shared<const NameList>(SplitText(toolkit.ReadText(Control::Edit3), "\r\n"));
  context.state.FilingNames.store(names);
  const int total = static_cast<int>(names->size());

  int filed = 0;
  for (int index = 1; index <= total; ++index) {
    DrawProgressBar(toolkit, Control::Panel1, total, index, kRed);
    const std::string& name = (*names)[index - 1];
    const Lookup lookup = FetchTitle(context.settings, name);
    if (lookup.failed) context.state.EmptyReplies.fetch_add(1);
    const std::string& title = lookup.title;
    if (title.empty()) continue;
    toolkit.AppendText(Control::Edit4, name + "|" + title + "\r\n");
    ++filed;
    toolkit.WriteText(Control::Group3, captions::CountCaption(captions::kFiled, filed));
  }

  toolkit.SetDisabled(Control::Button3, false);
}

}  // namespace dh
