#include "cli/run_command.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/file_bytes.h"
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

}  // namespace

int RunCommand(const CommandLine& line) {
  if (line.command == Command::Help || line.command == Command::Version) {
    std::fputs((line.command == Command::Help ? UsageText() : VersionText()).c_str(), stdout);
    return 0;
  }
  SetProgramCodePage(936);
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
  const Control results = line.command == Command::Collect ? Control::Edit1
                          : line.command == Command::Check ? Control::Edit3
                                                           : Control::Edit4;
  const bool showBar = !line.quiet && ::isatty(STDERR_FILENO);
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
    const std::string skipped =
        input.skipped > 0 ? std::to_string(input.skipped) + " lines skipped, " : "";
    std::fprintf(stderr, "%s: %zu names read, %s%lld found, %lld requests failed\n",
                 CommandName(line.command), input.read, skipped.c_str(), found.load(),
                 static_cast<long long>(state.EmptyReplies.load()));
  }
  return 0;
}

}  // namespace dh
