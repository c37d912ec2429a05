#include "cli/command_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

#include "cli/name_input.h"
#include "cli/name_ledger.h"
#include "cli/name_report.h"
#include "cli/name_stream.h"
#include "cli/progress_line.h"
#include "cli/stop_signals.h"
#include "pipeline/rdap_source.h"
#include "util/charset.h"
#include "util/file_bytes.h"
#include "util/text.h"

namespace dh {
namespace {

const char* CommandName(Command command) {
  switch (command) {
    case Command::Collect:
      return "collect";
    case Command::Check:
      return "check";
    case Command::Filing:
      return "filing";
    default:
      return "domain-hunter";
  }
}

// The host a command's job needs, when the settings leave it unset: the message saying where to
// set it, else "".
std::string MissingHost(const CommandLine& line) {
  const char* job = nullptr;
  const char* key = nullptr;
  if (line.command == Command::Check && line.settings.AvailabilityCheckHost.empty() &&
      !AvailabilityByRdap(line.settings)) {
    job = "availability";
    key = "availability-host";
  } else if (line.command == Command::Filing && line.settings.FilingSearchHost.empty()) {
    job = "filing";
    key = "filing-host";
  } else {
    return "";
  }
  std::string message = std::string("no ") + job + " host: set --" + key;
  if (!line.settingsFile.empty()) message += std::string(" or ") + key + " in " + line.settingsFile;
  return message;
}

// How long a run ended by a signal waits, past the requests' grace, for their aborts to land:
// the whole end stays within 3 s of the signal.
constexpr std::chrono::milliseconds kAfterTheGrace{500};

// A pipe or a socket: a job of a pipe that another job reads on.
bool IsPipe(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

int Problem(const std::string& message, int status) {
  std::fprintf(stderr, "domain-hunter: %s\n", message.c_str());
  return status;
}

}  // namespace

CommandRun::CommandRun(const CommandLine& line)
    : line_(line),
      commandName_(CommandName(line.command)),
      readsNames_(line.command == Command::Check || line.command == Command::Filing),
      standardInput_(line.file.empty() || line.file == "-"),
      out_(STDOUT_FILENO),
      context_{toolkit_, state_, line.settings} {
  // Covers every reason to end early, a signal that came before the job began included.
  context_.programStop = &programStop_;
}

CommandRun::~CommandRun() {
  if (job_.joinable()) job_.join();
  progress_.reset();
  input_.reset();
  // Opened, and the run could not start: the reader never took it over.
  if (inputDescriptor_ >= 0 && !standardInput_) ::close(inputDescriptor_);
}

int CommandRun::OpenOutputs() {
  // Before the input is read: a job that cannot ask anybody must not wait for its names first.
  if (const std::string missing = MissingHost(line_); !missing.empty()) return Problem(missing, 2);
  if (!readsNames_) return 0;
  inputDescriptor_ = STDIN_FILENO;
  std::string problem =
      standardInput_ ? CheckStandardInput() : OpenNameFile(line_.file, inputDescriptor_);
  if (!problem.empty()) {
    inputDescriptor_ = -1;
    return Problem(problem, 2);
  }
  if (standardInput_ && ::isatty(STDIN_FILENO)) {
    std::fputs("domain-hunter: reading names from standard input (Ctrl-D ends)\n", stderr);
  }
  if (!line_.reportFile.empty() && line_.reportFile == line_.failedFile) {
    return Problem("--report and --failed name the same file: " + line_.reportFile, 2);
  }
  const bool filing = line_.command == Command::Filing;
  // With several routes each row says which one its last try took.
  const bool routes = line_.settings.Proxies.size() > 1;
  const bool rdap = line_.command == Command::Check && AvailabilityByRdap(line_.settings);
  if (!line_.failedFile.empty()) {
    failedList_ = std::make_unique<PartFile>(line_.failedFile);
    if (const int error = failedList_->error(); error != 0) {
      return Problem("cannot write " + failedList_->partPath() + ": " + SystemReason(error), 2);
    }
  }
  if (!line_.reportFile.empty()) {
    report_ = std::make_unique<PartFile>(line_.reportFile);
    if (report_->error() != 0 || !report_->Append(ReportHeader(filing, routes, rdap))) {
      return Problem("cannot write " + report_->partPath() + ": " + SystemReason(report_->error()),
                     2);
    }
  }
  ledger_ = std::make_shared<NameLedger>(LedgerOutputs{
      .filing = filing,
      .routes = routes,
      .rdap = rdap,
      // Filing lines keep the input's order, as its window list does.
      .linesInOrder = filing,
      .writeLine = [this](std::string_view text) { return WriteResult(text); },
      .failedList = failedList_.get(),
      .report = report_.get(),
      .onListError = [this](const std::string& message) { Stop(Cut::WriteFailed, message); },
  });
  return 0;
}

// Any thread: the first reason to end early wins, and every run of the context stops.
void CommandRun::Stop(Cut why, const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(cutMutex_);
    if (cut_ != Cut::None) return;
    cut_ = why;
    cutError_ = error;
    stoppedAt_ = RunStop::Clock::now();
  }
  if (ledger_) ledger_->Stop();
  programStop_.Stop();
  StopJobs(context_);
}

CommandRun::Cut CommandRun::Ended() {
  std::lock_guard<std::mutex> lock(cutMutex_);
  return cut_;
}

// One result line to standard output, out of the progress line's way: "" or why it could not
// be written. The first failure ends the run.
std::string CommandRun::WriteResult(std::string_view text) {
  bool written = false;
  // Counted before the line is drawn again, so the line never lags behind what it shows.
  const auto write = [&] {
    written = out_.Write(text);
    if (written) ++resultsWritten_;
  };
  if (progress_ && resultsOnTerminal_) {
    progress_->Around(write);
  } else {
    write();
  }
  if (written) return "";
  const int error = out_.error();
  std::string reason = "standard output: " + SystemReason(error);
  Stop(error == EPIPE ? Cut::OutputClosed : Cut::WriteFailed, reason);
  return reason;
}

void CommandRun::SetObservers() {
  if (!line_.quiet) {
    const char* commandName = commandName_;
    context_.onRetry = [this, commandName](const RetryNotice& notice) {
      const auto ms = static_cast<long long>(notice.wait.count());
      const std::string reason = RunFailures::Describe(notice.failure, notice.url);
      char wait[64];
      std::snprintf(wait, sizeof wait, "%lld.%03lld s", ms / 1000, ms % 1000);
      Say(std::string(commandName) + ": " + reason + " for " + AnsiToUtf8(notice.name) +
          ", retry " + std::to_string(notice.retry) + " in " + wait +
          (notice.wholeRun ? " (the whole run waits)" : "") + "\n");
      if (notice.wholeRun) progress_->Waiting(notice.resume, reason);
    };
    context_.onRoute = [this, commandName](const RouteNotice& notice) {
      Say(std::string(commandName) + ": " + RouteNoticeText(notice) + "\n");
    };
  }
  if (readsNames_) {
    // The ledger writes the results; the boxes only pass them through.
    toolkit_.SetPassThrough(Control::Edit3);
    toolkit_.SetPassThrough(Control::Edit4);
    return;
  }
  toolkit_.SetAppendObserver([this](Control box, const std::string& text) {
    if (box != Control::Edit1) return;
    for (const std::string& item : SplitText(text, "\r\n")) {
      // Written per name, so a run that is cut short keeps what it found; a name whose line
      // cannot be written is not collected.
      if (WriteResult(AnsiToUtf8(item) + "\n").empty()) {
        ++collected_;
      } else {
        ++notWritten_;
      }
    }
  });
}

// Everything for standard error while the run goes on: out of the progress line's way.
void CommandRun::Say(std::string_view text) {
  if (progress_) {
    progress_->Say(text);
  } else if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// The line is drawn by one job of a pipe only, the one whose output is not piped on (the last),
// unless --progress asks for it; never with --quiet or where standard error is no terminal.
void CommandRun::MakeProgress() {
  const bool draws =
      !line_.quiet && ::isatty(STDERR_FILENO) && (line_.progress || !IsPipe(STDOUT_FILENO));
  resultsOnTerminal_ = draws && ::isatty(STDOUT_FILENO);
  const char* hitWord = line_.command == Command::Check    ? "free"
                        : line_.command == Command::Filing ? "filed"
                                                           : nullptr;
  std::fflush(stderr);  // what stdio holds goes before the line's own writes
  progress_ = std::make_unique<ProgressLine>(STDERR_FILENO, commandName_, hitWord, draws);
}

void CommandRun::StartProgress() {
  progress_->Start([this]() -> ProgressCounts {
    const long long written = resultsWritten_.load();
    if (!ledger_) {
      return {.done = static_cast<std::size_t>(written),
              .total = static_cast<std::size_t>(line_.count),
              .hits = written};
    }
    const LedgerProgress progress = ledger_->Progress();
    return {.done = progress.done,
            .total = progress.total.value_or(progress.done),
            .totalKnown = progress.total.has_value(),
            .hits = written,
            .failed = progress.failed};
  });
}

void CommandRun::Read() {
  MakeProgress();
  SetObservers();
  signals_ = std::make_unique<StopSignals>([this](int) { Stop(Cut::Signal, ""); },
                                           [this](int) { WriteListsNow(); });
  if (readsNames_) {
    input_ = std::make_unique<NameStream>(
        std::exchange(inputDescriptor_, -1), !standardInput_,
        standardInput_ ? "(stdin)" : line_.file, *ledger_,
        [this](const std::string& text) { Say(text); }, [this] { Stop(Cut::InputFailed, ""); });
    input_->Start();
  }
  StartProgress();
}

void CommandRun::Ask() {
  // The job runs on a thread of its own, so that after a signal the end waits for requests in
  // flight only as long as their grace, not for however long their abort takes to be seen.
  job_ = std::thread([this] {
    switch (line_.command) {
      case Command::Collect:
        toolkit_.WriteText(Control::Edit2, std::to_string(line_.count));
        toolkit_.WriteText(Control::Edit5, std::to_string(line_.maxLength));
        toolkit_.StartWorker([this] { CollectExpiredDomains(context_); });
        break;
      case Command::Check:
        CheckAvailability(context_, ledger_);
        break;
      case Command::Filing:
        CheckFiling(context_, ledger_);
        break;
      default:
        break;
    }
    toolkit_.WaitForWorkers();
    std::lock_guard<std::mutex> lock(doneMutex_);
    done_ = true;
    doneChanged_.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex_);
  while (!done_) {
    doneChanged_.wait_for(lock, std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> cutLock(cutMutex_);
    const bool endsBySignal = cut_ == Cut::Signal || cut_ == Cut::OutputClosed;
    if (endsBySignal &&
        RunStop::Clock::now() >= stoppedAt_ + line_.settings.Timings.stopGrace + kAfterTheGrace) {
      break;
    }
  }
  if (done_) {
    lock.unlock();
    job_.join();
  }
  // Otherwise what is still in flight counts as not asked, and Commit waits for its abort.
}

void CommandRun::Settle() {
  if (!ledger_) return;
  // The job has ended: the reader gives no more names to anyone; a stop lists the rest.
  ledger_->Stop();
  input_->Join();
  ledger_->Close();
}

std::string CommandRun::CommitList(PartFile* list, int& status) {
  if (!list) return "";
  std::string error = list->Commit();
  if (!error.empty()) status = 2;
  return error;
}

void CommandRun::WriteListsNow() {
  if (!ledger_) return;
  ledger_->WriteListsNow();
  if (failedList_) failedList_->Commit();
  if (report_) report_->Commit();
}

JobRunPtr CommandRun::LatestRun() {
  return line_.command == Command::Collect ? context_.collectorRun.load()
         : line_.command == Command::Check ? context_.availabilityRun.load()
                                           : context_.filingRun.load();
}

long long CommandRun::Failed() {
  if (ledger_) return static_cast<long long>(ledger_->Count(NameEnd::Failed));
  const JobRunPtr run = LatestRun();
  return run ? run->failures.Total() : 0;
}

// "check: 300 read, 98 free, 7 failed (5 timed out; 2 HTTP 429 from host:443)"
std::string CommandRun::Summary(Cut ended) {
  const JobRunPtr run = LatestRun();
  std::string summary = std::string(commandName_) + ": ";
  const long long failed = Failed();
  if (!ledger_) {
    summary += std::to_string(collected_.load()) + " collected";
    if (notWritten_.load() > 0)
      summary += ", " + std::to_string(notWritten_.load()) + " not written";
  } else {
    const NameLedger& ledger = *ledger_;
    summary += std::to_string(ledger.Read()) + " read, ";
    if (input_->skipped() > 0) summary += LinesSkipped(input_->skipped()) + ", ";
    if (input_->repeated() > 0) summary += std::to_string(input_->repeated()) + " repeated, ";
    summary += std::to_string(ledger.Count(NameEnd::Written)) +
               (line_.command == Command::Check ? " free" : " filed");
  }
  summary += ", " + std::to_string(failed) + " failed";
  if (failed > 0 && run) summary += " (" + run->failures.Summary() + ")";
  if (ledger_) {
    const std::size_t notWritten = ledger_->Count(NameEnd::NotWritten);
    const std::size_t notAsked = ledger_->Count(NameEnd::NotAsked);
    if (notWritten > 0) summary += ", " + std::to_string(notWritten) + " not written";
    if (ended != Cut::None || notAsked > 0)
      summary += ", " + std::to_string(notAsked) + " not asked";
  } else if (ended != Cut::None) {
    summary += ", paging stopped";
  }
  const std::string refused = run ? run->requests.StopReason() : std::string();
  if (ended == Cut::None && !refused.empty()) {
    // The run stopped itself, as a signal would have stopped it.
    summary += ", stopped: " + refused;
  } else if (ended == Cut::None && run && !run->endedShort.empty()) {
    summary += ", stopped early: " + run->endedShort;
  }
  switch (ended) {
    case Cut::Signal:
      summary += " (interrupted)";
      break;
    case Cut::OutputClosed:
      summary += " (output closed)";
      break;
    case Cut::WriteFailed:
    case Cut::InputFailed:
      summary += " (stopped)";
      break;
    case Cut::None:
      break;
  }
  // Which bootstrap told the RDAP servers: IANA's cached file, the built-in table, a given one.
  if (run && run->rdap && !run->rdap->BootstrapNote().empty()) {
    summary += "; RDAP bootstrap: " + run->rdap->BootstrapNote();
  }
  // With several routes, a line for each: where the run's requests went and how they fared.
  if (run && run->requests.RouteCount() > 1) {
    for (const RouteReport& route : run->requests.RouteReports()) {
      summary += "\n" + RouteReportLine(route);
    }
  }
  return summary;
}

CommandEnd CommandRun::Commit() {
  int status = 0;
  std::string lastWords = CommitList(report_.get(), status);
  if (std::string error = CommitList(failedList_.get(), status); !error.empty()) lastWords = error;

  if (progress_) progress_->Finish();  // its line cleared before the summary
  const Cut ended = Ended();
  Say(Summary(ended) + "\n");
  if (ended == Cut::WriteFailed) {
    std::lock_guard<std::mutex> lock(cutMutex_);
    lastWords = cutError_;
    status = 1;
  } else if (ended == Cut::InputFailed) {
    lastWords = input_->InputError();
    status = 2;
  }
  if (!lastWords.empty()) Say("domain-hunter: " + lastWords + "\n");
  std::fflush(stderr);
  // Past their grace the requests are aborted at once; the lists are in place before this wait.
  if (job_.joinable()) job_.join();
  // A signal decides the status whatever else happened; so does a reader that went away.
  if (const int signal = StopSignals::Caught(); signal != 0) {
    return {.status = 128 + signal, .signal = signal};
  }
  if (ended == Cut::OutputClosed) return {.status = 128 + SIGPIPE, .signal = SIGPIPE};
  if (status != 0) return {.status = status};
  const JobRunPtr run = LatestRun();
  const bool refused = run && !run->requests.StopReason().empty();
  return {.status = Failed() > 0 || refused ? 3 : 0};
}

}  // namespace dh
