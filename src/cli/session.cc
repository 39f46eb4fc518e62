#include "cli/session.h"

#include <utility>

#include "inventory/options/options.h"

namespace tessellon::cli {
namespace {

bool holds_query(const inventory::value::Map& map) {
  for (const auto& entry : map)
    if (entry.value.has_inv_query()) return true;
  return false;
}

}  // namespace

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

void Session::override_environment(std::optional<std::string_view> name,
                                   const std::string& environment) {
  if (name) {
    if (auto* node = inventory_.nodes.find(*name)) node->environment = inventory::types::Environment(environment);
  } else {
    for (auto entry : inventory_.nodes) entry.value.environment = inventory::types::Environment(environment);
  }
  exports_.reset();
}

Result<inventory::elements::Node, inventory::Error> Session::merge(std::string_view name) {
  auto merged = inventory_.merge_node(name);
  if (!merged.ok()) return merged;
  if (!holds_query(merged->parameters) && !holds_query(merged->exports)) return merged;
  if (!exports_) {
    auto built = inventory_.build_inventory_map();
    if (!built.ok()) return err(std::move(built.error()));
    exports_ = std::move(built.value());
  }
  return inventory_.merge_node_with_inventory(name, *exports_);
}

}  // namespace tessellon::cli
