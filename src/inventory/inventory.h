// Inventory: the in-memory store of every class and node definition of one
// inventory source, with the merge settings and class mappings that govern
// merging. Both tables keep insertion order; a class read again replaces the
// earlier one (moving to the end), a node read again is an error. Merging
// only reads the store: one loaded inventory serves any number of merges.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/class_mapping/class_mapping.h"
#include "inventory/elements/class.h"
#include "inventory/elements/node.h"
#include "inventory/error.h"
#include "inventory/inv_query/exports_inventory.h"
#include "inventory/merge.h"
#include "inventory/options/merge_options.h"
#include "inventory/options/options.h"
#include "inventory/types/environment.h"
#include "inventory/value/ordered_map.h"
#include "inventory/value/value.h"
#include "result.h"
#include "storage/file_system/definition_memo.h"

namespace tessellon::inventory {

class Inventory {
 public:
  options::MergeConfig merge_config;
  std::vector<class_mapping::ClassMapping> class_mappings;
  value::OrderedMap<std::string, elements::Class> classes;
  value::OrderedMap<std::string, elements::Node> nodes;
  std::optional<value::Map> pillar_data;  // extra parameters for every node
  bool class_mappings_match_path = false;

  Inventory() = default;
  Inventory(Inventory&&) noexcept = default;
  Inventory& operator=(Inventory&&) noexcept = default;
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;
  // A copy that shares every value tree with this one.
  Inventory copy() const;

  // Stores the class under its name; an earlier class of that name is
  // dropped and the entry moves to the end of the table.
  void add_class(elements::Class cls);
  // Stores the node under its name; fails with DuplicateNode (quoting the
  // stored node's uri, then the new one's) and keeps the stored node.
  Result<void, Error> add_node(elements::Node node);

  // Exact, case-sensitive lookups; null when absent.
  const elements::Class* get_class(std::string_view name) const;
  const elements::Node* get_node(std::string_view name) const;

  // The node merged with its classes, references resolved, queries left as
  // they are (evaluated when `setup` gives an exports inventory). The store
  // is not changed.
  Result<elements::Node, Error> merge_node(std::string_view name,
                                           const merge::MergeSetup& setup = {}) const;
  // The exports (and environment) of every node merged, in node-table
  // order, the merges on up to merge::merge_threads(threads) threads, with
  // the same result and log events whatever the count.
  Result<inv_query::ExportsInventory, Error> build_inventory_map(std::size_t threads = 1) const;
  // merge_node with queries evaluated against the exports inventory.
  Result<elements::Node, Error> merge_node_with_inventory(
      std::string_view name, const inv_query::ExportsInventory& inventory) const;
};

// Reads every class and then every node from the storage the options
// select. The first failure ends the load and is the only result. With a
// memo, the directory tree's definitions come through it (see
// DefinitionMemo: offer it the definitions it may reuse before the call);
// the single file is always read.
Result<Inventory, Error> load(const options::Options& options,
                              storage::file_system::DefinitionMemo* memo = nullptr);

// {_layrix_: {name: {full: <name>, short: <name up to the first ".">},
//             environment: <environment text>}}, all values strings.
value::Map create_automatic_parameters(std::string_view node_name,
                                       const types::Environment& environment);

}  // namespace tessellon::inventory
