// The tool's log sink: events go to standard error, one line each, as
// "LEVEL target: message name=value ..." (values as plain text). Errors are
// always shown, warnings unless the verbosity is -1 (--quiet); each -v
// shows one more level (1: info and debug, 2: also trace).
#pragma once

#include <string>

#include "log/log.h"

namespace tessellon::cli {

// The line written for one event, without its line break.
std::string log_line(const log::Event& event);

// Installs the sink for the whole process; `verbosity` is -1 for --quiet,
// else the number of -v given.
void install_stderr_log(int verbosity);

}  // namespace tessellon::cli
