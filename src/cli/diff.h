// `diff OLD NEW [NODE...]`: two inventories (directories, or files for the
// single-file storage; two checkouts of one inventory, say) merged with the
// same settings and compared node by
// node: parameter paths added, removed and changed (old -> new), changes to
// classes, applications and environment, a node that merges on one side
// only, and nodes added and removed. Only the named nodes when names are
// given. Exit status 0 when nothing differs, 1 when something does, 2 when
// either inventory cannot be loaded: the error names the argument (OLD or
// NEW) whose inventory failed, and --json prints {"error": ...}.
#pragma once

#include "cli/command_line.h"
#include "cli/report.h"

namespace tessellon::cli {

Report diff(const CommandLine& command_line);

}  // namespace tessellon::cli
