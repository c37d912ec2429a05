#pragma once

#include "config/command_line.h"

namespace dh {

// Runs collect, check or filing on the in-memory toolkit, printing results as they are found, and
// returns the exit status: 0 when every name (every page) got an answer, 3 when some requests
// failed, 2 for input that cannot be read, 1 when an output cannot be written. A run cut short by
// SIGINT, SIGTERM, SIGHUP or a reader of standard output that went away ends the process by that
// signal after its summary. Also answers --help and --version.
int RunCommand(const CommandLine& line);

}  // namespace dh
