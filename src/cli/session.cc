#include "cli/session.h"

#include <utility>

#include "inventory/merge.h"
#include "inventory/options/options.h"

namespace tessellon::cli {

Result<Session, inventory::Error> Session::open(const CommandLine& command_line) {
  inventory::options::Options options;
  options.storage = command_line.storage;
  options.ignore_class_notfound = command_line.ignore_class_notfound;
  options.warn_on_ignored_class = !command_line.quiet;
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
  failed_node_ = std::string(name);
  return inventory::merge::merge_node_evaluating_queries(inventory_, name, exports_);
}

Result<void, inventory::Error> Session::merge_every_node(const NodeSink& take) {
  inventory::merge::EveryNodeSink sink;
  sink.take = take;
  sink.failed = [this](const std::string& key) { failed_node_ = key; };
  return inventory::merge::merge_every_node(inventory_, sink);
}

}  // namespace tessellon::cli
