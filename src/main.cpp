// The program: the window, or one of the headless commands on the same jobs. Above both: the
// command line is read here, and each shell gets what it needs of it.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/startup_error.h"
#include "app/window_app.h"
#include "cli/demo.h"
#include "cli/run_command.h"
#include "cli/stop_signals.h"
#include "config/command_line.h"
#include "web/web_library.h"
#include "web/web_request.h"

namespace {

// Everything the program owns lives in here, so that a run ended by a signal has aborted and
// joined its requests, joined the pool's reaper and ended libcurl before the signal ends it.
dh::CommandEnd RunProgram(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  dh::ParsedCommandLine parsed = dh::ParseCommandLine(arguments);
  for (const std::string& warning : parsed.warnings) {
    std::fprintf(stderr, "domain-hunter: %s\n", warning.c_str());
  }
  if (!parsed.error.empty()) {
    const std::string message = dh::ErrorLine(parsed);
    std::fprintf(stderr, "%s\n", message.c_str());
    // Started from a menu, nobody sees standard error: the window says it before it would open.
    if (parsed.inSettingsFile && parsed.line.command == dh::Command::Window) {
      dh::ShowStartupErrorAlone(argc, argv, message);
    }
    return {.status = 2};
  }
  dh::CommandLine& line = parsed.line;
  if (line.command == dh::Command::Help) {
    std::fputs(dh::UsageText().c_str(), stdout);
    return {};
  }
  std::unique_ptr<dh::Demo> demo;
  if (line.demo) {
    demo = std::make_unique<dh::Demo>(line);
    if (!demo->ok()) {
      std::fprintf(stderr, "domain-hunter: cannot start the demo endpoints\n");
      return {.status = 1};
    }
  }
  dh::SetWebSettings(line.web);
  // Before any job's thread: the kept connections and their reaper live as long as this, and its
  // end aborts what is still in flight and joins the reaper before curl is cleaned up.
  std::string webError;
  const std::unique_ptr<dh::WebLibrary> web = dh::WebLibrary::Start(&webError);
  if (!web) {
    std::fprintf(stderr, "domain-hunter: %s\n", webError.c_str());
    return {.status = 1};
  }
  if (line.command != dh::Command::Window) return dh::RunCommand(line);
  const int status = dh::RunWindow(argc, argv, line.settings, line.settingsFile, parsed.warnings,
                                   &dh::ProgramStop());
  return {.status = status, .signal = dh::StopSignals::Caught()};
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread, so that every thread made later has the stop signals blocked.
  dh::BlockStopSignals();
  const dh::CommandEnd end = RunProgram(argc, argv);
  if (end.signal != 0) dh::EndBySignal(end.signal);
  return end.status;
}
