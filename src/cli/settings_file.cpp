#include "cli/settings_file.h"

#include <ini.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/file_bytes.h"
#include "cli/options.h"

namespace dh {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// What one parse of the file carries between inih's reader and its handler. inih tells the line
// of a broken line but not the line of a value its handler refused, so the reader counts lines
// itself: the handler runs before the next line is read.
struct Reading {
  std::string_view rest;  // the text not yet handed over
  int line = 0;           // the line inih is working on
  CommandLine* target = nullptr;
  std::filesystem::path folder;  // where relative file names in the file start from
  int faultLine = 0;             // the first fault only: one message, the earliest line
  std::string fault;

  void Fail(std::string why) {
    if (faultLine != 0) return;
    faultLine = line;
    fault = std::move(why);
  }
};

// Hands inih one line at a time (an fgets stand-in) after the rules it cannot be told: leading
// blanks go, so that an indented line is a setting of its own rather than a continuation of the
// one above; "#" starts a comment like ";" (at the start of a line or after a blank); no sections.
char* NextLine(char* buffer, int size, void* stream) {
  Reading& reading = *static_cast<Reading*>(stream);
  if (reading.rest.empty()) return nullptr;
  const auto end = reading.rest.find('\n');
  std::string_view line = reading.rest.substr(0, end);
  reading.rest = end == std::string_view::npos ? std::string_view() : reading.rest.substr(end + 1);
  ++reading.line;

  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (reading.line == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == '#' || line[i] == ';') && (i == 0 || IsBlank(line[i - 1]))) {
      line = line.substr(0, i);
      break;
    }
  }
  if (line.find('\0') != std::string_view::npos) {
    reading.Fail("not text (a zero byte)");
    line = {};
  } else if (line.starts_with('[')) {
    reading.Fail("sections are not used: write KEY = VALUE lines only");
    line = {};
  } else if (static_cast<int>(line.size()) > size - 1) {
    reading.Fail("longer than " + std::to_string(size - 1) + " bytes");
    line = {};
  }
  if (!line.empty()) std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  return buffer;
}

int OnSetting(void* user, const char* /*section*/, const char* name, const char* value) {
  Reading& reading = *static_cast<Reading*>(user);
  const std::string key = name;
  if (key.empty()) {
    reading.Fail("no key before the '='");
    return 0;
  }
  const Option* option = FindOption(key);
  if (!option || !option->settingsKey) {
    reading.Fail(key + (option ? ": only on the command line (--" + key + ")" : ": not a setting"));
    return 0;
  }
  std::string text = value;
  if (option->pathValue && !text.empty() && std::filesystem::path(text).is_relative()) {
    text = (reading.folder / text).lexically_normal().string();
  }
  if (std::string why = option->set(*reading.target, text); !why.empty()) {
    reading.Fail(key + ": " + why);
    return 0;
  }
  return 1;
}

}  // namespace

std::string ApplySettingsText(std::string_view text, const std::string& path, CommandLine& line) {
  Reading reading;
  reading.rest = text;
  reading.target = &line;
  reading.folder = std::filesystem::path(path).parent_path();
  const int broken = ini_parse_stream(NextLine, &reading, OnSetting, &reading);
  int where = reading.faultLine;
  std::string why = reading.fault;
  // inih reports the first line it could not read, or the first a handler refused.
  if (broken > 0 && (where == 0 || broken < where)) {
    where = broken;
    why = "not a KEY = VALUE line";
  } else if (broken < 0 && where == 0) {
    return path + ": cannot be parsed";
  }
  if (where == 0) return "";
  return path + ":" + std::to_string(where) + ": " + why;
}

std::string ReadSettingsFile(const std::string& path, bool mustExist, CommandLine& line) {
  std::string text;
  if (const int error = ReadFileBytes(path, text); error != 0) {
    if (!mustExist && (error == ENOENT || error == ENOTDIR)) return "";
    return path + ": " + SystemReason(error);
  }
  return ApplySettingsText(text, path, line);
}

}  // namespace dh
