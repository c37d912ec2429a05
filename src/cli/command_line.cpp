#include "cli/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace dh {
namespace {

bool ParseNumber(const std::string& text, int lowest, int highest, int& value) {
  int parsed = 0;
  const char* end = text.data() + text.size();
  auto [stop, fault] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || fault != std::errc() || stop != end || parsed < lowest || parsed > highest) {
    return false;
  }
  value = parsed;
  return true;
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// HOST[:PORT]: a name, an IPv4 address or a bracketed IPv6 address, and a port of 1 to 65535.
// Nothing that would change the URL's meaning (a path, a user, a query) gets through.
bool GoodHost(const std::string& text) {
  std::string host = text;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (char c : text.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    const std::string rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    if (!rest.empty()) port = rest.substr(1);
    host = "ip6";
  } else if (const auto colon = text.find(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) return false;
  int number = 0;
  return port.empty() || ParseNumber(port, 1, 65535, number);
}

// A CA file that cannot be read would only make every request fail later, without a word.
bool ReadableFile(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_regular_file(path, ignored) &&
         std::ifstream(path).good();
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine result;
  CommandLine& line = result.line;
  bool collectOnlyGiven = false;
  std::string collectOnlyName;
  bool commandSeen = false;
  for (const std::string& argument : arguments) {
    if (argument == "--help") {
      line.command = Command::Help;
      return result;
    }
  }

  using Setter = std::function<bool(const std::string&)>;
  const std::map<std::string, Setter> valued = {
      {"--count", [&](const std::string& v) { return ParseNumber(v, 1, 1 << 30, line.count); }},
      {"--max-length",
       [&](const std::string& v) { return ParseNumber(v, 0, 100, line.maxLength); }},
      {"--expired-list-host",
       [&](const std::string& v) {
         line.settings.ExpiredListHost = v;
         return GoodHost(v);
       }},
      {"--availability-host",
       [&](const std::string& v) {
         line.settings.AvailabilityCheckHost = v;
         return GoodHost(v);
       }},
      {"--filing-host",
       [&](const std::string& v) {
         line.settings.FilingSearchHost = v;
         return GoodHost(v);
       }},
      {"--ca-file",
       [&](const std::string& v) {
         line.web.caFile = v;
         return ReadableFile(v);
       }},
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) == 0) {
      std::string name = argument;
      std::string value;
      bool hasValue = false;
      if (auto equals = argument.find('='); equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
        hasValue = true;
      }
      if (auto it = valued.find(name); it != valued.end()) {
        if (!hasValue) {
          if (i + 1 >= arguments.size()) {
            result.error = "option " + name + " needs a value";
            return result;
          }
          value = arguments[++i];
        }
        if (!it->second(value)) {
          result.error = "bad value '" + value + "' for " + name;
          return result;
        }
        if (name == "--count" || name == "--max-length") {
          collectOnlyGiven = true;
          collectOnlyName = name;
        }
        continue;
      }
      if (hasValue) {
        result.error = "option " + name + " takes no value";
        return result;
      }
      if (name == "--insecure")
        line.web.insecure = true;
      else if (name == "--demo")
        line.demo = true;
      else if (name == "--quiet")
        line.quiet = true;
      else {
        result.error = "unknown option " + argument;
        return result;
      }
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
      else {
        result.error = "unknown command " + argument;
        return result;
      }
      continue;
    }
    if ((line.command == Command::Check || line.command == Command::Filing) && line.file.empty()) {
      line.file = argument;
      continue;
    }
    result.error = "unexpected argument " + argument;
    return result;
  }
  if (collectOnlyGiven && line.command != Command::Collect) {
    result.error = "option " + collectOnlyName + " belongs to collect";
  }
  return result;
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
         "  --expired-list-host H[:P]   the expired-domain listing\n"
         "  --availability-host H[:P]   the availability endpoint\n"
         "  --filing-host H[:P]         the ICP-filing search site\n"
         "  --ca-file PEM               trust this CA beside the system store\n"
         "  --insecure                  accept certificate faults (unknown CA, name, dates)\n"
         "  --demo                      use built-in fake endpoints on 127.0.0.1\n"
         "  --quiet                     no progress on standard error\n"
         "  --help                      this text\n";
}

}  // namespace dh
