#include "inventory/elements/node_parser.h"

namespace tessellon::inventory::elements::node_parser {

std::string Error::describe() const { return "invalid node '" + name + "': " + error.describe(); }

Result<Node, Error> parse_node(std::string name, value::Value document, bool check_keys,
                               std::string_view default_environment) {
  auto def = parser::parse_definition(std::move(document), check_keys);
  if (!def) return err(Error{std::move(def).error(), std::move(name)});
  parser::Definition& d = def.value();
  Node node;
  node.name = std::move(name);
  node.classes = std::move(d.classes);
  node.applications = std::move(d.applications);
  node.parameters = std::move(d.parameters);
  node.exports = std::move(d.exports);
  node.environment = d.environment ? std::move(*d.environment)
                                   : types::Environment(std::string(default_environment));
  return node;
}

}  // namespace tessellon::inventory::elements::node_parser
