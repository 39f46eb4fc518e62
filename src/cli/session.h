// Session: one inventory loaded for one run of the tool, with the command
// line's settings installed (compiled merge settings, class mappings), and
// the exports inventory that queries need. The exports inventory is built
// at most once per state of the node table, for the first merged node whose
// values hold a query, and reused for every later one; changing a node's
// environment (the pillarenv override) drops it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "inventory/error.h"
#include "inventory/inventory.h"
#include "result.h"

namespace tessellon::cli {

class Session {
 public:
  // Loads the inventory the command line selects and installs its settings.
  static Result<Session, inventory::Error> open(const CommandLine& command_line);

  const inventory::Inventory& inventory() const { return inventory_; }

  // The node merged with its classes and references resolved; when a
  // top-level parameter or export holds a query, merged again with the
  // exports inventory so that the queries are evaluated.
  Result<inventory::elements::Node, inventory::Error> merge(std::string_view name);

  // Every node merged as merge() would give it, each merged once and the
  // querying ones once more with an exports inventory built from those
  // merges; `take` gets them with their table position and key (see
  // inventory::merge::merge_every_node for the order and the errors).
  using NodeSink =
      std::function<void(std::size_t position, const std::string& key, inventory::elements::Node node)>;
  Result<void, inventory::Error> merge_every_node(const NodeSink& take);

  // The node the last failed merge belongs to: the node merged, or for
  // merge_every_node the one its error names (see EveryNodeSink::failed).
  const std::string& failed_node() const { return failed_node_; }

  // The pillarenv override as one Salt minion asking for its own data sees
  // it: the named node alone gets `environment` before it is merged. A node
  // given the override earlier gets its own environment back first, so at
  // most one node differs from its definition at any time.
  void override_environment_of(std::string_view name, const std::string& environment);

  // The override as the master_tops call over all nodes applies it: every
  // node gets `environment`.
  void override_every_environment(const std::string& environment);

 private:
  explicit Session(inventory::Inventory inventory) : inventory_(std::move(inventory)) {}
  void set_environment(inventory::elements::Node& node, inventory::types::Environment environment);

  inventory::Inventory inventory_;
  std::optional<inventory::inv_query::ExportsInventory> exports_;
  std::string failed_node_;
  // The node that override_environment_of changed, and its own environment.
  std::optional<std::string> overridden_name_;
  inventory::types::Environment overridden_own_;
};

}  // namespace tessellon::cli
