#include "config/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include "config/list_file.h"
#include "util/file_bytes.h"
#include "web/proxy_url.h"

namespace dh {
namespace {

bool ParseNumber(std::string_view text, int lowest, int highest, int& value) {
  int parsed = 0;
  const char* end = text.data() + text.size();
  auto [stop, fault] = std::from_chars(text.data(), end, parsed);
  if (text.empty() || fault != std::errc() || stop != end || parsed < lowest || parsed > highest) {
    return false;
  }
  value = parsed;
  return true;
}

std::string SetNumber(const std::string& text, int lowest, int highest, int& value) {
  if (ParseNumber(text, lowest, highest, value)) return "";
  return "must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

// A whole number within bounds, into a field of the command line or of its settings.
template <int CommandLine::*Field, int Lowest, int Highest>
std::string SetLineNumber(OptionTarget& target, const std::string& value) {
  return SetNumber(value, Lowest, Highest, target.line.*Field);
}
template <int Settings::*Field, int Lowest, int Highest>
std::string SetSettingNumber(OptionTarget& target, const std::string& value) {
  return SetNumber(value, Lowest, Highest, target.line.settings.*Field);
}

std::string SetTrue(const std::string& text, bool& value) {
  if (text != "true" && text != "false") return "must be true or false";
  value = text == "true";
  return "";
}

// Requests per second, fractions allowed (0.5: one every two seconds); 0 lifts the cap.
std::string SetAvailabilityRate(OptionTarget& target, const std::string& text) {
  constexpr double kHighest = 1000;
  double parsed = 0;
  const char* end = text.data() + text.size();
  auto [stop, fault] = std::from_chars(text.data(), end, parsed, std::chars_format::fixed);
  if (text.empty() || fault != std::errc() || stop != end || !std::isfinite(parsed) || parsed < 0 ||
      parsed > kHighest) {
    return "must be a number of requests per second from 0 to 1000 (0: no cap)";
  }
  target.line.settings.AvailabilityRate = parsed;
  target.line.settings.AvailabilityRateGiven = true;
  return "";
}

std::string SetAvailabilitySource(OptionTarget& target, const std::string& text) {
  if (text == "rdap") {
    target.line.settings.AvailabilityFrom = AvailabilitySource::Rdap;
  } else if (text == "reseller") {
    target.line.settings.AvailabilityFrom = AvailabilitySource::Reseller;
  } else {
    return "must be rdap or reseller";
  }
  return "";
}

// A URL is fetched when a run needs it; a file must be there to be read now.
std::string SetRdapBootstrap(OptionTarget& target, const std::string& value) {
  if (value.empty()) return "needs a file name or an http(s) URL";
  if (!value.starts_with("https://") && !value.starts_with("http://")) {
    if (std::string problem = RegularFileProblem(value); !problem.empty()) return problem;
  }
  target.line.settings.RdapBootstrap = value;
  return "";
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// HOST[:PORT]: a name, an IPv4 address or a bracketed IPv6 address, and a port of 1 to 65535.
// Nothing that would change the URL's meaning (a path, a user, a query) gets through.
bool GoodHost(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : text.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.size() == 1)) return false;
    if (!rest.empty()) port = rest.substr(1);
    host = "ip6";
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) return false;
  int number = 0;
  return port.empty() || ParseNumber(port, 1, 65535, number);
}

// The three endpoints' hosts differ only in the field they fill.
template <std::string Settings::*Host>
std::string SetHost(OptionTarget& target, const std::string& value) {
  if (!GoodHost(value)) return "must be HOST or HOST:PORT (port 1-65535)";
  target.line.settings.*Host = value;
  return "";
}

std::string SetCaFile(OptionTarget& target, const std::string& value) {
  // A CA file that cannot be read would only make every request fail later, without a word.
  if (std::string problem = RegularFileProblem(value); !problem.empty()) return problem;
  target.line.web.caFile = value;
  return "";
}

// One proxy more for the list, read by libcurl's URL parser; an empty value goes direct,
// dropping the proxies named before it.
std::string AddProxy(Settings& settings, const std::string& value) {
  if (value.empty()) {
    settings.Proxies.clear();
    return "";
  }
  ProxyUrl proxy;
  std::string error;
  if (!ParseProxyUrl(value, &proxy, &error)) {
    return error.starts_with("proxy: ") ? error.substr(7) : error;
  }
  settings.Proxies.push_back({.url = std::move(proxy.url),
                              .user = std::move(proxy.user),
                              .password = std::move(proxy.password)});
  return "";
}

std::string SetProxy(OptionTarget& target, const std::string& value) {
  return AddProxy(target.line.settings, value);
}

std::string SetProxyList(OptionTarget& target, const std::string& value) {
  if (value.empty()) return "needs a file name";
  return ReadProxyList(value, target);
}

std::string SetSettingsFile(OptionTarget& target, const std::string& value) {
  if (value.empty()) return "needs a file name";
  // The full path, so that every message about the file says which one was meant.
  std::error_code ignored;
  const std::filesystem::path full = std::filesystem::absolute(value, ignored);
  target.line.settingsFile = full.empty() ? value : full.lexically_normal().string();
  return "";
}

// A wait in milliseconds within bounds, into one of the jobs' timings.
template <std::chrono::milliseconds JobTimings::*Field, int Lowest, int Highest>
std::string SetWait(OptionTarget& target, const std::string& value) {
  int milliseconds = 0;
  std::string why = SetNumber(value, Lowest, Highest, milliseconds);
  if (why.empty()) target.line.settings.Timings.*Field = std::chrono::milliseconds(milliseconds);
  return why;
}

template <std::string CommandLine::*Field>
std::string SetFileName(OptionTarget& target, const std::string& value) {
  if (value.empty()) return "needs a file name";
  target.line.*Field = value;
  return "";
}

template <bool CommandLine::*Field>
std::string SetLineFlag(OptionTarget& target, const std::string& value) {
  return SetTrue(value, target.line.*Field);
}

// Each entry gives only what differs from an Option's defaults.
const std::array<Option, 27> kOptions = {{
    {.name = "count",
     .commands = kCollectBit,
     .set = SetLineNumber<&CommandLine::count, 1, 1 << 30>},
    {.name = "max-length",
     .commands = kCollectBit,
     .set = SetLineNumber<&CommandLine::maxLength, 0, 100>},
    {.name = "failed",
     .commands = kCheckBit | kFilingBit,
     .set = SetFileName<&CommandLine::failedFile>},
    {.name = "report",
     .commands = kCheckBit | kFilingBit,
     .set = SetFileName<&CommandLine::reportFile>},
    {.name = "expired-list-host", .settingsKey = true, .set = SetHost<&Settings::ExpiredListHost>},
    {.name = "availability-host",
     .settingsKey = true,
     .set = SetHost<&Settings::AvailabilityCheckHost>},
    {.name = "filing-host", .settingsKey = true, .set = SetHost<&Settings::FilingSearchHost>},
    {.name = "ca-file", .settingsKey = true, .pathValue = true, .set = SetCaFile},
    {.name = "insecure",
     .takesValue = false,
     .negatable = true,
     .settingsKey = true,
     .set = [](OptionTarget& t, const std::string& v) { return SetTrue(v, t.line.web.insecure); }},
    {.name = "proxy", .settingsKey = true, .set = SetProxy},
    {.name = "proxy-list",
     .settingsKey = true,
     .pathValue = true,
     .namesItsPlace = true,
     .set = SetProxyList},
    {.name = "filing-delay-ms",
     .settingsKey = true,
     .set = SetSettingNumber<&Settings::FilingDelayMs, 0, 3600000>},
    {.name = "availability-workers",
     .settingsKey = true,
     .set = SetSettingNumber<&Settings::AvailabilityWorkers, 1, 16>},
    {.name = "availability-rate", .settingsKey = true, .set = SetAvailabilityRate},
    {.name = "availability-source", .settingsKey = true, .set = SetAvailabilitySource},
    {.name = "rdap-bootstrap", .settingsKey = true, .set = SetRdapBootstrap},
    {.name = "retries", .settingsKey = true, .set = SetSettingNumber<&Settings::Retries, 0, 10>},
    {.name = "backoff-ms",
     .settingsKey = true,
     .set = SetWait<&JobTimings::firstRetryWait, 0, 60000>},
    {.name = "route-rest-ms",
     .settingsKey = true,
     .set = SetWait<&JobTimings::firstRouteRest, 0, 600000>},
    // Longer would break the promise that a stopped run ends within 3 s.
    {.name = "stop-grace-ms", .settingsKey = true, .set = SetWait<&JobTimings::stopGrace, 0, 2000>},
    {.name = "journal",
     .takesValue = false,
     .negatable = true,
     .settingsKey = true,
     .commands = kWindowBit,
     .set = [](OptionTarget& t,
               const std::string& v) { return SetTrue(v, t.line.settings.Journal); }},
    {.name = "config", .set = SetSettingsFile},
    {.name = "demo", .takesValue = false, .set = SetLineFlag<&CommandLine::demo>},
    {.name = "quiet", .takesValue = false, .set = SetLineFlag<&CommandLine::quiet>},
    {.name = "progress", .takesValue = false, .set = SetLineFlag<&CommandLine::progress>},
    // Answered before anything else is read; in the table so that the parser knows them.
    {.name = "help", .takesValue = false, .commands = 0},
    {.name = "version", .takesValue = false, .commands = 0},
}};

// Edits from one name to the other: a letter inserted, deleted or changed, or two neighbours
// swapped.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

unsigned CommandBit(Command command) {
  switch (command) {
    case Command::Window:
      return kWindowBit;
    case Command::Collect:
      return kCollectBit;
    case Command::Check:
      return kCheckBit;
    case Command::Filing:
      return kFilingBit;
    default:
      return 0;
  }
}

std::string CommandsText(unsigned commands) {
  std::string text;
  int left = std::popcount(commands);
  for (auto [bit, name] : {std::pair{kWindowBit, "the window"}, std::pair{kCollectBit, "collect"},
                           std::pair{kCheckBit, "check"}, std::pair{kFilingBit, "filing"}}) {
    if (!(commands & bit)) continue;
    text += name;
    --left;
    text += left > 1 ? ", " : left == 1 ? " and " : "";
  }
  return text;
}

std::span<const Option> Options() {
  return kOptions;
}

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string NearestName(std::string_view name, const std::vector<std::string_view>& known) {
  std::string_view best;
  std::size_t bestDistance = 3;  // more than two slips is another word, not a typing slip
  for (std::string_view each : known) {
    const std::size_t distance = Distance(name, each);
    if (distance < bestDistance && distance * 2 < each.size()) {
      best = each;
      bestDistance = distance;
    }
  }
  if (!best.empty()) return std::string(best);
  // "--proxyhttp://...": the value run on without its space or '='.
  for (std::string_view each : known) {
    if (each.size() >= 4 && name.size() > each.size() && name.starts_with(each) &&
        each.size() > best.size()) {
      best = each;
    }
  }
  return std::string(best);
}

std::string ShownArgument(std::string_view argument) {
  // Whatever sits between a colon and the last @ of the part that may hold USER:PASSWORD@. A
  // "://" after a colon is no scheme's: it is inside the password ('u:pa://ss@h').
  const auto scheme = argument.find("://");
  const bool isScheme = scheme != std::string_view::npos &&
                        argument.substr(0, scheme).find(':') == std::string_view::npos;
  const std::size_t start = isScheme ? scheme + 3 : 0;
  const auto at = argument.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(argument);
  const auto colon = argument.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(argument);
  return std::string(argument.substr(0, colon + 1)) + "***" + std::string(argument.substr(at));
}

std::string CredentialFileWarning(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
    return "";
  }
  const std::string shown = ShownArgument(path);
  return "warning: " + shown + " holds proxy credentials and can be read by others: chmod 600 " +
         shown;
}

