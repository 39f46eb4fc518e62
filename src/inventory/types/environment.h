// Environment: the name of a node's environment ("base" when none is given).
// Only a literal string or null converts into one; everything else is
// refused with the name of its kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::inventory::types {

class Environment {
 public:
  Environment() : name_("base") {}
  explicit Environment(value::Text name) : name_(std::move(name)) {}

  std::string str() const { return name_.str(); }
  std::string_view view() const { return name_.view(); }
  const value::Text& text() const { return name_; }
  // The heap bytes of the name (0 for a short one).
  std::size_t heap_bytes() const { return name_.heap_bytes(); }
  bool operator==(const Environment& other) const { return name_ == other.name_; }

  // Null gives "base", a String its text; otherwise the error is the kind
  // name: "list", "dictionary", "deferred_merge", "override", "constant" or
  // "scalar".
  static Result<Environment, std::string> try_from(value::Value v);

 private:
  value::Text name_;  // held as read: a definition's copy takes no allocation
};

}  // namespace tessellon::inventory::types
