// `explain NODE [PATH]`: why a node's merged parameters are what they are.
// The classes in merge order with the reason each is there, then every
// parameter leaf (or those under PATH, written a:b) with its final value
// and, newest first, each definition that contributed: file:line, the value
// written there and what the merge rule did. Text (coloured on a terminal
// unless --no-color) or, with --json, the same as data. A node whose merge
// fails is explained as far as the merge got, marked as such (with --json:
// "layers" laid and the "error"), and the error goes to standard error;
// exit status 1.
#pragma once

#include "cli/command_line.h"
#include "cli/report.h"
#include "cli/session.h"

namespace tessellon::cli {

Report explain(Session& session, const CommandLine& command_line);

}  // namespace tessellon::cli
