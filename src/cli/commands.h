// The four commands of the tool, each answering with one value tree that
// the caller writes out as YAML or JSON. A command either succeeds as a
// whole or returns the first error: no partial answer is ever produced.
// The environment override of the request acts as the Python functions'
// does: on the named node, on every node for `top`, on each node in turn
// for `inventory`.
//   node NAME    the node's pillar, as the Salt ext_pillar interface gets it
//   top NAME     {environment: [applications]} of one node
//   top          {environment: {node: [applications]}} of every node
//   nodes        the node names in inventory order
//   inventory    {node: pillar} of every node, in inventory order; each
//                pillar is the one `node NAME` gives for that node
#pragma once

#include <string_view>

#include "inventory/error.h"
#include "inventory/request.h"
#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::cli {

Result<inventory::value::Value, inventory::Error> node_pillar(inventory::Request& request, std::string_view name);
Result<inventory::value::Value, inventory::Error> node_top(inventory::Request& request, std::string_view name);
Result<inventory::value::Value, inventory::Error> inventory_top(inventory::Request& request);
inventory::value::Value node_names(const inventory::Request& request);
Result<inventory::value::Value, inventory::Error> inventory_pillars(inventory::Request& request);

}  // namespace tessellon::cli
