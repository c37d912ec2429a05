#pragma once
// The names the latest run of each check failed on, kept by the window so the user can copy
// them from the list's context menu and run them again.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/jobs.h"

class QPlainTextEdit;

namespace dh {

class FailedNames {
 public:
  explicit FailedNames(JobContext& context) : context_(context) {}

  // For JobContext::onFailedName, on any worker: a late worker of an earlier run adds nothing.
  void Note(const JobRun& run, const std::string& name);
  // The names (program text) the latest run of `kind` failed on, in the order of that run's
  // input: its list as it was when its button was clicked.
  std::vector<std::string> OfLatestRun(JobKind kind) const;

 private:
  JobRunPtr Latest(JobKind kind) const;

  JobContext& context_;
  mutable std::mutex mutex_;
  struct Kept {
    std::weak_ptr<JobRun> run;
    std::vector<std::string> names;
  };
  std::map<JobKind, Kept> kept_;
};

// The menu item's text.
inline constexpr char kCopyFailedNames[] = "复制失败的域名";

// Gives `list`'s context menu, after the usual items, one that puts `names()` on the clipboard,
// one a line; greyed out when there are none.
void AddCopyFailedNames(QPlainTextEdit* list, std::function<std::vector<std::string>()> names);

}  // namespace dh
