// `check`: every node merged as Salt would merge it (queries evaluated, the
// exports inventory failing as a whole when any node fails, or leaving the
// failing nodes out with --skip-failed-nodes; either way it says how many
// nodes queries skip or would skip), every failure
// reported with its notes instead of stopping at the first. Warnings that
// leave the exit status alone: class files that no node uses, and keys
// written with the override prefix where no node that merges them had any
// value to override. Exit status 0 when every node merges, 1 otherwise.
// A progress line goes to standard error on a terminal for large inventories.
// An inventory that does not load is not checked: the tool reports it (with
// --json as the document {"error": ...}) and exits 1.
#pragma once

#include "cli/command_line.h"
#include "cli/report.h"
#include "cli/session.h"

namespace tessellon::cli {

Report check(Session& session, const CommandLine& command_line);

}  // namespace tessellon::cli
