#pragma once
// Every long option once: its name, whether it takes a value, which commands take it, whether the
// settings file may set it, and how its value is checked and stored. The command line and the
// settings file both go through this table, so a value means the same in either place.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"

namespace dh {

// Sets of commands, one bit per Command that runs something.
enum CommandBits : unsigned {
  kWindowBit = 1,
  kCollectBit = 2,
  kCheckBit = 4,
  kFilingBit = 8,
  kEveryCommand = kWindowBit | kCollectBit | kCheckBit | kFilingBit,
};
unsigned CommandBit(Command command);
// "collect", "check and filing": for messages about where an option belongs.
std::string CommandsText(unsigned commands);

// What setting one option's value changes, and what reading it found worth a warning (a file of
// proxy credentials that others may read).
struct OptionTarget {
  CommandLine& line;
  std::vector<std::string>& warnings;
  // List files already read while reading this command line, by name: the options are applied
  // twice (alone, then over the settings file), and a pipe (<(...)) can be read only once.
  std::map<std::string, std::string>* readFiles = nullptr;
};

struct Option {
  std::string_view name;     // without the leading dashes; the settings file's key as well
  bool takesValue = true;    // false: a flag on the command line, true or false in the file
  bool negatable = false;    // a flag that --no-NAME sets back to false
  bool settingsKey = false;  // the settings file may set it
  bool pathValue = false;    // a file name: in the settings file, relative to the file's folder
  // A reason that starts with "VALUE:" names a line of the file the value names ("FILE:LINE:
  // why", one line per fault): it is shown as it is, not as a bad value of the option.
  bool namesItsPlace = false;
  unsigned commands = kEveryCommand;  // the commands whose command line takes it
  // Checks `value` and stores it; returns "" or why it is refused. The reason never repeats the
  // value, which may hold a password.
  std::string (*set)(OptionTarget& target, const std::string& value) = nullptr;
};

std::span<const Option> Options();

// The option with this name (no dashes), or nullptr.
const Option* FindOption(std::string_view name);

// The known name nearest to `name` (a typing slip: a letter missing, extra, changed or two
// swapped; or a value run on without its space), or "" when none is near enough.
std::string NearestName(std::string_view name, const std::vector<std::string_view>& known);

// An argument as it may be shown in a message: the password of a USER:PASSWORD@ part becomes
// "***".
std::string ShownArgument(std::string_view argument);

// The warning for a file that holds proxy credentials and that group or others may read, or ""
// when it is private (or cannot be looked at).
std::string CredentialFileWarning(const std::string& path);

// Proxies from a list file, one URL per line, added to `target`'s list. Returns "", why the file
// cannot be used, or one "FILE:LINE: why" line per bad line.
std::string ReadProxyList(const std::string& path, OptionTarget& target);

}  // namespace dh
