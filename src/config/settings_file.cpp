#include "config/settings_file.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "config/list_file.h"
#include "config/options.h"

namespace dh {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

struct Fault {
  int line;
  std::string why;
  bool ownPlace = false;  // `why` names its own file and line (a proxy list's)
};

// What one parse of the file carries between inih's reader and its handler. inih tells the line
// of a broken line but not the line of a value its handler refused, so the reader counts lines
// itself: the handler runs before the next line is read.
struct Reading {
  explicit Reading(std::string_view text) : lines(text, "#;") {}
  ListLines lines;  // the text not yet handed over
  int line = 0;     // the line inih is working on
  CommandLine* target = nullptr;
  std::vector<std::string> warnings;
  std::filesystem::path folder;  // where relative file names in the file start from
  std::vector<Fault> faults;     // every bad line, so that one edit mends them all
  bool credentials = false;      // a proxy line held a user or a password

  void Fail(std::string why) { faults.push_back({line, std::move(why)}); }
};

// The key of a line, for a message about a line inih is never given: what comes before the
// first '=' or ':', blanks trimmed; "" when there is none.
std::string_view KeyOf(std::string_view line) {
  const auto separator = line.find_first_of("=:");
  if (separator == std::string_view::npos) return {};
  std::string_view key = line.substr(0, separator);
  while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
  return key;
}

// Hands inih one line at a time (an fgets stand-in) after the rules it cannot be told: leading
// blanks go, so that an indented line is a setting of its own rather than a continuation of the
// one above; "#" starts a comment like ";" (at the start of a line or after a blank), as in a
// proxy list; no sections.
// A line found bad here reaches inih empty, so that inih goes on to the next.
char* NextLine(char* buffer, int size, void* stream) {
  Reading& reading = *static_cast<Reading*>(stream);
  std::string_view line;
  if (!reading.lines.Next(line, reading.line)) return nullptr;
  if (line.find('\0') != std::string_view::npos) {
    reading.Fail("not text (a zero byte)");
    line = {};
  } else if (line.starts_with('[')) {
    reading.Fail("sections are not used: write KEY = VALUE lines only");
    line = {};
  } else if (static_cast<int>(line.size()) > size - 1) {
    const std::string_view key = KeyOf(line);
    reading.Fail((key.empty() ? "" : ShownArgument(key) + ": ") + "longer than " +
                 std::to_string(size - 1) + " bytes");
    line = {};
  } else if (!line.empty() && line.find_first_of("=:") == std::string_view::npos) {
    reading.Fail("not a KEY = VALUE line");
    line = {};
  }
  if (!line.empty()) std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  return buffer;
}

std::vector<std::string_view> SettingsKeys() {
  std::vector<std::string_view> keys;
  for (const Option& option : Options()) {
    if (option.settingsKey) keys.push_back(option.name);
  }
  return keys;
}

int OnSetting(void* user, const char* /*section*/, const char* name, const char* value) {
  Reading& reading = *static_cast<Reading*>(user);
  const std::string key = name;
  if (key.empty()) {
    reading.Fail("no key before the '='");
    return 0;
  }
  const Option* option = FindOption(key);
  if (!option || !option->settingsKey || !option->set) {
    if (option && option->set) {
      reading.Fail(key + ": only on the command line (--" + key + ")");
    } else {
      std::string message = ShownArgument(key) + ": not a setting";
      const Option* negated = key.starts_with("no-") ? FindOption(key.substr(3)) : nullptr;
      if (negated && negated->negatable && negated->settingsKey) {
        message += "; write " + key.substr(3) + " = false";
      } else if (std::string near = NearestName(key, SettingsKeys()); !near.empty()) {
        message += "; did you mean " + near + "?";
      }
      reading.Fail(std::move(message));
    }
    return 0;
  }
  std::string text = value;
  if (option->pathValue && !text.empty() && std::filesystem::path(text).is_relative()) {
    text = (reading.folder / text).lexically_normal().string();
  }
  OptionTarget target{*reading.target, reading.warnings};
  if (std::string why = option->set(target, text); !why.empty()) {
    if (option->namesItsPlace && why.starts_with(ShownArgument(text) + ":")) {
      // A list file's own faults, each with its own FILE:LINE, where the line that named it is.
      std::string_view rest = why;
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        reading.faults.push_back({reading.line, std::string(rest.substr(0, end)), true});
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
    } else {
      reading.Fail(key + ": " + why);
    }
    return 0;
  }
  const auto& proxies = reading.target->settings.Proxies;
  if (option->name == "proxy" && !proxies.empty() &&
      (!proxies.back().user.empty() || !proxies.back().password.empty())) {
    reading.credentials = true;
  }
  return 1;
}

}  // namespace

std::string ApplySettingsText(std::string_view text, const std::string& path, CommandLine& line,
                              std::vector<std::string>* warnings, bool* holdsCredentials) {
  Reading reading(text);
  reading.target = &line;
  reading.folder = std::filesystem::path(path).parent_path();
  const int broken = ini_parse_stream(NextLine, &reading, OnSetting, &reading);
  if (warnings) warnings->insert(warnings->end(), reading.warnings.begin(), reading.warnings.end());
  if (holdsCredentials) *holdsCredentials = reading.credentials;
  std::vector<Fault>& faults = reading.faults;
  // inih reports the first line it could not read (none should get past the reader), or the
  // first a handler refused.
  const bool told = std::any_of(faults.begin(), faults.end(),
                                [broken](const Fault& each) { return each.line == broken; });
  if (broken > 0 && !told) {
    faults.push_back({broken, "not a KEY = VALUE line"});
  } else if (broken < 0 && faults.empty()) {
    return ShownArgument(path) + ": cannot be parsed";
  }
  std::stable_sort(faults.begin(), faults.end(),
                   [](const Fault& a, const Fault& b) { return a.line < b.line; });
  std::string message;
  for (const Fault& each : faults) {
    if (!message.empty()) message += "\n";
    message += each.ownPlace
                   ? each.why
                   : ShownArgument(path) + ":" + std::to_string(each.line) + ": " + each.why;
  }
  return message;
}

std::string ReadSettingsFile(const std::string& path, bool mustExist, CommandLine& line,
                             std::vector<std::string>& warnings) {
  std::string text;
  int error = 0;
  if (const std::string why = ReadListFile(path, text, &error); !why.empty()) {
    if (!mustExist && (error == ENOENT || error == ENOTDIR)) return "";
    return ShownArgument(path) + ": " + why;
  }
  bool credentials = false;
  std::string faults = ApplySettingsText(text, path, line, &warnings, &credentials);
  if (credentials) {
    if (std::string warning = CredentialFileWarning(path); !warning.empty()) {
      warnings.insert(warnings.begin(), std::move(warning));
    }
  }
  return faults;
}

}  // namespace dh
