#include "cli/session.h"

#include <utility>

#include "inventory/merge.h"
#include "inventory/options/options.h"

namespace tessellon::cli {

Result<Session, inventory::Error> Session::open(const CommandLine& command_line) {
  inventory::options::Options options;
  options.storage = command_line.storage;
  options.ignore_class_notfound = command_line.ignore_class_notfound;
  inventory::options::MergeConfig merge_config = options.build_merge_config();

  auto loaded = inventory::load(options);
  if (!loaded.ok()) return err(std::move(loaded.error()));
  Session session(std::move(loaded.value()));

  merge_config.compile_regexps();
  session.inventory_.merge_config = std::move(merge_config);
  if (command_line.class_mapping_texts) {
    session.inventory_.class_mappings = command_line.class_mappings;
    session.inventory_.class_mappings_match_path = command_line.class_mappings_match_path;
  }
  return session;
}

void Session::set_environment(inventory::elements::Node& node, inventory::types::Environment environment) {
  if (node.environment == environment) return;
  node.environment = std::move(environment);
  exports_.reset();
}

void Session::override_environment_of(std::string_view name, const std::string& environment) {
  if (overridden_name_) {
    if (auto* previous = inventory_.nodes.find(*overridden_name_))
      set_environment(*previous, overridden_own_);
    overridden_name_.reset();
  }
  auto* node = inventory_.nodes.find(name);
  if (!node) return;  // the merge reports the unknown name
  overridden_name_ = std::string(name);
  overridden_own_ = node->environment;
  set_environment(*node, inventory::types::Environment(environment));
}

void Session::override_every_environment(const std::string& environment) {
  overridden_name_.reset();
  for (auto entry : inventory_.nodes) set_environment(entry.value, inventory::types::Environment(environment));
}

Result<inventory::elements::Node, inventory::Error> Session::merge(std::string_view name) {
  auto merged = inventory_.merge_node(name);
  if (!merged.ok()) return merged;
  if (!inventory::merge::holds_inv_query(*merged)) return merged;
  if (!exports_) {
    auto built = inventory_.build_inventory_map();
    if (!built.ok()) return err(std::move(built.error()));
    exports_ = std::move(built.value());
  }
  return inventory_.merge_node_with_inventory(name, *exports_);
}

Result<std::vector<inventory::elements::Node>, inventory::Error> Session::merge_every_node() {
  std::vector<inventory::elements::Node> merged;
  std::vector<bool> holds_query;
  inventory::inv_query::ExportsInventory exports;
  merged.reserve(inventory_.nodes.size());
  holds_query.reserve(inventory_.nodes.size());
  exports.reserve(inventory_.nodes.size());
  bool any_query = false;
  for (const auto& entry : inventory_.nodes) {
    auto node = inventory_.merge_node(entry.key);
    if (!node.ok()) {
      if (any_query) return err(inventory::Error::node_not_found(entry.key, std::move(node.error())));
      return err(std::move(node.error()));
    }
    bool query = inventory::merge::holds_inv_query(*node);
    any_query = any_query || query;
    // The exports are needed only here: a node without a query is answered
    // from its parameters, and one with a query is merged again.
    exports.insert_new(entry.key, inventory::inv_query::NodeInventory{std::move(node->exports),
                                                                      node->environment.str()});
    merged.push_back(std::move(node.value()));
    holds_query.push_back(query);
  }
  std::size_t index = 0;
  for (const auto& entry : inventory_.nodes) {
    if (holds_query[index]) {
      auto again = inventory_.merge_node_with_inventory(entry.key, exports);
      if (!again.ok()) return err(std::move(again.error()));
      merged[index] = std::move(again.value());
    }
    ++index;
  }
  return merged;
}

}  // namespace tessellon::cli
