// ClassTree: the classes of one node as its merge walks them, for drawing
// the node's class graph. Built from a merge of the node with an observer,
// so the classes are exactly the ones the merge uses, resolved and skipped
// by its own rules. Entries come in the order the merge meets the names
// (depth first, each include list in its order): a class is gone into only
// where the merge merges it, so every entry below another is one the class
// of that entry includes, and the tree is finite even when the includes
// form a cycle. The merge stops at its first error; the tree then ends there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/error.h"
#include "inventory/merge_observer.h"
#include "result.h"

namespace tessellon::inventory {
class Inventory;
}

namespace tessellon::provenance {

struct ClassTreeEntry {
  std::size_t depth = 0;              // 0 for the node's own and mapped classes
  std::optional<std::size_t> parent;  // the including class's entry; none at depth 0
  inventory::merge::ClassListing listing = inventory::merge::ClassListing::Node;
  std::size_t index = 0;  // position in the list it was written in
  std::string written;
  std::optional<std::string> resolved;  // absent when its reference did not resolve
  inventory::merge::ClassHandling handling = inventory::merge::ClassHandling::Merging;
};

struct ClassTree {
  std::string node;
  std::vector<ClassTreeEntry> entries;
  // Why the merge failed; absent when it succeeded. Queries are not
  // evaluated: they never change which classes are merged.
  std::optional<inventory::Error> error;

  // Whether the merge's error is the one its last entry met (a missing
  // class, a cycle, a name that does not resolve) rather than a later one.
  bool failed_at_last_entry() const;
};

// Whether the walk ends the merge with this handling.
bool ends_the_merge(inventory::merge::ClassHandling handling);

// The class tree of node `name`; NodeNotFound when there is no such node.
Result<ClassTree, inventory::Error> class_tree(const inventory::Inventory& inventory,
                                               std::string_view name);

}  // namespace tessellon::provenance
