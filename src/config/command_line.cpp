#include "config/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <utility>

#include "config/options.h"
#include "config/settings_file.h"

#ifndef DH_VERSION
#error "DH_VERSION comes from the build: the project's version"
#endif

namespace dh {
namespace {

struct Given {
  const Option* option;
  std::string value;
  std::string name;  // as given: "no-journal" for the journal option
};

// getopt_long's code for the option at `index` in the table, and for its --no- form.
constexpr int kFirstCode = 256;
int CodeOf(std::size_t index, bool negated) {
  return kFirstCode + static_cast<int>(index) * 2 + (negated ? 1 : 0);
}

// The table as getopt_long reads it, with the --no- forms of the flags that have one.
class LongOptions {
 public:
  LongOptions() {
    const std::span<const Option> options = Options();
    names_.reserve(options.size() * 2);
    for (std::size_t i = 0; i < options.size(); ++i) {
      const Option& each = options[i];
      Add(std::string(each.name), each.takesValue, CodeOf(i, false));
      if (each.negatable) Add("no-" + std::string(each.name), false, CodeOf(i, true));
    }
    table_.push_back({nullptr, 0, nullptr, 0});
  }
  const option* table() const { return table_.data(); }
  const std::vector<std::string>& names() const { return names_; }
  std::vector<std::string_view> views() const { return {names_.begin(), names_.end()}; }
  // The option spelled `name` in full (no dashes), or nullptr; `negated` for a --no- form.
  const Option* Find(std::string_view name, bool& negated) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) {
        negated = (table_[i].val - kFirstCode) % 2 == 1;
        return &Options()[static_cast<std::size_t>(table_[i].val - kFirstCode) / 2];
      }
    }
    return nullptr;
  }

 private:
  void Add(std::string name, bool takesValue, int code) {
    names_.push_back(std::move(name));
    table_.push_back(
        {names_.back().c_str(), takesValue ? required_argument : no_argument, nullptr, code});
  }
  std::vector<std::string> names_;  // reserved: table_ points into it
  std::vector<option> table_;
};

std::string WithSuggestion(std::string message, const std::string& near, std::string_view dashes) {
  if (!near.empty()) message += "; did you mean " + std::string(dashes) + near + "?";
  return message;
}

// `written` as typed, dashes and all; `meant` the option it abbreviates, if any.
std::string UnknownOption(std::string_view written, const LongOptions& options,
                          std::string meant = "") {
  std::string_view name = written;
  while (name.starts_with('-')) name.remove_prefix(1);
  if (meant.empty()) meant = NearestName(name, options.views());
  return WithSuggestion("unknown option " + ShownArgument(written), meant, "--");
}

// Why getopt_long refused the option at `token` ('?' or ':'): the message names it as typed.
std::string RefusedOption(const std::string& token, const LongOptions& options) {
  if (!token.starts_with("--")) return UnknownOption(token, options);
  const auto equals = token.find('=');
  const std::string written = token.substr(0, equals);
  bool negated = false;
  const Option* option = options.Find(std::string_view(written).substr(2), negated);
  if (!option) return UnknownOption(written, options);
  if (equals != std::string::npos && (negated || !option->takesValue)) {
    return "option " + written + " takes no value";
  }
  return "option " + written + " needs a value";
}

struct Reading {
  CommandLine& line;
  std::vector<Given>& given;
  bool commandSeen = false;
  std::string fileFaults;  // a proxy list's bad lines, told once the whole line is read
  bool inFile = false;     // the error is a file's (a proxy list's), not the command line's
  std::map<std::string, std::string>* readFiles = nullptr;
};

// The command, then FILE for the commands that read names.
std::string ReadPositional(const std::string& argument, Reading& reading) {
  CommandLine& line = reading.line;
  if (!reading.commandSeen) {
    reading.commandSeen = true;
    static constexpr std::pair<std::string_view, Command> kCommands[] = {
        {"collect", Command::Collect}, {"check", Command::Check}, {"filing", Command::Filing}};
    for (const auto& [name, command] : kCommands) {
      if (argument == name) {
        line.command = command;
        return "";
      }
    }
    return WithSuggestion("unknown command " + ShownArgument(argument),
                          NearestName(argument, {"collect", "check", "filing"}), "");
  }
  if ((line.command == Command::Check || line.command == Command::Filing) && line.file.empty()) {
    line.file = argument;
    return "";
  }
  return "unexpected argument " + ShownArgument(argument);
}

