#pragma once
// The settings file: KEY = VALUE lines whose keys are the setting options' long names. Read,
// never written.

#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace dh {

// Reads the settings file at `path` into `line` through the options' own checks. A missing file
// is no fault unless `mustExist`. Returns "" or one line naming the file and, where there is one,
// the line and the key: "PATH:LINE: KEY: why", "PATH:LINE: why" or "PATH: why".
std::string ReadSettingsFile(const std::string& path, bool mustExist, CommandLine& line);

// The same over text already read; `path` only names the file in messages and anchors relative
// file names.
std::string ApplySettingsText(std::string_view text, const std::string& path, CommandLine& line);

}  // namespace dh
