// A test inventory built from YAML texts in memory: each class or node text
// is read, its strings classified, and the definition added to the store the
// way loading does, so merge tests can state whole inventories inline.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inventory/elements/class_parser.h"
#include "inventory/elements/node_parser.h"
#include "inventory/inventory.h"
#include "parser/yaml.h"

namespace tessellon::testing {

inline inventory::value::Value read_document(const std::string& text) {
  auto parsed = parser::yaml::YamlParser().parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  if (!parsed.ok()) return {};
  inventory::value::Value doc = std::move(parsed).value();
  doc.detect_references();
  return doc;
}

struct Definitions {
  std::vector<std::pair<std::string, std::string>> classes = {};
  std::vector<std::pair<std::string, std::string>> nodes = {};
};

inline inventory::Inventory make_inventory(const Definitions& defs,
                                           inventory::options::MergeConfig config = {}) {
  inventory::Inventory inv;
  inv.merge_config = std::move(config);
  for (const auto& [name, text] : defs.classes) {
    auto cls =
        inventory::elements::class_parser::parse_class(name, read_document(text), false, "base");
    EXPECT_TRUE(cls.ok()) << name;
    if (cls.ok()) inv.add_class(std::move(cls).value());
  }
  for (const auto& [name, text] : defs.nodes) {
    auto node =
        inventory::elements::node_parser::parse_node(name, read_document(text), false, "base");
    EXPECT_TRUE(node.ok()) << name;
    if (!node.ok()) continue;
    EXPECT_TRUE(inv.add_node(std::move(node).value()).ok());
  }
  return inv;
}

inline std::string debug_map(const inventory::value::Map& m) {
  return inventory::value::Value::hash(m).debug();
}

inline std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ",";
    out += s;
  }
  return out;
}

// A definition's fields on one line: classes, applications, parameters and
// exports, each in order.
inline std::string fields_dump(const inventory::elements::DefinitionFields& f) {
  return joined(f.classes) + " | " + joined(f.applications.items()) + " | " +
         debug_map(f.parameters) + " | " + debug_map(f.exports);
}

// A merged node on one line: its name and environment, then its fields.
inline std::string merged_dump(const inventory::elements::Node& n) {
  return n.name + " | " + n.environment.str() + " | " + fields_dump(n);
}

}  // namespace tessellon::testing
