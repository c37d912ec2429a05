#pragma once

#include "config/command_line.h"

namespace dh {

// How a command-line run ended: its exit status, or the signal that main ends the process by
// once everything it owns is gone (0 when none).
struct CommandEnd {
  int status = 0;
  int signal = 0;
};

// Runs collect, check or filing on the in-memory toolkit, printing results as they are found.
// The status is 0 when every name (every page) got an answer, 3 when some requests failed, 2 for
// input that cannot be read, 1 when an output cannot be written. A run cut short by SIGINT,
// SIGTERM, SIGHUP or a reader of standard output that went away (SIGPIPE) returns that signal
// after its summary, every thread of the run joined. Also answers --help and --version.
CommandEnd RunCommand(const CommandLine& line);

}  // namespace dh