// Options and the command as written, each value checked on the way; "" or the usage error.
// getopt_long splits --opt=value from --opt value and leaves the order alone ('-'), so the
// command may come anywhere; opterr = 0 keeps its own messages off standard error, and the names
// it would take abbreviated are refused here, so that no script comes to rely on them.
std::string ReadArguments(const std::vector<std::string>& arguments, Reading& reading) {
  const LongOptions options;
  std::vector<std::string> copies;
  copies.reserve(arguments.size() + 1);
  copies.push_back("domain-hunter");
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& each : copies) argv.push_back(each.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  std::vector<std::string> warnings;  // the second reading, over the settings file, keeps them
  OptionTarget target{reading.line, warnings, reading.readFiles};
  opterr = 0;
  optind = 0;  // glibc: start afresh
  for (;;) {
    const int at = std::max(optind, 1);
    int index = -1;
    const int code = getopt_long(argc, argv.data(), "-:h", options.table(), &index);
    if (code == -1) break;
    if (code == 1) {
      if (std::string why = ReadPositional(optarg, reading); !why.empty()) return why;
      continue;
    }
    const std::string token = at < argc ? copies[static_cast<std::size_t>(at)] : "";
    if (code == 'h') continue;  // answered before the parse; here only inside "-hh"
    if (code < kFirstCode) return RefusedOption(token, options);
    const std::size_t table = static_cast<std::size_t>(code - kFirstCode) / 2;
    const bool negated = (code - kFirstCode) % 2 == 1;
    const Option& option = Options()[table];
    const std::string full = (negated ? "no-" : "") + std::string(option.name);
    const std::string written = token.substr(0, token.find('='));
    if (written != "--" + full) return UnknownOption(written, options, full);
    if (!option.set) return "option --" + full + " is answered on its own";
    const std::string value = option.takesValue ? optarg : negated ? "false" : "true";
    if (std::string why = option.set(target, value); !why.empty()) {
      // A list file's own faults; read on, so that the command is known (the window shows them
      // in a box) and a usage error still comes first.
      if (option.namesItsPlace && why.starts_with(ShownArgument(value) + ":")) {
        if (reading.fileFaults.empty()) reading.fileFaults = why;
        continue;
      }
      return "bad value '" + ShownArgument(value) + "' for --" + full + ": " + why;
    }
    reading.given.push_back({&option, value, full});
  }
  // What follows "--" is never an option.
  for (int i = optind; i < argc; ++i) {
    if (std::string why = ReadPositional(copies[static_cast<std::size_t>(i)], reading);
        !why.empty()) {
      return why;
    }
  }
  reading.inFile = !reading.fileFaults.empty();
  return reading.fileFaults;
}

// The same file under two names: the same path once made full, or the same file on disk.
bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ignored;
  const auto full = [&ignored](const std::string& path) {
    return std::filesystem::absolute(path, ignored).lexically_normal();
  };
  return full(a) == full(b) || std::filesystem::equivalent(a, b, ignored);
}

// What no single option can tell: whether the command takes it (the command may come last), and
// two outputs that would overwrite each other.
std::string CheckAcrossOptions(const CommandLine& line, const std::vector<Given>& given) {
  for (const Given& each : given) {
    if ((each.option->commands & CommandBit(line.command)) == 0) {
      return "option --" + each.name + " belongs to " + CommandsText(each.option->commands);
    }
  }
  if (SameFile(line.reportFile, line.failedFile)) {
    return "--report and --failed name the same file " + ShownArgument(line.reportFile);
  }
  return "";
}

