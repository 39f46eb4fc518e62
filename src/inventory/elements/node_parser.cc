/*
 * Reads a node through the same template as classes, with Node and this Error filled in; a parser
 * failure comes back with the node's name for the message.
 */
#include "inventory/elements/node_parser.h"

namespace tessellon::inventory::elements::node_parser {

std::string Error::describe() const { return "invalid node '" + name + "': " + error.describe(); }

Result<Node, Error> parse_node(std::string name, value::Value document, bool check_keys,
                               std::string_view default_environment) {
  return parser::parse_named_definition<Node, Error>(std::move(name), std::move(document),
                                                     check_keys, default_environment);
}

}  // namespace tessellon::inventory::elements::node_parser
