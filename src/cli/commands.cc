/*
 * Turns what a session's request returns into the value trees the caller prints. The commands that
 * can fail ask the request first, hand its error back before building anything, and otherwise wrap
 * the result in nested maps and lists. node_names is the exception: it reads the loaded inventory
 * directly and has no error to return.
 */
#include "cli/commands.h"

#include <string>
#include <utility>
#include <vector>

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

}  // namespace

Result<Value, request::NotedError> node_pillar(Session& session, std::string_view name) {
  auto pillar = session.request().pillar(name);
  if (!pillar.ok()) return err(std::move(pillar.error()));
  return Value::hash(std::move(pillar.value()));
}

Result<Value, request::NotedError> node_top(Session& session, std::string_view name) {
  auto top = session.request().top(name);
  if (!top.ok()) return err(std::move(top.error()));
  Map answer;
  // The map has a single key: environment base with applications nginx and ssh gives {base:
  // [nginx, ssh]}.
  answer.insert(Key(top->environment), string_list(top->applications));
  return Value::hash(std::move(answer));
}

Result<Value, request::NotedError> inventory_top(Session& session) {
  auto top = session.request().top_of_every_node();
  if (!top.ok()) return err(std::move(top.error()));
  Map answer;
  // One star unwraps the Result, the other what it holds. Each environment's value maps node names
  // to applications, so an entry becomes, for example, {base: {web1: [nginx]}}.
  for (const auto& environment : **top) {
    Map nodes;
    for (const auto& node : environment.value) nodes.insert(Key(node.key), string_list(node.value));
    answer.insert(Key(environment.key), Value::hash(std::move(nodes)));
  }
  return Value::hash(std::move(answer));
}

Value node_names(const Session& session) {
  ValueList names;
  names.reserve(session.inventory().nodes.size());
  for (const auto& entry : session.inventory().nodes) names.push_back(Value::string(entry.key));
  return Value::array(std::move(names));
}

Result<Value, request::NotedError> inventory_pillars(Session& session) {
  auto pillars = session.request().pillar_of_every_node();
  if (!pillars.ok()) return err(std::move(pillars.error()));
  Map answer;
  for (auto entry : *pillars) answer.insert(Key(entry.key), Value::hash(std::move(entry.value)));
  return Value::hash(std::move(answer));
}

}  // namespace tessellon::cli
