// A request's error in the reports of check, explain and diff. As data, one
// shape for every --json report, whether the inventory did not load or a
// node did not merge:
// {"message": display text, "causes": [one line per wrapped cause],
//  "notes": [where to look], "file", "line", "column"}: the file of a load
// error that names one, with the line and column when the YAML reader gave
// them; null where unknown.
#pragma once

#include <string>
#include <vector>

#include "cli/report.h"
#include "inventory/error.h"
#include "inventory/value/value.h"
#include "request/error.h"

namespace tessellon::cli {

inventory::value::Value error_data(const request::NotedError& noted);

// A report that could not be made: the error on standard error and, for
// --json, the document {"error": error_data} on standard output, so that a
// reader of the JSON always gets a document.
Report error_report(int status, request::NotedError noted, bool json);

// The wrapped causes of an error, one line each, without "caused by: ".
std::vector<std::string> cause_lines(const inventory::Error& error);

}  // namespace tessellon::cli
