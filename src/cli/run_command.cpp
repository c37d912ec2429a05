#include "cli/run_command.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "util/charset.h"
#include "util/text.h"

namespace dh {
namespace {

// Names from a UTF-8 stream, one per line: CR LF or LF, a final line break optional, blank lines
// skipped. Joined as an edit box holds them.
std::string ReadNames(std::istream& in, std::size_t& count) {
  std::string box;
  std::string line;
  count = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (TrimText(line).empty()) continue;
    box += Utf8ToAnsi(line) + "\r\n";
    ++count;
  }
  return box;
}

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
  SetProgramCodePage(936);
  std::size_t read = 0;
  std::string names;
  if (line.command == Command::Check || line.command == Command::Filing) {
    if (line.file.empty() || line.file == "-") {
      names = ReadNames(std::cin, read);
    } else {
      std::ifstream file(line.file, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "domain-hunter: cannot read %s\n", line.file.c_str());
        return 2;
      }
      names = ReadNames(file, read);
    }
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
    std::fprintf(stderr, "%s: %zu names read, %lld found, %lld requests failed\n",
                 CommandName(line.command), read, found.load(),
                 static_cast<long long>(state.EmptyReplies.load()));
  }
  return 0;
}

}  // namespace dh
