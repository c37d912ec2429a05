#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>

#include "json/json_doc.h"
#include "pipeline/captions.h"
#include "pipeline/failure_words.h"
#include "pipeline/job_news.h"
#include "pipeline/jobs.h"
#include "pipeline/listing_request.h"
#include "shell/progress_bar.h"
#include "shell/pumped_delay.h"
#include "util/charset.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

constexpr Colour kBlue = 0xFF8800;
// A dead network or the end of the listing brings page after page without names: pause between
// them, longer each time, and give up after a few as if the wanted count had been reached.
constexpr int kMostEmptyPages = 5;
constexpr int kFirstEmptyPagePauseMs = 200;
constexpr int kLongestEmptyPagePauseMs = 3000;

// The duplicate test's view of 编辑框1, its whole lines: the listing wraps round to names it
// already gave, and a name found only inside another (bcd.com in abcd.com) never repeated. Kept
// in step with the run's own appends and rebuilt from the box whenever anything else changed it.
class CollectedNames {
 public:
  explicit CollectedNames(Toolkit& toolkit) : toolkit_(toolkit) {}

  // Whether the view still shows the box; asked in the same step as Contains and Append.
  bool Current() { return current_ && toolkit_.Revision(Control::Edit1) == revision_; }

  // Reads the box in one step and rebuilds the view outside it, so a long box is split off the
  // interface thread.
  void Refresh() {
    lines_.clear();
    for (std::string& line :
         SplitText(toolkit_.ReadTextAndRevision(Control::Edit1, revision_), "\r\n")) {
      lines_.insert(std::move(line));
    }
    current_ = true;
  }

  bool Contains(const std::string& name) const { return lines_.contains(name); }

  // Appends `name`'s line, after a line break when the box does not end with one.
  void Append(const std::string& name, bool afterBreak) {
    const std::uint64_t after =
        toolkit_.AppendText(Control::Edit1, (afterBreak ? "\r\n" : "") + name + "\r\n");
    if (current_ && after == revision_ + 1) {
      lines_.insert(name);
      revision_ = after;
    } else {
      current_ = false;  // someone else wrote in between: read the box again next time
    }
  }

 private:
  Toolkit& toolkit_;
  std::unordered_set<std::string> lines_;
  std::uint64_t revision_ = 0;
  bool current_ = false;
};

// Why the run gave up after `pages` pages in a row without names, of which `failed` failed and
// `unreadable` were no JSON.
std::string NoNamesReason(int pages, int failed, int unreadable) {
  const std::string count = std::to_string(pages);
  if (failed == pages) return count + " failed pages in a row";
  if (unreadable == pages) return count + " unreadable pages";
  const int empty = pages - failed - unreadable;
  if (empty == pages) return count + " empty pages";
  std::string parts;
  for (const auto& [number, word] :
       {std::pair{failed, "failed"}, std::pair{unreadable, "unreadable"},
        std::pair{empty, "empty"}}) {
    if (number == 0) continue;
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(number) + " " + word;
  }
  return count + " pages without names in a row (" + parts + ")";
}

int WantedCount(Toolkit& toolkit) {
  return ReadInteger(toolkit.ReadText(Control::Edit2));
}

}  // namespace

void StartCollector(JobContext& context) {
  // Disabled here, before the run's thread exists, so a second click can never start a second
  // run; the run enables it again when it ends.
  context.toolkit.SetDisabled(Control::Button1, true);
  if (!context.toolkit.StartWorker([&context] { CollectExpiredDomains(context); })) {
    context.toolkit.SetDisabled(Control::Button1, false);
  }
}