bool SetsProxies(const Option* option) {
  return option->name == "proxy" || option->name == "proxy-list";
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
    if (argument == "--help" || argument == "-h" || argument == "--version") {
      result.line.command = argument == "--version" ? Command::Version : Command::Help;
      return result;
    }
  }

  CommandLine written;
  std::vector<Given> given;
  std::map<std::string, std::string> readFiles;
  Reading reading{written, given};
  reading.readFiles = &readFiles;
  result.error = ReadArguments(arguments, reading);
  if (result.error.empty() || reading.inFile) {
    if (std::string usage = CheckAcrossOptions(written, given); !usage.empty()) {
      result.error = usage;
      reading.inFile = false;
    }
  }
  if (!result.error.empty()) {
    result.inSettingsFile = reading.inFile;
    result.line.command = written.command;
    return result;
  }

  // The settings file first, then the command line's options again on top of it.
  CommandLine& line = result.line;
  line.command = written.command;
  line.file = written.file;
  const bool named = !written.settingsFile.empty();
  line.settingsFile = named ? written.settingsFile : defaultSettingsFile;
  if (!line.settingsFile.empty()) {
    result.error = ReadSettingsFile(line.settingsFile, named, line, result.warnings);
    if (!result.error.empty()) {
      result.inSettingsFile = true;
      return result;
    }
  }
  OptionTarget target{line, result.warnings, &readFiles};
  bool proxiesGiven = false;
  for (const Given& each : given) {
    // Proxies on the command line replace the file's whole list.
    if (SetsProxies(each.option) && !proxiesGiven) {
      line.settings.Proxies.clear();
      proxiesGiven = true;
    }
    // Checked once already; only a file changed in between fails here.
    if (std::string why = each.option->set(target, each.value); !why.empty()) {
      result.error = why;
      result.inSettingsFile = true;
      return result;
    }
  }
  // The fakes run on loopback, where the settings file's proxies would only be in the way.
  if (line.demo && !proxiesGiven) line.settings.Proxies.clear();
  std::vector<std::string>& warnings = result.warnings;
  // A list file named twice is one warning.
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    warnings.erase(std::remove(warnings.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               warnings.end(), warnings[i]),
                   warnings.end());
  }
  return result;
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed = ParseCommandLine(
      arguments, DefaultSettingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
  parsed.line.settings.RdapCacheFile =
      DefaultRdapCacheFile(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
  return parsed;
}

std::string DefaultRdapCacheFile(const char* xdgCacheHome, const char* home) {
  std::filesystem::path folder;
  if (xdgCacheHome && std::filesystem::path(xdgCacheHome).is_absolute()) {
    folder = xdgCacheHome;
  } else if (home && *home) {
    folder = std::filesystem::path(home) / ".cache";
  } else {
    return "";
  }
  return (folder / "domain-hunter" / "rdap-dns.json").string();
}

std::string ErrorLine(const ParsedCommandLine& parsed) {
  std::string message;
  std::string_view rest = parsed.error;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    message += (message.empty() ? "" : "\n") + std::string("domain-hunter: ") +
               std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return message + (parsed.inSettingsFile ? "" : " (see --help)");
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
         "  --failed FILE               check, filing: write each name that got no answer\n"
         "  --report FILE               check, filing: a CSV row for every name read\n"
         "  --expired-list-host H[:P]   the expired-domain listing\n"
         "  --availability-host H[:P]   the availability endpoint\n"
         "  --filing-host H[:P]         the ICP-filing search site\n"
         "  --ca-file PEM               trust this CA beside the system store\n"
         "  --insecure                  accept certificate faults (unknown CA, name, dates)\n"
         "  --no-insecure               undo insecure = true of the settings file\n"
         "  --proxy URL                 http://, socks5:// or "
         "socks5h://[USER:PASSWORD@]HOST:PORT\n"
         "                              (again for more proxies; '' goes direct)\n"
         "  --proxy-list FILE           proxy URLs, one a line (# comments)\n"
         "  --filing-delay-ms N         least time between two filing lookups on one proxy\n"
         "                              (default 0)\n"
         "  --availability-workers N    availability requests at once, 1-16 (default 16)\n"
         "  --availability-rate N       availability requests per second on one proxy (and\n"
         "                              RDAP server), 0-1000 (default: reseller 0, no cap;\n"
         "                              RDAP 10)\n"
         "  --availability-source S     rdap or reseller (default: reseller when its host is\n"
         "                              set, else rdap: the registries' own RDAP service)\n"
         "  --rdap-bootstrap FILE|URL   the RDAP bootstrap to use alone (default: IANA's,\n"
         "                              cached in $XDG_CACHE_HOME/domain-hunter)\n"
         "  --retries N                 tries again after a failure, 0-10 (default 0)\n"
         "  --backoff-ms N              the wait before the first retry, doubled for each\n"
         "                              further one, 0-60000 (default 1000)\n"
         "  --route-rest-ms N           the first rest of a failing proxy, doubled while it\n"
         "                              keeps failing, 0-600000 (default 30000)\n"
         "  --stop-grace-ms N           requests in flight at a stop, before they are\n"
         "                              aborted, 0-2000 (default 2000)\n"
         "  --no-journal, --journal     the window: keep no journal of its lists\n"
         "  --config FILE               the settings file (default\n"
         "                              $XDG_CONFIG_HOME/domain-hunter/domain-hunter.ini)\n"
         "  --demo                      use built-in fake endpoints on 127.0.0.1\n"
         "  --quiet                     no progress on standard error\n"
         "  --progress                  the progress line also when the output is a pipe\n"
         "  --version                   the program's version\n"
         "  -h, --help                  this text\n"
         "\n"
         "The settings file holds KEY = VALUE lines, KEY one of the options from\n"
         "--expired-list-host to --journal without its dashes (insecure = true or false);\n"
         "proxy may be given on several lines. The command line overrides it.\n";
}

std::string VersionText() {
  return std::string("domain-hunter ") + DH_VERSION + "\n";
}

}  // namespace dh