std::string ReadProxyList(const std::string& path, OptionTarget& target) {
  // A device would be read without end; a pipe (<(...)) is fine.
  std::string text;
  if (target.readFiles && target.readFiles->contains(path)) {
    text = target.readFiles->at(path);
  } else {
    if (std::string why = ReadListFile(path, text); !why.empty()) return why;
    if (target.readFiles) (*target.readFiles)[path] = text;
  }
  std::string faults;
  std::size_t added = 0;
  bool credentials = false;
  ListLines lines(text, "#");
  std::string_view line;
  int number = 0;
  while (lines.Next(line, number)) {
    if (line.empty()) continue;
    Settings& settings = target.line.settings;
    if (std::string why = AddProxy(settings, std::string(line)); !why.empty()) {
      faults += (faults.empty() ? "" : "\n") + ShownArgument(path) + ":" + std::to_string(number) +
                ": " + why;
      continue;
    }
    ++added;
    credentials = credentials || !settings.Proxies.back().user.empty() ||
                  !settings.Proxies.back().password.empty();
  }
  if (!faults.empty()) return faults;
  // An empty list going direct would show the sites the address the user meant to hide.
  if (added == 0) return "names no proxy";
  if (credentials) {
    if (std::string warning = CredentialFileWarning(path); !warning.empty()) {
      target.warnings.push_back(std::move(warning));
    }
  }
  return "";
}

}  // namespace dh
