// DefinitionFields: what a class or node definition says, apart from its
// name, its environment and where it was read from: the class list as
// written, the applications, and the parameter and export trees. A parsed
// document, a node, a class and a merge in progress are each this record
// plus an environment in the form that kind needs (optional, settled, or
// the text settled so far), so a new field of a definition is added here
// once. The maps own their entries and share nested lists and maps.
#pragma once

#include <string>
#include <vector>

#include "inventory/elements/applications.h"
#include "inventory/value/value.h"

namespace tessellon::inventory::elements {

struct DefinitionFields {
  std::vector<std::string> classes;
  Applications applications;
  value::Map parameters;
  value::Map exports;
};

}  // namespace tessellon::inventory::elements
