// Environment: the name of a node's environment ("base" when none is given).
// Only a literal string or null converts into one; everything else is
// refused with the name of its kind.
#pragma once

#include <string>

#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::inventory::types {

class Environment {
 public:
  Environment() : name_("base") {}
  explicit Environment(std::string name) : name_(std::move(name)) {}
  const std::string& str() const { return name_; }
  bool operator==(const Environment&) const = default;

  // Null gives "base", a String its text; otherwise the error is the kind
  // name: "list", "dictionary", "deferred_merge", "override", "constant" or
  // "scalar".
  static Result<Environment, std::string> try_from(value::Value v);

 private:
  std::string name_;
};

}  // namespace tessellon::inventory::types
