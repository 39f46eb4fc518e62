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
  struct TopLine {
    std::string environment;
    std::string name;
    Value applications;
  };
  std::vector<TopLine> lines(session.inventory().nodes.size());
  auto merged = session.merge_every_node(
      [&](std::size_t position, const std::string&, inventory::elements::Node node) {
        lines[position] =
            TopLine{node.environment.str(), std::move(node.name), string_list(node.applications.items())};
      });
  if (!merged.ok()) return err(std::move(merged.error()));
  inventory::value::OrderedMap<Key, Map> result;
  for (auto& line : lines) {
    Key environment(line.environment);
    Map nodes;
    if (auto previous = result.erase(environment)) nodes = std::move(*previous);
    nodes.insert(Key(std::move(line.name)), std::move(line.applications));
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
  std::vector<Value> in_order(session.inventory().nodes.size());
  auto merged = session.merge_every_node(
      [&](std::size_t position, const std::string& key, inventory::elements::Node node) {
        in_order[position] = pillar_of(node, key);
      });
  if (!merged.ok()) return err(std::move(merged.error()));
  std::size_t position = 0;
  for (const auto& entry : session.inventory().nodes)
    pillars.insert(Key(entry.key), std::move(in_order[position++]));
  return Value::hash(std::move(pillars));
}

}  // namespace tessellon::cli
