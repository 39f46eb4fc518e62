// Class: one class definition as read from storage. Same definition fields
// as a node; only `uri` is filled by the repository. Loaded classes are never
// changed: merges share their maps and copy on write.
#pragma once

#include <optional>
#include <string>

#include "inventory/elements/definition_fields.h"
#include "inventory/types/environment.h"

namespace tessellon::inventory::elements {

struct Class : DefinitionFields {
  std::string name;
  types::Environment environment;  // "base" until a parser sets it
  std::optional<std::string> uri;
};

}  // namespace tessellon::inventory::elements
