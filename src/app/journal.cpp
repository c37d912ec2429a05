#include "app/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "util/charset.h"
#include "util/file_bytes.h"
#include "util/text.h"

namespace dh {
namespace {

// A long session starts run after run; the files of runs long over are closed, and opened again
// should a late worker of theirs still write.
constexpr int kMostOpenFiles = 16;

const char* ListName(JournalList list) {
  switch (list) {
    case JournalList::Collected:
      return "collected";
    case JournalList::Free:
      return "free";
    case JournalList::Filed:
      return "filed";
    case JournalList::Failed:
      return "failed";
  }
  return "";
}

std::string StartOf(const JobRun& run) {
  const std::time_t started = std::chrono::system_clock::to_time_t(run.started);
  std::tm local{};
  localtime_r(&started, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

}  // namespace

Journal::Journal(std::string folder) : folder_(std::move(folder)) {}

Journal::~Journal() {
  for (auto& [key, file] : files_) {
    if (file.fd >= 0) ::close(file.fd);
  }
}

bool Journal::Create(const RunKey& run, const JobRun& job, JournalList list, File& file,
                     std::string& failure) {
  std::error_code made;
  std::filesystem::create_directories(folder_, made);
  if (made) {
    failure = folder_ + ": " + made.message();
    return false;
  }
  const std::string base = StartOf(job);
  const auto own = stems_.find(run);
  // The run's own stem first, so its lists share a name; then the first free one, never a stem
  // another run of this window has taken: two runs started in one second keep apart.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string stem;
    if (attempt == 0) {
      if (own == stems_.end()) continue;
      stem = own->second;
    } else {
      stem = attempt == 1 ? base : base + "-" + std::to_string(attempt);
      if (takenStems_.count(stem) && (own == stems_.end() || own->second != stem)) continue;
    }
    const std::string path = folder_ + "/" + stem + "-" + ListName(list) + ".txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // a journal of another run or session: never written to
      failure = path + ": " + SystemReason(errno);
      return false;
    }
    if (own == stems_.end()) {
      stems_[run] = stem;
      takenStems_.insert(stem);
    }
    file.path = path;
    file.fd = fd;
    ++open_;
    return true;
  }
  failure = folder_ + ": " + SystemReason(EEXIST);
  return false;
}

int Journal::AppendWholeLines(File& file, std::string_view bytes) {
  const off_t before = ::lseek(file.fd, 0, SEEK_END);
  const std::string text = file.ragged ? "\n" + std::string(bytes) : std::string(bytes);
  const int error = WriteDescriptorBytes(file.fd, text);
  if (error == 0) {
    file.ragged = false;
  } else if (before < 0 || ::ftruncate(file.fd, before) != 0) {
    // Part of the line may stand at the end: the next line starts on a line of its own.
    file.ragged = true;
  }
  return error;
}

void Journal::CloseUnused() {
  while (open_ > kMostOpenFiles) {
    File* oldest = nullptr;
    for (auto& [key, file] : files_) {
      if (file.fd >= 0 && (!oldest || file.used < oldest->used)) oldest = &file;
    }
    if (!oldest) return;
    ::close(oldest->fd);
    oldest->fd = -1;
    --open_;
  }
}

bool Journal::Write(const JobRun& run, JournalList list, const std::string& line) {
  if (folder_.empty()) return false;
  const std::string bytes = ReplaceText(AnsiToUtf8(line), "\r\n", "\n");
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t started = run.started.time_since_epoch().count();
  const RunKey key{&run, started};
  File& file = files_[{key, list}];
  file.used = ++clock_;
  std::string failure;
  if (file.fd < 0) {
    if (file.path.empty()) {
      Create(key, run, list, file, failure);
    } else {
      file.fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (file.fd < 0)
        failure = file.path + ": " + SystemReason(errno);
      else
        ++open_;
    }
  }
  if (file.fd >= 0) {
    if (const int error = AppendWholeLines(file, bytes); error != 0) {
      failure = file.path + ": " + SystemReason(error);
    }
  }
  CloseUnused();
  ListState& state = lists_[{run.kind, list}];
  // Late workers of an earlier run write to that run's file and leave the status to the last run.
  if (started < state.run) return false;
  // A run that missed a line keeps saying so, however well its later lines go: its journal is
  // not the whole list. Only the job's next run starts clean.
  if (state.run == started && failure.empty()) failure = state.status.failure;
  const bool changed =
      state.run != started || state.status.file != file.path || state.status.failure != failure;
  state.run = started;
  state.status = {file.path, failure};
  return changed;
}

Journal::Status Journal::StatusOf(JobKind kind, JournalList list) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = lists_.find({kind, list});
  return found == lists_.end() ? Status{} : found->second.status;
}

std::string DefaultJournalFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // As the base directory rules say: a relative path there is ignored.
  if (data && data[0] == '/') return std::string(data) + "/domain-hunter";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::string(home) + "/.local/share/domain-hunter";
  return {};
}

}  // namespace dh
