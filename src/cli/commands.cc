#include "cli/commands.h"

#include <string>
#include <utility>
#include <vector>

#include "inventory/pillar.h"

namespace tessellon::cli {
namespace {

using inventory::value::Key;
using inventory::value::Map;
using inventory::value::Value;
using inventory::value::ValueList;

Value string_list(const std::vector<std::string>& items) {
  ValueList list;
  list.reserve(items.size());
  for (const auto& item : items) list.push_back(Value::string(item));
  return Value::array(std::move(list));
}

Value pillar_of(const inventory::elements::Node& node, std::string_view name) {
  return Value::hash(inventory::pillar_parameters(node.parameters, name, node.classes,
                                                  node.applications.items(), node.environment.str()));
}

}  // namespace

Result<Value, inventory::Error> node_pillar(Session& session, std::string_view name) {
  auto merged = session.merge(name);
  if (!merged.ok()) return err(std::move(merged.error()));
  return pillar_of(*merged, name);
}

Result<Value, inventory::Error> node_top(Session& session, std::string_view name) {
  auto merged = session.merge(name);
  if (!merged.ok()) return err(std::move(merged.error()));
  Map top;
  top.insert(Key(merged->environment.str()), string_list(merged->applications.items()));
  return Value::hash(std::move(top));
}

// Environments come out in the order of the last node (in inventory order)
// that belongs to each; the nodes within one environment in inventory order.
Result<Value, inventory::Error> inventory_top(Session& session) {
  auto merged = session.merge_every_node();
  if (!merged.ok()) return err(std::move(merged.error()));
  inventory::value::OrderedMap<Key, Map> result;
  for (const auto& node : *merged) {
    Key environment(node.environment.str());
    Map nodes;
    if (auto previous = result.erase(environment)) nodes = std::move(*previous);
    nodes.insert(Key(node.name), string_list(node.applications.items()));
    result.insert(std::move(environment), std::move(nodes));
  }
  Map top;
  for (auto entry : result) top.insert(entry.key, Value::hash(std::move(entry.value)));
  return Value::hash(std::move(top));
}

Value node_names(const Session& session) {
  ValueList names;
  names.reserve(session.inventory().nodes.size());
  for (const auto& entry : session.inventory().nodes) names.push_back(Value::string(entry.key));
  return Value::array(std::move(names));
}

Result<Value, inventory::Error> inventory_pillars(Session& session,
                                                 const std::optional<std::string>& environment_override) {
  Map pillars;
  if (environment_override) {
    for (const auto& entry : session.inventory().nodes) {
      session.override_environment_of(entry.key, *environment_override);
      auto pillar = node_pillar(session, entry.key);
      if (!pillar.ok()) return err(std::move(pillar.error()));
      pillars.insert(Key(entry.key), std::move(pillar.value()));
    }
    return Value::hash(std::move(pillars));
  }
  auto merged = session.merge_every_node();
  if (!merged.ok()) return err(std::move(merged.error()));
  std::size_t index = 0;
  for (const auto& entry : session.inventory().nodes)
    pillars.insert(Key(entry.key), pillar_of((*merged)[index++], entry.key));
  return Value::hash(std::move(pillars));
}

}  // namespace tessellon::cli
