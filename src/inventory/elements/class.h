// Class: one class definition as read from storage. Same definition fields
// as a node; only `uri` and `source` are filled by the repository. Loaded classes are never
// changed: merges share their maps and copy on write.
#pragma once

#include <optional>
#include <string>

#include "inventory/elements/definition_fields.h"
#include "inventory/elements/source.h"
#include "inventory/types/environment.h"

namespace tessellon::inventory::elements {

struct Class : DefinitionFields {
  std::string name;
  types::Environment environment;  // "base" until a parser sets it
  std::optional<std::string> uri;
  std::optional<Source> source;  // what `uri` names, as typed fields
};

}  // namespace tessellon::inventory::elements
