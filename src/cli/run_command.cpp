#include "cli/run_command.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "util/file_bytes.h"
#include "cli/name_input.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "util/charset.h"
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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

int RunCommand(const CommandLine& line) {
  if (line.command == Command::Help || line.command == Command::Version) {
    std::fputs((line.command == Command::Help ? UsageText() : VersionText()).c_str(), stdout);
    return 0;
  }
  SetProgramCodePage(936);
  // Before the input is read: a job that cannot ask anybody must not wait for its names first.
  if (const std::string missing = MissingHost(line); !missing.empty()) {
    std::fprintf(stderr, "domain-hunter: %s\n", missing.c_str());
    return 2;
  }
  FilePtr failedFile;
  if (!line.failedFile.empty()) {
    failedFile.reset(std::fopen(line.failedFile.c_str(), "wb"));
    if (!failedFile) {
      std::fprintf(stderr, "domain-hunter: cannot write %s: %s\n", line.failedFile.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }
  NameInput input;
  std::string names;
  if (line.command == Command::Check || line.command == Command::Filing) {
    const bool standardInput = line.file.empty() || line.file == "-";
    const std::string source = standardInput ? "(stdin)" : line.file;
    std::string bytes;
    const int error =
        standardInput ? ReadDescriptorBytes(STDIN_FILENO, bytes) : ReadFileBytes(line.file, bytes);
    if (error != 0) {
      std::fprintf(stderr, "domain-hunter: %s: %s\n", source.c_str(), SystemReason(error).c_str());
      return 2;
    }
    input = ReadNames(bytes);
    names = std::move(input.names);
    std::fputs(SkippedLinesReport(input, source).c_str(), stderr);
  }

  MemoryToolkit toolkit;
  SharedState state;
  JobContext context{toolkit, state, line.settings};
  if (failedFile) {
    // Written as it happens, so a run that is cut short still leaves what to try again.
    context.onFailedName = [file = failedFile.get()](const JobRun&, const std::string& name,
                                                     const WebFailure&) {
      const std::string out = AnsiToUtf8(name) + "\n";
      std::fwrite(out.data(), 1, out.size(), file);
      std::fflush(file);
    };
  }
  const char* commandName = CommandName(line.command);
  const bool showBar = !line.quiet && ::isatty(STDERR_FILENO);
  if (!line.quiet) {
    context.onRetry = [commandName, showBar](const RetryNotice& notice) {
      const auto ms = static_cast<long long>(notice.wait.count());
      std::fprintf(stderr, "%s%s: %s for %s, retry %d in %lld.%03lld s%s\n", showBar ? "\n" : "",
                   commandName, RunFailures::Describe(notice.failure, notice.url).c_str(),
                   AnsiToUtf8(notice.name).c_str(), notice.retry, ms / 1000, ms % 1000,
                   notice.wholeRun ? " (the whole run waits)" : "");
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
      const std::string out = AnsiToUtf8(item) + "\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      ++found;
    }
    // Flushed per result, so a run that is cut short keeps what it found.
    std::fflush(stdout);
  });
  if (showBar) {
    toolkit.SetPanelObserver([](const std::vector<DrawOp>& drawing) {
      for (const DrawOp& op : drawing) {
        if (op.kind == DrawOp::Kind::Text) {
          std::fprintf(stderr, "\r%s   ", AnsiToUtf8(op.text).c_str());
        }
      }
    });
  }

  switch (line.command) {
    case Command::Collect:
      toolkit.WriteText(Control::Edit2, std::to_string(line.count));
      toolkit.WriteText(Control::Edit5, std::to_string(line.maxLength));
      toolkit.StartWorker([&context] { CollectExpiredDomains(context); });
      break;
    case Command::Check:
      toolkit.WriteText(Control::Edit1, names);
      CheckAvailability(context);
      break;
    case Command::Filing:
      toolkit.WriteText(Control::Edit3, names);
      CheckFiling(context);
      break;
    default:
      break;
  }
  toolkit.WaitForWorkers();

  if (showBar) std::fputs("\n", stderr);
  if (!line.quiet) {
    // "check: 300 read, 98 free, 7 failed (5 timed out; 2 HTTP 429 from host:443)"
    const JobRunPtr run = line.command == Command::Collect ? context.collectorRun.load()
                          : line.command == Command::Check ? context.availabilityRun.load()
                                                           : context.filingRun.load();
    std::string summary = std::string(commandName) + ": ";
    if (line.command == Command::Collect) {
      summary += std::to_string(found.load()) + " collected";
    } else {
      summary += std::to_string(input.read) + " read, ";
      if (input.skipped > 0) summary += std::to_string(input.skipped) + " lines skipped, ";
      summary +=
          std::to_string(found.load()) + (line.command == Command::Check ? " free" : " filed");
    }
    summary += ", " + std::to_string(run ? run->failures.Total() : 0) + " failed";
    if (run && run->failures.Total() > 0) summary += " (" + run->failures.Summary() + ")";
    std::fprintf(stderr, "%s\n", summary.c_str());
    if (run && run->requests.RouteCount() > 1) {
      for (const RouteReport& route : run->requests.RouteReports())
        std::fprintf(stderr, "%s\n", RouteReportLine(route).c_str());
    }
  }
  return 0;
}

}  // namespace dh
