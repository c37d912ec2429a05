#include "cli/run_command.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "cli/checked_output.h"
#include "cli/name_input.h"
#include "cli/name_report.h"
#include "cli/name_stream.h"
#include "cli/progress_line.h"
#include "cli/stop_signals.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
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
  if (line.command == Command::Check && line.settings.AvailabilityCheckHost.empty()) {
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

// Why a run that ended early ended, as its summary says it.
enum class Cut { None, Signal, OutputClosed, WriteFailed, InputFailed };

const char* CutWords(Cut cut) {
  switch (cut) {
    case Cut::Signal:
      return " (interrupted)";
    case Cut::OutputClosed:
      return " (output closed)";
    case Cut::WriteFailed:
    case Cut::InputFailed:
      return " (stopped)";
    case Cut::None:
      break;
  }
  return "";
}

// How long a run ended by a signal waits, past the requests' grace, for their aborts to land:
// the whole end stays within 3 s of the signal.
constexpr std::chrono::milliseconds kAfterTheGrace{500};

void Tell(const std::string& text) {
  if (!text.empty()) std::fputs(text.c_str(), stderr);
}

}  // namespace

CommandEnd RunCommand(const CommandLine& line) {
  if (line.command == Command::Help || line.command == Command::Version) {
    std::fputs((line.command == Command::Help ? UsageText() : VersionText()).c_str(), stdout);
    return {};
  }
  SetProgramCodePage(936);
  // Before the input is read: a job that cannot ask anybody must not wait for its names first.
  if (const std::string missing = MissingHost(line); !missing.empty()) {
    std::fprintf(stderr, "domain-hunter: %s\n", missing.c_str());
    return {.status = 2};
  }
  const bool readsNames = line.command == Command::Check || line.command == Command::Filing;
  const bool standardInput = line.file.empty() || line.file == "-";
  int inputDescriptor = STDIN_FILENO;
  if (readsNames) {
    const std::string problem =
        standardInput ? CheckStandardInput() : OpenNameFile(line.file, inputDescriptor);
    if (!problem.empty()) {
      std::fprintf(stderr, "domain-hunter: %s\n", problem.c_str());
      return {.status = 2};
    }
    if (standardInput && ::isatty(STDIN_FILENO)) {
      std::fputs("domain-hunter: reading names from standard input (Ctrl-D ends)\n", stderr);
    }
  }
  if (readsNames && !line.reportFile.empty() && line.reportFile == line.failedFile) {
    std::fprintf(stderr, "domain-hunter: --report and --failed name the same file: %s\n",
                 line.reportFile.c_str());
    if (!standardInput) ::close(inputDescriptor);
    return {.status = 2};
  }
  // FILE itself stays as it is until the end: it may be this run's input.
  std::unique_ptr<PartFile> failedList;
  if (readsNames && !line.failedFile.empty()) {
    failedList = std::make_unique<PartFile>(line.failedFile);
    if (const int error = failedList->error(); error != 0) {
      std::fprintf(stderr, "domain-hunter: cannot write %s: %s\n", failedList->partPath().c_str(),
                   SystemReason(error).c_str());
      if (!standardInput) ::close(inputDescriptor);
      return {.status = 2};
    }
  }
  std::unique_ptr<PartFile> report;
  const bool filing = line.command == Command::Filing;
  // With several routes each row says which one its last try took.
  const bool routes = line.settings.Proxies.size() > 1;
  if (readsNames && !line.reportFile.empty()) {
    report = std::make_unique<PartFile>(line.reportFile);
    if (const int error = report->error();
        error != 0 || !report->Append(ReportHeader(filing, routes))) {
      std::fprintf(stderr, "domain-hunter: cannot write %s: %s\n", report->partPath().c_str(),
                   SystemReason(report->error()).c_str());
      if (!standardInput) ::close(inputDescriptor);
      return {.status = 2};
    }
  }

  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, line.settings};
  RunStop programStop;
  // Covers every reason to end early, a signal that came before the job included.
  context.programStop = &programStop;
  std::mutex cutMutex;
  Cut cut = Cut::None;
  std::string writeError;
  RunStop::Clock::time_point stoppedAt{};
  // Any thread: the first reason to end early wins, and every run of the context stops.
  auto stopRun = [&](Cut why, const std::string& error) {
    {
      std::lock_guard<std::mutex> lock(cutMutex);
      if (cut == Cut::None) {
        cut = why;
        writeError = error;
        stoppedAt = RunStop::Clock::now();
      }
    }
    programStop.Stop();
    StopJobs(context);
  };
  const StopSignals signals([&](int) { stopRun(Cut::Signal, ""); }, nullptr);

  CheckedWriter out(STDOUT_FILENO);
  auto write = [&](const std::string& text) {
    if (out.Write(text)) return;
    const int error = out.error();
    stopRun(error == EPIPE ? Cut::OutputClosed : Cut::WriteFailed,
            "standard output: " + SystemReason(error));
  };
  // Counted here for the progress line, which then never reads the run another thread publishes.
  std::atomic<long long> failedSoFar{0};
  context.onFailedName = [&](const JobRun&, const std::string& name, const WebFailure&) {
    failedSoFar.fetch_add(1);
    // Written as names fail, so a run killed outright still leaves what failed so far.
    if (failedList && !failedList->Append(AnsiToUtf8(name) + "\n")) {
      stopRun(Cut::WriteFailed, line.failedFile + ": " + SystemReason(failedList->error()));
    }
  };
  const char* commandName = CommandName(line.command);
  const bool showBar = !line.quiet && ::isatty(STDERR_FILENO);
  // Set before the job starts, once the names exist; nothing else draws on standard error then.
  std::unique_ptr<ProgressLine> progress;
  // Runs `print` with the progress line out of its way when both share the terminal.
  auto aroundProgress = [&](bool sameTerminal, const std::function<void()>& print) {
    if (progress && sameTerminal) {
      progress->Around(print);
    } else {
      print();
    }
  };
  const bool resultsOnTerminal = showBar && ::isatty(STDOUT_FILENO);
  if (!line.quiet) {
    context.onRetry = [&, commandName](const RetryNotice& notice) {
      const auto ms = static_cast<long long>(notice.wait.count());
      const std::string reason = RunFailures::Describe(notice.failure, notice.url);
      aroundProgress(true, [&] {
        std::fprintf(stderr, "%s: %s for %s, retry %d in %lld.%03lld s%s\n", commandName,
                     reason.c_str(), AnsiToUtf8(notice.name).c_str(), notice.retry, ms / 1000,
                     ms % 1000, notice.wholeRun ? " (the whole run waits)" : "");
        std::fflush(stderr);
      });
      if (progress && notice.wholeRun) progress->Waiting(notice.resume, reason);
    };
    context.onRoute = [commandName, showBar](const RouteNotice& notice) {
      std::fprintf(stderr, "%s%s: %s\n", showBar ? "\n" : "", commandName,
                   RouteNoticeText(notice).c_str());
    };
  }
  const Control results = line.command == Command::Collect ? Control::Edit1
                          : line.command == Command::Check ? Control::Edit3
                                                           : Control::Edit4;
  std::atomic<long long> found{0};

  toolkit.SetAppendObserver([&](Control box, const std::string& text) {
    if (box != results) return;
    for (const std::string& item : SplitText(text, "\r\n")) {
      // Written per result, so a run that is cut short keeps what it found.
      aroundProgress(resultsOnTerminal, [&] { write(AnsiToUtf8(item) + "\n"); });
      ++found;
    }
  });

  std::shared_ptr<NameStream> names;
  if (readsNames) {
    names = std::make_shared<NameStream>(inputDescriptor, !standardInput,
                                         standardInput ? "(stdin)" : line.file, programStop, Tell,
                                         [&] { stopRun(Cut::InputFailed, ""); });
    if (report) {
      // Rows as names end, so a run killed outright leaves what it knew; put in order at the end.
      names->SetSettledObserver([&](const std::string& name, const NameResult& result) {
        if (!report->Append(ReportRow(filing, name, result, routes))) {
          stopRun(Cut::WriteFailed, line.reportFile + ": " + SystemReason(report->error()));
        }
      });
    }
    names->Start();
  }
  if (showBar) {
    const char* hitWord = line.command == Command::Check    ? "free"
                          : line.command == Command::Filing ? "filed"
                                                            : nullptr;
    progress = std::make_unique<ProgressLine>(
        STDERR_FILENO, commandName, hitWord, [&]() -> ProgressCounts {
          const long long hits = found.load();
          return {.done = names ? names->Settled() : static_cast<std::size_t>(hits),
                  .total = names ? names->Known() : static_cast<std::size_t>(line.count),
                  .hits = hits,
                  .failed = failedSoFar.load()};
        });
  }
  // The job runs on a thread of its own, so that after a signal the end waits for requests in
  // flight only as long as their grace, not for however long their abort takes to be seen.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::thread job([&] {
    switch (line.command) {
      case Command::Collect:
        toolkit.WriteText(Control::Edit2, std::to_string(line.count));
        toolkit.WriteText(Control::Edit5, std::to_string(line.maxLength));
        toolkit.StartWorker([&context] { CollectExpiredDomains(context); });
        break;
      case Command::Check:
        CheckAvailability(context, names);
        break;
      case Command::Filing:
        CheckFiling(context, names);
        break;
      default:
        break;
    }
    toolkit.WaitForWorkers();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneChanged.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    while (!done) {
      doneChanged.wait_for(lock, std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> cutLock(cutMutex);
      const bool endsBySignal = cut == Cut::Signal || cut == Cut::OutputClosed;
      if (endsBySignal &&
          RunStop::Clock::now() >= stoppedAt + line.settings.Timings.stopGrace + kAfterTheGrace) {
        break;
      }
    }
  }
  // Not done: the summary goes first, what is still in flight counts as not asked, and the
  // aborted requests return soon after.
  if (done) job.join();
  if (names) names->Join();

  Cut ended;
  {
    std::lock_guard<std::mutex> lock(cutMutex);
    ended = cut;
  }
  int status = 0;
  std::string lastWords;
  if (report) {
    std::string rows = ReportHeader(filing, routes);
    for (const auto& [name, result] : names->Results())
      rows += ReportRow(filing, name, result, routes);
    if (!report->Rewrite(rows)) {
      lastWords = line.reportFile + ": " + SystemReason(report->error());
      status = 1;
    } else if (const std::string error = report->Commit(); !error.empty()) {
      lastWords = error;
      status = 2;
    }
  }
  if (failedList) {
    // In input order: the names that failed, then after a cut also those never asked.
    std::string list;
    for (const std::string& name : names->Unanswered()) list += AnsiToUtf8(name) + "\n";
    if (!failedList->Rewrite(list)) {
      lastWords = line.failedFile + ": " + SystemReason(failedList->error());
      status = 1;
    } else if (const std::string error = failedList->Commit(); !error.empty()) {
      lastWords = error;
      status = 2;
    }
  }

  if (progress) progress->Finish();  // its line cleared before the summary
  // "check: 300 read, 98 free, 7 failed (5 timed out; 2 HTTP 429 from host:443)"
  const JobRunPtr run = line.command == Command::Collect ? context.collectorRun.load()
                        : line.command == Command::Check ? context.availabilityRun.load()
                                                         : context.filingRun.load();
  const long long failed = run ? run->failures.Total() : 0;
  std::string summary = std::string(commandName) + ": ";
  if (line.command == Command::Collect) {
    summary += std::to_string(found.load()) + " collected";
  } else {
    summary += std::to_string(names->read()) + " read, ";
    if (names->skipped() > 0) summary += LinesSkipped(names->skipped()) + ", ";
    if (names->repeated() > 0) summary += std::to_string(names->repeated()) + " repeated, ";
    summary += std::to_string(found.load()) + (line.command == Command::Check ? " free" : " filed");
  }
  summary += ", " + std::to_string(failed) + " failed";
  if (failed > 0) summary += " (" + run->failures.Summary() + ")";
  if (ended != Cut::None) {
    summary += line.command == Command::Collect
                   ? std::string(", paging stopped")
                   : ", " + std::to_string(names->Count(NameOutcome::NotAsked)) + " not asked";
  } else if (run && !run->endedShort.empty()) {
    summary += ", stopped early: " + run->endedShort;
  }
  summary += CutWords(ended);
  std::fprintf(stderr, "%s\n", summary.c_str());
  // With several routes, a line for each: where the run's requests went and how they fared.
  if (run && run->requests.RouteCount() > 1) {
    for (const RouteReport& route : run->requests.RouteReports()) {
      std::fprintf(stderr, "%s\n", RouteReportLine(route).c_str());
    }
  }

  if (ended == Cut::WriteFailed) {
    std::lock_guard<std::mutex> lock(cutMutex);
    lastWords = writeError;
    status = 1;
  } else if (ended == Cut::InputFailed) {
    lastWords = names->InputError();
    status = 2;
  }
  if (!lastWords.empty()) std::fprintf(stderr, "domain-hunter: %s\n", lastWords.c_str());
  std::fflush(stderr);
  if (job.joinable()) job.join();
  // A signal decides the status whatever else happened; so does a reader that went away.
  if (const int signal = StopSignals::Caught(); signal != 0)
    return {.status = 128 + signal, .signal = signal};
  if (ended == Cut::OutputClosed) return {.status = 128 + SIGPIPE, .signal = SIGPIPE};
  if (status != 0) return {.status = status};
  return {.status = failed > 0 ? 3 : 0};
}

}  // namespace dh
