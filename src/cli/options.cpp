#include "cli/options.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <utility>

#include "cli/file_bytes.h"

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
std::string SetLineNumber(CommandLine& line, const std::string& value) {
  return SetNumber(value, Lowest, Highest, line.*Field);
}
template <int Settings::*Field, int Lowest, int Highest>
std::string SetSettingNumber(CommandLine& line, const std::string& value) {
  return SetNumber(value, Lowest, Highest, line.settings.*Field);
}

std::string SetTrue(const std::string& text, bool& value) {
  if (text != "true" && text != "false") return "must be true or false";
  value = text == "true";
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
std::string SetHost(CommandLine& line, const std::string& value) {
  if (!GoodHost(value)) return "must be HOST or HOST:PORT (port 1-65535)";
  line.settings.*Host = value;
  return "";
}

std::string SetCaFile(CommandLine& line, const std::string& value) {
  // A CA file that cannot be read would only make every request fail later, without a word.
  if (std::string problem = RegularFileProblem(value); !problem.empty()) return problem;
  line.web.caFile = value;
  return "";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL's user or password: %XX escapes decoded; a character that would end the part (@ / ? #)
// must come escaped, and no escape may give a control character.
bool PercentDecode(std::string_view text, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<unsigned char>(high * 16 + low);
      i += 2;
    } else if (c == '@' || c == '/' || c == '?' || c == '#' || c == ' ') {
      return false;
    }
    if (c < 0x20 || c == 0x7F) return false;
    decoded += static_cast<char>(c);
  }
  return true;
}

// SCHEME://[USER[:PASSWORD]@]HOST[:PORT][/], split into the URL without credentials and the
// decoded user and password, which the web layer hands over apart from the URL.
std::string SetProxy(CommandLine& line, const std::string& value) {
  Settings& settings = line.settings;
  if (value.empty()) {  // an empty value goes direct, overriding a proxy set elsewhere
    settings.Proxies.clear();
    return "";
  }
  const std::string shape = "must be http://, socks5:// or socks5h://[USER:PASSWORD@]HOST[:PORT]";
  const auto separator = value.find("://");
  if (separator == std::string::npos) return shape;
  std::string scheme = value.substr(0, separator);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "socks5" && scheme != "socks5h") return shape;
  std::string_view authority = std::string_view(value).substr(separator + 3);
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
  std::string user;
  std::string password;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = userInfo.find(':');
    if (!PercentDecode(userInfo.substr(0, colon), user) ||
        (colon != std::string_view::npos && !PercentDecode(userInfo.substr(colon + 1), password))) {
      return "the user and password must be percent-encoded (%40 for @, %3A for :)";
    }
    if (user.empty()) return "names no user before the password";
  }
  if (!GoodHost(authority)) return shape;
  settings.Proxies = {
      {.url = scheme + "://" + std::string(authority), .user = user, .password = password}};
  return "";
}

std::string SetSettingsFile(CommandLine& line, const std::string& value) {
  if (value.empty()) return "needs a file name";
  // The full path, so that every message about the file says which one was meant.
  std::error_code ignored;
  const std::filesystem::path full = std::filesystem::absolute(value, ignored);
  line.settingsFile = full.empty() ? value : full.lexically_normal().string();
  return "";
}

std::string SetFailedFile(CommandLine& line, const std::string& value) {
  if (value.empty()) return "needs a file name";
  line.failedFile = value;
  return "";
}

// Each entry gives only what differs from an Option's defaults.
const std::array<Option, 15> kOptions = {{
    {.name = "count",
     .commands = kCollectBit,
     .set = SetLineNumber<&CommandLine::count, 1, 1 << 30>},
    {.name = "max-length",
     .commands = kCollectBit,
     .set = SetLineNumber<&CommandLine::maxLength, 0, 100>},
    {.name = "failed", .commands = kCheckBit | kFilingBit, .set = SetFailedFile},
    {.name = "expired-list-host", .settingsKey = true, .set = SetHost<&Settings::ExpiredListHost>},
    {.name = "availability-host",
     .settingsKey = true,
     .set = SetHost<&Settings::AvailabilityCheckHost>},
    {.name = "filing-host", .settingsKey = true, .set = SetHost<&Settings::FilingSearchHost>},
    {.name = "ca-file", .settingsKey = true, .pathValue = true, .set = SetCaFile},
    {.name = "insecure",
     .takesValue = false,
     .settingsKey = true,
     .set = [](CommandLine& line, const std::string& v) { return SetTrue(v, line.web.insecure); }},
    {.name = "proxy", .settingsKey = true, .set = SetProxy},
    {.name = "filing-delay-ms",
     .settingsKey = true,
     .set = SetSettingNumber<&Settings::FilingDelayMs, 0, 3600000>},
    {.name = "availability-workers",
     .settingsKey = true,
     .set = SetSettingNumber<&Settings::AvailabilityWorkers, 1, 16>},
    {.name = "retries", .settingsKey = true, .set = SetSettingNumber<&Settings::Retries, 0, 10>},
    {.name = "config", .set = SetSettingsFile},
    {.name = "demo",
     .takesValue = false,
     .set = [](CommandLine& line, const std::string& v) { return SetTrue(v, line.demo); }},
    {.name = "quiet",
     .takesValue = false,
     .set = [](CommandLine& line, const std::string& v) { return SetTrue(v, line.quiet); }},
}};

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

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string ShownArgument(std::string_view argument) {
  // Whatever sits between a colon and the last @ of the part that may hold USER:PASSWORD@.
  const auto scheme = argument.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto at = argument.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(argument);
  const auto colon = argument.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(argument);
  return std::string(argument.substr(0, colon + 1)) + "***" + std::string(argument.substr(at));
}

}  // namespace dh