void CollectExpiredDomains(JobContext& context) {
  Toolkit& toolkit = context.toolkit;
  JsonDoc document;
  const JobRunPtr run = BeginRun(context, JobKind::Collect);

  toolkit.SetDisabled(Control::Button1, true);
  toolkit.WriteText(Control::Edit1, "");
  // A run starts with its own caption: an earlier run's failures are not this one's.
  WriteCaption(toolkit, Control::Group1, captions::CountCaption(captions::kCollected, 0), nullptr);
  CollectedNames collected(toolkit);
  int page = 0;
  int count = 0;
  int emptyPages = 0;
  int failedPages = 0;      // of the empty pages in a row, those whose request failed
  int unreadablePages = 0;  // and those whose reply was no JSON (a script, an HTML page)

  while (!run->stop.Stopped()) {
    ++page;
    const std::string url = ListingUrl(context.settings.ExpiredListHost);
    const std::string body = ListingBody(page, toolkit.ReadText(Control::Edit5));
    const std::string pageName = "page " + std::to_string(page);
    const PoliteReply reply = run->requests.Send(pageName, url, {.method = 1, .body = body});
    int entries = 0;
    if (reply.failure.kind == WebFailureKind::Aborted) {
      break;  // stopped: the page was never answered, which is no failure of the site
    }
    if (reply.failure.kind != WebFailureKind::None) {
      ++failedPages;
      // A failed page, an error page's names too: it counts as a page without names.
      run->failures.Record(pageName, reply.failure, url);
      WriteCaption(toolkit, Control::Group1,
                   captions::CountCaption(captions::kCollected, count, run->failures.Total()),
                   &run->failures);
    } else if (!document.ParseData(Utf8ToAnsi(TextUpToZero(reply.body)))) {
      // The reply is loaded as data only: a listing that sends code never gets it run.
      ++unreadablePages;
    } else {
      entries = document.Count("data");
    }

    bool finished = false;
    for (int k = 0; k < entries && !finished && !run->stop.Stopped(); ++k) {
      const std::string member = "data[" + std::to_string(k) + "].Fulldomain";
      if (!document.Exists(member)) {
        run->endedShort = pageName + " has an entry without Fulldomain";
        finished = true;
        break;
      }
      const std::string name = document.GetText(member);
      // The duplicate test and the name's whole update of the window in one step: from a worker
      // each step is a round trip to the interface thread, and one per call would cost more
      // than the name itself. The pause after each name but the last is asked for with the step:
      // it starts when the window has carried the step out.
      enum class Outcome { Gone, Stale, Repeated, Added } outcome = Outcome::Stale;
      while (outcome == Outcome::Stale) {
        outcome = Outcome::Gone;  // stays so when the window is going and runs no more steps
        toolkit.RunAsOneStepAndPause(
            [&](Toolkit& window) {
              outcome = Outcome::Stale;
              if (!collected.Current()) return false;
              if (collected.Contains(name)) {
                outcome = Outcome::Repeated;
                return false;
              }
              if (context.onJobLine) context.onJobLine(*run, Control::Edit1, name + "\r\n");
              // Text typed without a final line break would otherwise run into the name.
              collected.Append(name, !window.EndsLine(Control::Edit1));
              ++count;
              DrawProgressBar(window, Control::Panel1, WantedCount(window), count, kBlue);
              const long long failed = run->failures.Total();
              window.WriteText(Control::Group1,
                               captions::CountCaption(captions::kCollected, count, failed));
              window.SetToolTip(Control::Group1,
                                failed > 0 ? ChineseFailureSummary(run->failures) : "");
              finished = count >= WantedCount(window);
              outcome = Outcome::Added;
              return !finished;
            },
            std::chrono::milliseconds(1));
        if (outcome == Outcome::Stale) collected.Refresh();
      }
      if (outcome == Outcome::Repeated) run->endedShort = "the listing repeated a name";
      if (outcome != Outcome::Added) finished = true;
    }
    if (finished || count >= WantedCount(toolkit)) break;

    if (entries == 0) {
      if (++emptyPages >= kMostEmptyPages) {
        run->endedShort = NoNamesReason(emptyPages, failedPages, unreadablePages);
        break;
      }
      const int pause =
          std::min(kFirstEmptyPagePauseMs << (emptyPages - 1), kLongestEmptyPagePauseMs);
      PauseUnlessStopped(toolkit, run->stop, std::chrono::milliseconds(pause));
    } else {
      emptyPages = 0;
      failedPages = 0;
      unreadablePages = 0;
    }
  }

  toolkit.SetDisabled(Control::Button1, false);
}

}  // namespace dh
