#include "cli/command_line.h"

#include <cstdlib>
#include <utility>

#include "cli/options.h"
#include "cli/settings_file.h"

#ifndef DH_VERSION
#error "DH_VERSION comes from the build: the project's version"
#endif

namespace dh {
namespace {

struct Given {
  const Option* option;
  std::string value;
};

// Options and the command as written, each value checked on the way; "" or the usage error.
std::string ReadArguments(const std::vector<std::string>& arguments, CommandLine& line,
                          std::vector<Given>& given) {
  bool commandSeen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.starts_with("--")) {
      const auto equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      const bool hasValue = equals != std::string::npos;
      std::string value = hasValue ? argument.substr(equals + 1) : "";
      const Option* option = FindOption(std::string_view(name).substr(2));
      if (!option) return "unknown option " + name;
      if (!option->takesValue) {
        if (hasValue) return "option " + name + " takes no value";
        value = "true";
      } else if (!hasValue) {
        if (i + 1 >= arguments.size()) return "option " + name + " needs a value";
        value = arguments[++i];
      }
      if (std::string why = option->set(line, value); !why.empty()) {
        return "bad value '" + ShownArgument(value) + "' for " + name + ": " + why;
      }
      given.push_back({option, std::move(value)});
      continue;
    }
    if (!commandSeen) {
      commandSeen = true;
      if (argument == "collect")
        line.command = Command::Collect;
      else if (argument == "check")
        line.command = Command::Check;
      else if (argument == "filing")
        line.command = Command::Filing;
      else
        return "unknown command " + ShownArgument(argument);
      continue;
    }
    if ((line.command == Command::Check || line.command == Command::Filing) && line.file.empty()) {
      line.file = argument;
      continue;
    }
    return "unexpected argument " + ShownArgument(argument);
  }
  return "";
}

// What no single option can tell: whether the command takes it. The command may come last.
std::string CheckAcrossOptions(const CommandLine& line, const std::vector<Given>& given) {
  for (const Given& each : given) {
    if ((each.option->commands & CommandBit(line.command)) == 0) {
      return "option --" + std::string(each.option->name) + " belongs to " +
             CommandsText(each.option->commands);
    }
  }
  return "";
}

bool GivenOption(const std::vector<Given>& given, std::string_view name) {
  for (const Given& each : given) {
    if (each.option->name == name) return true;
  }
  return false;
}

}  // namespace

std::string DefaultSettingsFile(const char* xdgConfigHome, const char* home) {
  std::string folder;
  // The XDG rule: a relative XDG_CONFIG_HOME is ignored.
  if (xdgConfigHome && xdgConfigHome[0] == '/') {
    folder = xdgConfigHome;
  } else if (home && *home) {
    folder = std::string(home) + "/.config";
  } else {
    return "";
  }
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/domain-hunter/domain-hunter.ini";
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& defaultSettingsFile) {
  ParsedCommandLine result;
  // Both answer at once, whatever else the line holds, and neither reads the settings file: a
  // broken file must not keep anyone from asking for help.
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "--version") {
      result.line.command = argument == "--help" ? Command::Help : Command::Version;
      return result;
    }
  }

  CommandLine written;
  std::vector<Given> given;
  result.error = ReadArguments(arguments, written, given);
  if (result.error.empty()) result.error = CheckAcrossOptions(written, given);
  if (!result.error.empty()) return result;

  // The settings file first, then the command line's options again on top of it.
  CommandLine& line = result.line;
  line.command = written.command;
  line.file = written.file;
  const bool named = !written.settingsFile.empty();
  line.settingsFile = named ? written.settingsFile : defaultSettingsFile;
  if (!line.settingsFile.empty()) {
    result.error = ReadSettingsFile(line.settingsFile, named, line);
    if (!result.error.empty()) {
      result.inSettingsFile = true;
      return result;
    }
  }
  for (const Given& each : given) each.option->set(line, each.value);
  // The fakes run on loopback, where a proxy from the settings file would only be in the way.
  if (line.demo && !GivenOption(given, "proxy")) {
    line.settings.Proxies.clear();
  }
  return result;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  return ParseCommandLine(arguments,
                          DefaultSettingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
}

std::string ErrorLine(const ParsedCommandLine& parsed) {
  return "domain-hunter: " + parsed.error + (parsed.inSettingsFile ? "" : " (see --help)");
}

std::string UsageText() {
  return "usage: domain-hunter [OPTIONS]                      open the window\n"
         "       domain-hunter collect [--count N] [--max-length L] [OPTIONS]\n"
         "       domain-hunter check [FILE] [OPTIONS]         names from FILE or standard input\n"
         "       domain-hunter filing [FILE] [OPTIONS]        prints \"name|title\"\n"
         "\n"
         "Names are UTF-8, one per line; results go to standard output as they are found.\n"
         "\n"
         "  --count N                   collect: how many names (default 1000)\n"
         "  --max-length L              collect: greatest name length, 0-100 (default 4)\n"
         "  --failed FILE               check, filing: write each name whose request failed\n"
         "  --expired-list-host H[:P]   the expired-domain listing\n"
         "  --availability-host H[:P]   the availability endpoint\n"
         "  --filing-host H[:P]         the ICP-filing search site\n"
         "  --ca-file PEM               trust this CA beside the system store\n"
         "  --insecure                  accept certificate faults (unknown CA, name, dates)\n"
         "  --proxy URL                 http://, socks5:// or socks5h://[USER:PASSWORD@]HOST:PORT\n"
         "  --filing-delay-ms N         wait between filing lookups (default 0)\n"
         "  --availability-workers N    availability requests at once, 1-16 (default 16)\n"
         "  --retries N                 tries again after a failure, 0-10 (default 0)\n"
         "  --config FILE               the settings file (default\n"
         "                              $XDG_CONFIG_HOME/domain-hunter/domain-hunter.ini)\n"
         "  --demo                      use built-in fake endpoints on 127.0.0.1\n"
         "  --quiet                     no progress on standard error\n"
         "  --version                   the program's version\n"
         "  --help                      this text\n"
         "\n"
         "The settings file holds KEY = VALUE lines, KEY one of the options from\n"
         "--expired-list-host to --retries without its dashes (insecure = true or false);\n"
         "the command line overrides it.\n";
}

std::string VersionText() {
  return std::string("domain-hunter ") + DH_VERSION + "\n";
}

}  // namespace dh
