// Node: one node definition as read from storage, or a merged node.
// The definition fields come from the document; `uri` (with `source`, the
// same place as a typed value), `short_name` and `path` are filled by the
// repository that read it. Parameter and export
// maps own their entries and share nested lists and maps with the document.
#pragma once

#include <optional>
#include <string>

#include "inventory/elements/definition_fields.h"
#include "inventory/elements/source.h"
#include "inventory/types/environment.h"

namespace tessellon::inventory::elements {

struct Node : DefinitionFields {
  std::string name;
  types::Environment environment;         // "base" until a parser sets it
  std::optional<std::string> uri;         // names the source file (both storages)
  std::optional<Source> source;           // what `uri` names, as typed fields
  std::optional<std::string> short_name;  // file name without extension (directory tree)
  std::optional<std::string> path;        // path below the nodes directory, no extension
};

}  // namespace tessellon::inventory::elements
