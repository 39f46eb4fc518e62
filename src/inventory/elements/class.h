// Class: one class definition as read from storage. Same definition fields
// as a node; only `source` (whose text form is `uri()`) is filled by the repository. Loaded classes are never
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
  std::optional<Source> source;  // the file it was read from

  // The text naming the source file, made from `source`.
  std::optional<std::string> uri() const { return uri_of(source); }
};

}  // namespace tessellon::inventory::elements
