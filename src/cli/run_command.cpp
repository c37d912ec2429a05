#include "cli/run_command.h"

#include <cstdio>

#include "cli/command_run.h"
#include "util/charset.h"

namespace dh {

CommandEnd RunCommand(const CommandLine& line) {
  if (line.command == Command::Help || line.command == Command::Version) {
    std::fputs((line.command == Command::Help ? UsageText() : VersionText()).c_str(), stdout);
    return {};
  }
  SetProgramCodePage(936);
  CommandRun run(line);
  if (const int status = run.OpenOutputs(); status != 0) return {.status = status};
  run.Read();
  run.Ask();
  run.Settle();
  return run.Commit();
}

}  // namespace dh
