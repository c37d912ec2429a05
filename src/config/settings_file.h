#pragma once
// The settings file: KEY = VALUE lines whose keys are the setting options' long names. Read,
// never written.

#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"

namespace dh {

// Reads the settings file at `path` into `line` through the options' own checks. A missing file
// is no fault unless `mustExist`. Returns "" or one line per fault, each naming the file and,
// where there is one, the line and the key: "PATH:LINE: KEY: why", "PATH:LINE: why" or
// "PATH: why". A file holding proxy credentials that others may read adds a warning.
std::string ReadSettingsFile(const std::string& path, bool mustExist, CommandLine& line,
                             std::vector<std::string>& warnings);

// The same over text already read; `path` only names the file in messages and anchors relative
// file names. `holdsCredentials`, when given, tells whether a proxy line of the text held a user
// or a password.
std::string ApplySettingsText(std::string_view text, const std::string& path, CommandLine& line,
                              std::vector<std::string>* warnings = nullptr,
                              bool* holdsCredentials = nullptr);

}  // namespace dh
