#pragma once
// Every long option once: its name, whether it takes a value, which commands take it, whether the
// settings file may set it, and how its value is checked and stored. The command line and the
// settings file both go through this table, so a value means the same in either place.

#include <string>
#include <string_view>

#include "cli/command_line.h"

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

struct Option {
  std::string_view name;     // without the leading dashes; the settings file's key as well
  bool takesValue = true;    // false: a flag on the command line, true or false in the file
  bool settingsKey = false;  // the settings file may set it
  bool pathValue = false;    // a file name: in the settings file, relative to the file's folder
  unsigned commands = kEveryCommand;  // the commands whose command line takes it
  // Checks `value` and stores it in `line`; returns "" or why it is refused. The reason never
  // repeats the value, which may hold a password.
  std::string (*set)(CommandLine& line, const std::string& value) = nullptr;
};

// The option with this name (no dashes), or nullptr.
const Option* FindOption(std::string_view name);

// An argument as it may be shown in a message: the password of a USER:PASSWORD@ part becomes
// "***".
std::string ShownArgument(std::string_view argument);

}  // namespace dh
