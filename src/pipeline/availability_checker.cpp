#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/captions.h"
#include "pipeline/jobs.h"
#include "shell/progress_bar.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

constexpr int kMostRunning = 16;
constexpr Colour kGreen = 65280;

// Only workers take it, so the interface thread never waits for a hit unit, while the append,
// the raise and the caption of one hit never interleave with another's.
std::mutex& HitUnitLock() {
  static std::mutex lock;
  return lock;
}

std::string AvailabilityUrl(const Settings& settings, const std::string& name) {
  return "https://" + settings.AvailabilityCheckHost +
         "/shop/domain-search.php?domain_names%5B%5D=" + TextBefore(name, ".") +
         "&tlds%5B%5D=" + TextAfterLast(name, ".") +
         "&action=multiple-check-availability&idn_language=";
}

}  // namespace

void StartAvailabilityCheck(JobContext& context) {
  // Disabled here, before the run's thread exists, so a second click can never start a second
  // run; the run enables it again once its last worker has been started.
  context.toolkit.SetDisabled(Control::Button2, true);
  if (!context.toolkit.StartWorker([&context] { CheckAvailability(context); })) {
    context.toolkit.SetDisabled(Control::Button2, false);
  }
}

void CheckAvailability(JobContext& context) {
  Toolkit& toolkit = context.toolkit;
  SharedState& state = context.state;

  toolkit.WriteText(Control::Edit3, "");
  state.UnregisteredCount.store(0);
  state.RunningCheckers.store(0);
  toolkit.SetDisabled(Control::Button2, true);

  auto names =
      std::make_shared<const NameList>(SplitText(toolkit.ReadText(Control::Edit1), "\r\n"));
  state.AvailabilityNames.store(names);
  const int total = static_cast<int>(names->size());

  for (int index = 1; index <= total; ++index) {
    DrawProgressBar(toolkit, Control::Panel1, total, index, kGreen);
    // Counted before the start so a quick worker's lowering never precedes its raise; a worker
    // that could not be started is taken back out, or the starter would wait for it for ever.
    state.RunningCheckers.fetch_add(1);
    if (!toolkit.StartWorker(
            [&context, names, index] { AvailabilityWorker(context, names, index); })) {
      state.RunningCheckers.fetch_sub(1);
    }
    // Each ending worker notifies, so the next start follows at once. This thread is the run's
    // own, so the wait holds up nothing else.
    for (std::int32_t running = state.RunningCheckers.load(); running >= kMostRunning;
         running = state.RunningCheckers.load()) {
      state.RunningCheckers.wait(running);
    }
  }

  toolkit.SetDisabled(Control::Button2, false);
}

void AvailabilityWorker(JobContext& context, NameListPtr names, int index) {
  const std::string name =
      names && index >= 1 && index <= static_cast<int>(names->size()) ? (*names)[index - 1] : "";

  const Bytes reply = WebRequest(AvailabilityUrl(context.settings, name));
  if (reply.empty()) context.state.EmptyReplies.fetch_add(1);
  // The reply is UTF-8 and unconverted, so a code-page-936 character walk could swallow the
  // word's first letter behind a multi-byte character: search the bytes as they are.
  const std::string text = TextUpToZero(reply);
  if (text.find("available") != std::string::npos) {
    std::lock_guard<std::mutex> unit(HitUnitLock());
    context.toolkit.AppendText(Control::Edit3, name + "\r\n");
    const int count = context.state.UnregisteredCount.fetch_add(1) + 1;
    context.toolkit.WriteText(Control::Group2,
                              captions::CountCaption(captions::kUnregistered, count));
  }

  context.state.RunningCheckers.fetch_sub(1);
  context.state.RunningCheckers.notify_all();
}

}  // namespace dh
