// A value tree as JSON text, indented by two blanks (containers nested
// deeper than kMaxIndentedDepth on one line), keys in map order.
// Scalars come out as the Python module gives them to json.dumps: keys that
// are not strings become their text (null, true, false, digits); a Real with
// a decimal text becomes a number that reads back as a float, infinities and
// NaN the Infinity, -Infinity and NaN that Python's json reads; other Real
// texts become strings. Text is written as UTF-8 with JSON escapes for the
// quote, the backslash and control characters.
#pragma once

#include <string>

#include "inventory/value/value.h"

namespace tessellon::cli {

// The document text, ending in a line break.
std::string to_json(const inventory::value::Value& root);

}  // namespace tessellon::cli

namespace tessellon::cli {

// The same JSON on one line, ", " and ": " between items, no line break.
std::string to_json_line(const inventory::value::Value& root);

}  // namespace tessellon::cli
