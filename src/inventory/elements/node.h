// Node: one node definition as read from storage, or a merged node.
// The definition fields come from the document; `source` (whose text form
// is `uri()`), `short_name` and `path` are filled by the repository that
// read it. Parameter and export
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
  std::optional<Source> source;           // the file it was read from (both storages)
  std::optional<std::string> short_name;  // file name without extension (directory tree)
  std::optional<std::string> path;        // path below the nodes directory, no extension

  // The text naming the source file, made from `source`.
  std::optional<std::string> uri() const { return uri_of(source); }
};

}  // namespace tessellon::inventory::elements
