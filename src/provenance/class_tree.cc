/*
 * Merges one node with an observer attached and turns what the observer hears into a flat list of
 * class entries linked by parent index. The recorder keeps a stack of entries still being merged:
 * handling Merging pushes the entry just listed, a class layer pops it, and the stack's size and
 * top give the next entry its depth and parent. This needs each listing to be followed by its own
 * handling, and a class's layer to come after its includes. Entries gathered before a failure are
 * kept beside the error.
 */
#include "provenance/class_tree.h"

#include <cassert>
#include <utility>

#include "inventory/inventory.h"
#include "inventory/merge.h"

namespace tessellon::provenance {
namespace {

using inventory::merge::ClassHandling;
using inventory::merge::ClassListing;

// Hears the class names of a merge and files them under the class being
// merged when they were met: the entries gone into and not yet laid form
// the path from the top of the tree to where the walk is.
class ClassTreeRecorder final : public inventory::merge::MergeObserver {
 public:
  std::vector<ClassTreeEntry> entries;

  void class_listed(ClassListing listing, const inventory::elements::Class*, std::size_t index,
                    const std::string& written, const std::string* resolved) override {
    ClassTreeEntry entry{.depth = open_.size(),
                         .parent = std::nullopt,
                         .listing = listing,
                         .index = index,
                         .written = written,
                         .resolved = std::nullopt};
    // The top of open_ is the class whose include list is being read; at depth 0 there is none and
    // parent stays absent.
    if (!open_.empty()) entry.parent = open_.back();
    if (resolved) entry.resolved = *resolved;
    entries.push_back(std::move(entry));
  }

  void class_handled(ClassHandling handling) override {
    assert(!entries.empty());
    entries.back().handling = handling;
    // An index is stored, not a pointer, because entries may reallocate as it grows.
    if (handling == ClassHandling::Merging) open_.push_back(entries.size() - 1);
  }

  void layer(inventory::merge::LayerKind kind, std::string_view,
             const std::optional<inventory::elements::Source>&, const inventory::value::Map&,
             const inventory::value::Map&) override {
    // Only class entries are pushed, so a pop for another kind of layer would unbalance the stack.
    if (kind != inventory::merge::LayerKind::Class) return;
    assert(!open_.empty());
    open_.pop_back();
  }

  void merged(const inventory::value::Map&, const inventory::value::Map&) override {}

  void merging_again() override {
    // The repeated merge lists its names from the start; old entries would appear twice and old
    // indices would point at the wrong parents.
    entries.clear();
    open_.clear();
  }

 private:
  std::vector<std::size_t> open_;  // entries being merged, outermost first
};

}  // namespace

bool ends_the_merge(ClassHandling handling) {
  switch (handling) {
    case ClassHandling::Merging:
    case ClassHandling::AlreadyMerged:
    case ClassHandling::MissingSkipped: return false;
    case ClassHandling::InProgress:
    case ClassHandling::Missing:
    case ClassHandling::Unresolved: return true;
  }
  return false;
}

bool ClassTree::failed_at_last_entry() const {
  // An error after a harmless last entry, such as AlreadyMerged, came from something other than
  // that name.
  return error && !entries.empty() && ends_the_merge(entries.back().handling);
}

Result<ClassTree, inventory::Error> class_tree(const inventory::Inventory& inventory,
                                               std::string_view name) {
  if (!inventory.get_node(name)) return err(inventory::Error::node_not_found(std::string(name)));
  ClassTreeRecorder recorder;
  auto merged = inventory.merge_node(name, {.observer = &recorder});
  ClassTree tree{std::string(name), std::move(recorder.entries), std::nullopt};
  if (!merged) tree.error = std::move(merged).error();
  return tree;
}

}  // namespace tessellon::provenance
