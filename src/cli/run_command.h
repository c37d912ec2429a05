#pragma once

#include "config/command_line.h"

namespace dh {

// Runs collect, check or filing on the in-memory toolkit, printing results as they are found;
// returns the exit status (0 after a run, 2 when the input cannot be read). Also answers
// --help and --version.
int RunCommand(const CommandLine& line);

}  // namespace dh
