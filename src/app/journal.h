#pragma once
// The window's journal: every line a job adds to one of the three lists, and every name a check's
// run failed on, appended as UTF-8 to a file of that run, so that closing the window (which ends
// the process at once), a crash or a logout loses nothing the window showed. Each line reaches
// the operating system before the call returns; nothing is synced and nothing is ever deleted.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "pipeline/jobs.h"

namespace dh {

enum class JournalList { Collected, Free, Filed, Failed };

class Journal {
 public:
  // Files go to `folder`, made when the first line comes; an empty folder writes nothing.
  explicit Journal(std::string folder);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends `line` (program text; a final "\r\n" becomes "\n") to `run`'s file of `list`, named
  // by the run's start, e.g. 20261212-210503-free.txt. A file that cannot be written is told in
  // the list's status, which keeps the failure until the job's next run, and the line is lost to
  // the journal, never to the window; the file holds whole lines only. Any thread. Returns
  // whether the list's status changed.
  bool Write(const JobRun& run, JournalList list, const std::string& line);

  // The journal of `list` of the last run of `kind` that wrote to it, as the window shows it: its
  // file (UTF-8), and why the file could not be written, empty when all went well.
  struct Status {
    std::string file;
    std::string failure;
  };
  Status StatusOf(JobKind kind, JournalList list) const;

 private:
  // A run by its address and start: a later run may reuse the address, never both.
  using RunKey = std::pair<const JobRun*, std::int64_t>;
  struct File {
    std::string path;
    int fd = -1;
    std::uint64_t used = 0;  // when last written, to close the longest unused first
    bool ragged = false;     // a failed write may have left part of a line at the end
  };
  struct ListState {
    std::int64_t run = -1;  // start of the run the status is of
    Status status;
  };

  // Opens a new file of `run`'s `list`, never one that exists; false with `failure` set.
  bool Create(const RunKey& run, const JobRun& job, JournalList list, File& file,
              std::string& failure);
  // Appends `bytes` whole, or leaves the file as it was: a write that stops part-way (a full
  // disk, a size limit) is cut back, so no half line runs into the next. 0 or the errno value.
  int AppendWholeLines(File& file, std::string_view bytes);
  void CloseUnused();

  const std::string folder_;
  mutable std::mutex mutex_;
  std::map<std::pair<RunKey, JournalList>, File> files_;
  std::map<RunKey, std::string> stems_;  // each run's file names up to the list's
  std::set<std::string> takenStems_;
  std::map<std::pair<JobKind, JournalList>, ListState> lists_;
  std::uint64_t clock_ = 0;
  int open_ = 0;
};

// $XDG_DATA_HOME/domain-hunter, else ~/.local/share/domain-hunter; empty when neither is known.
std::string DefaultJournalFolder();

}  // namespace dh
