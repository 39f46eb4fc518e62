// The exports inventory: for every node, in node-table order, a copy of its
// merged exports (queries in them unevaluated) and its environment name.
// Built once per call that needs it and dropped with the call.
#pragma once

#include <string>

#include "inventory/value/ordered_map.h"
#include "inventory/value/value.h"

namespace tessellon::inventory::inv_query {

struct NodeInventory {
  value::Map exports;
  std::string environment;
};

using ExportsInventory = value::OrderedMap<std::string, NodeInventory>;

}  // namespace tessellon::inventory::inv_query
