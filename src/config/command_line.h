#pragma once
// The command line over the settings file, shared by the window and the headless commands;
// parsed once at start-up by the entry point.

#include <string>
#include <vector>

#include "shell/settings.h"
#include "web/web_request.h"

namespace dh {

enum class Command { Window, Collect, Check, Filing, Help, Version };

struct CommandLine {
  Command command = Command::Window;
  std::string file;        // check/filing: names from here, else standard input
  std::string failedFile;  // check/filing: each name whose request failed goes here
  std::string reportFile;  // check/filing: a CSV row for every name read
  int count = 1000;        // collect: how many names
  int maxLength = 4;       // collect: the greatest name length the listing is asked for
  Settings settings;
  WebSettings web;
  bool demo = false;
  bool quiet = false;
  // The progress line even where standard output is a pipe (by default only the last job of a
  // pipe draws one); --quiet still wins.
  bool progress = false;
  // The full path of the settings file read, or of the one that would have been read had it
  // existed: where a message tells the user to set something. Empty when there is none.
  std::string settingsFile;
};

struct ParsedCommandLine {
  CommandLine line;
  // One line naming the bad argument; or a line per bad line of the settings file (or of a
  // proxy list), each with the file's path, the line and the key; empty when all is good.
  std::string error;
  bool inSettingsFile = false;  // the error is a file's, not a usage error
  // Said once each on standard error, and in the window before any job runs: a file of proxy
  // credentials others may read. The program goes on.
  std::vector<std::string> warnings;
};

// Where the settings file lives when --config names none: $XDG_CONFIG_HOME (when absolute) or
// $HOME/.config, then domain-hunter/domain-hunter.ini. Empty when neither is set.
std::string DefaultSettingsFile(const char* xdgConfigHome, const char* home);

// Where IANA's RDAP bootstrap is cached: $XDG_CACHE_HOME (when absolute) or $HOME/.cache, then
// domain-hunter/rdap-dns.json. Empty when neither is set.
std::string DefaultRdapCacheFile(const char* xdgCacheHome, const char* home);

// The settings file (the one --config names, which must exist, else `defaultSettingsFile` when it
// exists; empty reads none) with the command line over it. --help and --version read no file.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& defaultSettingsFile);
// The same with the settings file where the environment puts it: what main calls, for the
// window and the commands alike.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The message for a failed parse as it is printed (and shown in the window's box), without its
// final line break: "domain-hunter: ..." on every line, with a pointer to --help for usage errors.
std::string ErrorLine(const ParsedCommandLine& parsed);

std::string UsageText();
std::string VersionText();  // "domain-hunter 0.1\n"

}  // namespace dh
