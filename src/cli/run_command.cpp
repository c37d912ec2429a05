#include "cli/run_command.h"

#include <csignal>
#include <cstdio>

#include "cli/command_run.h"
#include "util/charset.h"

namespace dh {

int RunCommand(const CommandLine& line) {
  if (line.command == Command::Help || line.command == Command::Version) {
    std::fputs((line.command == Command::Help ? UsageText() : VersionText()).c_str(), stdout);
    return 0;
  }
  SetProgramCodePage(936);
  // A reader that goes away is a failed write like any other, told by EPIPE, not a silent death;
  // so is a file grown past its size limit.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  CommandRun run(line);
  if (const int status = run.OpenOutputs(); status != 0) return status;
  run.Read();
  run.Ask();
  run.Settle();
  return run.Commit();
}

}  // namespace dh
