// The four commands of the tool, each answering with one value tree that
// the caller writes out as YAML or JSON. A command either succeeds as a
// whole or returns the first error: no partial answer is ever produced.
//   node NAME    the node's pillar, as the Salt ext_pillar interface gets it
//   top NAME     {environment: [applications]} of one node
//   top          {environment: {node: [applications]}} of every node
//   nodes        the node names in inventory order
//   inventory    {node: pillar} of every node, in inventory order; each
//                pillar is the one `node NAME` gives for that node
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/session.h"
#include "inventory/value/value.h"
#include "request/error.h"
#include "result.h"

namespace tessellon::cli {

Result<inventory::value::Value, request::NotedError> node_pillar(Session& session,
                                                                 std::string_view name);
Result<inventory::value::Value, request::NotedError> node_top(Session& session,
                                                              std::string_view name);
Result<inventory::value::Value, request::NotedError> inventory_top(Session& session);
inventory::value::Value node_names(const Session& session);
// With an environment override, each node in turn is merged with the
// override applied to it alone, as each minion would ask for its own pillar.
Result<inventory::value::Value, request::NotedError> inventory_pillars(Session& session);

}  // namespace tessellon::cli
