// Explanation: why one merged node looks the way it does. The classes in
// merge order, each with the reason it is there (listed by the node, included
// by a class, added by a class mapping); then every parameter leaf (or only
// those under a path) with its final value and, newest first, each
// definition that contributed to it: where it was written, the value as
// written, and what the merge rule did with it. Built from a recording merge
// of the node (queries evaluated when it holds any), so the ordinary merge
// pays nothing for it. Trees are walked with explicit stacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/error.h"
#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::inventory {
class Inventory;
}

namespace tessellon::provenance {

struct ClassReason {
  std::string name;
  std::string reason;  // "listed by the node in nodes/x.yml:3", "included by class 'a'
                       // (classes/a.yml:2)", ...
};

struct Contribution {
  std::string where;    // "classes/a.yml:7", "automatic parameters"
  std::string source;   // "class 'a'", "node 'n'"
  std::string written;  // the value as written, on one line
  std::string rule;     // what the merge did with it
};

struct ParameterExplanation {
  std::vector<std::string> path;
  inventory::value::Value value;            // the final value
  std::vector<Contribution> contributions;  // newest first
};

struct Explanation {
  std::string node;
  std::string file;
  std::string environment;
  std::vector<ClassReason> classes;
  std::vector<ParameterExplanation> parameters;
};

// The explanation of node `name`, limited to the parameters at or below
// `under` (all of them when empty). A node that does not merge gives its
// merge error.
Result<Explanation, inventory::Error> explain_node(const inventory::Inventory& inventory,
                                                   std::string_view name,
                                                   const std::vector<std::string>& under);

// A value as written in a definition, on one line: scalars as their text,
// references as ${...}, queries as $[ ... ], containers in flow style.
std::string written_text(const inventory::value::Value& v);

}  // namespace tessellon::provenance
