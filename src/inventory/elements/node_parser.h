// Node parsing: a document becomes a Node named by the caller. The node's
// environment is the document's when it has the key (null meaning "base"),
// else the default handed in. Repository fields stay absent.
#pragma once

#include <string>

#include "inventory/elements/node.h"
#include "inventory/elements/parser.h"
#include "result.h"

namespace tessellon::inventory::elements::node_parser {

struct Error {
  parser::Error error;
  std::string name;  // the node being read

  // "invalid node 'web1': unknown key 'parameter'"
  std::string describe() const;
};

Result<Node, Error> parse_node(std::string name, value::Value document, bool check_keys,
                               std::string_view default_environment);

}  // namespace tessellon::inventory::elements::node_parser
