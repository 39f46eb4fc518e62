// `check` on an inventory that does not load. Salt fails every pillar and
// top call while any entry of the inventory cannot be read, so check says
// that first, on one line with the entry at fault (its kind and absolute
// path) and why, then the load error and the notes that say where to look,
// and exits 1 like any failed check.
#pragma once

#include "cli/report.h"
#include "cli/terminal.h"
#include "request/error.h"

namespace tessellon::cli {

Report check_load_failure(const request::NotedError& noted, const Style& style);

}  // namespace tessellon::cli
