// Class parsing: a document becomes a Class named by the caller, with the
// same environment rule as nodes (document's key, else the default handed
// in). `source` stays absent; the repository fills it.
#pragma once

#include <string>

#include "inventory/elements/class.h"
#include "inventory/elements/parser.h"
#include "result.h"

namespace tessellon::inventory::elements::class_parser {

struct Error {
  parser::Error error;
  std::string name;  // the class being read

  // "invalid class 'web': unknown key 'parameter'"
  std::string describe() const;
};

Result<Class, Error> parse_class(std::string name, value::Value document, bool check_keys,
                                 std::string_view default_environment);

}  // namespace tessellon::inventory::elements::class_parser
