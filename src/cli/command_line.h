#pragma once
// The command line, shared by the window and the headless commands; parsed once at start-up.

#include <string>
#include <vector>

#include "shell/settings.h"
#include "web/web_request.h"

namespace dh {

enum class Command { Window, Collect, Check, Filing, Help };

struct CommandLine {
  Command command = Command::Window;
  std::string file;   // check/filing: names from here, else standard input
  int count = 1000;   // collect: how many names
  int maxLength = 4;  // collect: the greatest name length the listing is asked for
  Settings settings;
  WebSettings web;
  bool demo = false;
  bool quiet = false;
};

struct ParsedCommandLine {
  CommandLine line;
  std::string error;  // one line naming the bad argument; empty when the line is good
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();

}  // namespace dh
