// Class: one class definition as read from storage. Same definition fields
// as a node; only `uri` and `source` are filled by the repository. Loaded classes are never
// changed: merges share their maps and copy on write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inventory/elements/applications.h"
#include "inventory/elements/source.h"
#include "inventory/types/environment.h"
#include "inventory/value/value.h"

namespace tessellon::inventory::elements {

struct Class {
  std::string name;
  std::vector<std::string> classes;
  Applications applications;
  value::Map parameters;
  value::Map exports;
  types::Environment environment;  // "base" until a parser sets it
  std::optional<std::string> uri;
  std::optional<Source> source;  // what `uri` names, as typed fields
};

}  // namespace tessellon::inventory::elements
