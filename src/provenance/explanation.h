// Explanation: why one merged node looks the way it does. The classes in
// merge order, each with the reason it is there (listed by the node, included
// by a class, added by a class mapping); then every parameter leaf (or only
// those under a path) with its final value and, newest first, each
// definition that contributed to it: where it was written, the value as
// written, and what the merge rule did with it. Built from a recording merge
// of the node (queries evaluated when it holds any), so the ordinary merge
// pays nothing for it. Trees are walked with explicit stacks.
// A node whose merge fails is explained as far as the merge got: the
// classes it met, the layers it laid, and (when only resolving failed) the
// parameters as merged, references and queries as written.
#pragma once

#include <optional>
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
  // False for the explanation of a failed merge, up to the failure.
  bool complete = true;
  // The layers laid before the failure, oldest first ("class 'a'
  // (classes/a.yml)", "automatic parameters"); filled only when incomplete.
  std::vector<std::string> layers;
};

// The merge error of a node, with the explanation up to it (none when the
// node does not exist).
struct FailedExplanation {
  inventory::Error error;
  std::optional<Explanation> partial;
};

// The explanation of node `name`, limited to the parameters at or below
// `under` (all of them when empty). A node that does not merge gives its
// merge error and its partial explanation.
Result<Explanation, FailedExplanation> explain_node(const inventory::Inventory& inventory,
                                                    std::string_view name,
                                                    const std::vector<std::string>& under);

// A value as written in a definition, on one line: scalars as their text,
// references as ${...}, queries as $[ ... ], containers in flow style.
std::string written_text(const inventory::value::Value& v);

}  // namespace tessellon::provenance
