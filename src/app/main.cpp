// The program: the window, or one of the headless commands on the same jobs.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/window_app.h"
#include "cli/command_line.h"
#include "cli/demo.h"
#include "cli/run_command.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  dh::ParsedCommandLine parsed = dh::ParseCommandLine(arguments);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n", dh::ErrorLine(parsed).c_str());
    return 2;
  }
  dh::CommandLine& line = parsed.line;
  if (line.command == dh::Command::Help) {
    std::fputs(dh::UsageText().c_str(), stdout);
    return 0;
  }
  std::unique_ptr<dh::Demo> demo;
  if (line.demo) {
    demo = std::make_unique<dh::Demo>(line);
    if (!demo->ok()) {
      std::fprintf(stderr, "domain-hunter: cannot start the demo endpoints\n");
      return 1;
    }
  }
  dh::SetWebSettings(line.web);
  if (line.command != dh::Command::Window) return dh::RunCommand(line);
  return dh::RunWindow(argc, argv, line.settings);
}
