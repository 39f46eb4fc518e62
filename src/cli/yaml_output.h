// A value tree as a YAML document (libyaml's emitter), block style (flow
// style below kMaxIndentedDepth), keys in map order. Every scalar reads back as the value the
// Python module gives for it: strings that a reader would type otherwise are quoted, strings with
// line breaks are written as literal blocks where YAML allows, and a Real is written as a float
// (its own text when that is read as a float by every reader, else the shortest exact form; an
// infinity as a number too large for a double) or, when its text is not a decimal number (.inf,
// .nan), as that text in quotes.
#pragma once

#include <string>

#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::cli {

// The document text, ending in a line break; the error is the emitter's
// message (it refuses only text that is not valid UTF-8).
Result<std::string, std::string> to_yaml(const inventory::value::Value& root);

}  // namespace tessellon::cli
