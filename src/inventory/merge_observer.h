// MergeObserver: what a node merge reports when it is asked to show its
// work. The merge calls it only when one is given (the recording merge that
// explains a result or an error); the ordinary merge passes none and pays
// one pointer test per class and layer. Calls come in merge order: every
// class name as it is met in a class list, at once followed by what the walk
// did with it, and every layer (mapped or included class, pillar data,
// automatic parameters, the node) just before it is laid over what was
// merged so far.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/elements/class.h"
#include "inventory/value/value.h"

namespace tessellon::inventory::merge {

// Which class list a class name was written in.
enum class ClassListing { Mapped, Node, Class };

enum class LayerKind { Class, PillarData, AutomaticParameters, Node };

// What the walk did with a class name it met. Only Merging lets the walk go
// into the class: the names it includes come next, then its layer. The last
// three end the merge with an error.
enum class ClassHandling {
  Merging,         // merged here, after the classes it includes
  AlreadyMerged,   // merged earlier in this node's walk: skipped here
  MissingSkipped,  // no such class, and the not-found settings skip it
  InProgress,      // still being merged (it includes itself): a cycle
  Missing,         // no such class, and the not-found settings do not skip it
  Unresolved,      // its reference did not resolve
};

class MergeObserver {
 public:
  virtual ~MergeObserver() = default;

  // A class name met in a class list: where it was listed (for Class, the
  // including class; for Node and Mapped, none), its position there (the
  // mapped names count in the order the mappings gave them), the name as
  // written, and as resolved (null when its reference did not resolve).
  virtual void class_listed(ClassListing listing, const elements::Class* includer,
                            std::size_t index, const std::string& written,
                            const std::string* resolved) = 0;

  // What the walk did with the class name heard of last in class_listed;
  // called exactly once after each class_listed, before anything else.
  virtual void class_handled(ClassHandling) {}

  // A layer about to be merged. `name` is the class or node name (empty for
  // pillar data and automatic parameters); `source` where the definition
  // was read (none for those two).
  virtual void layer(LayerKind kind, std::string_view name,
                     const std::optional<elements::Source>& source, const value::Map& parameters,
                     const value::Map& exports) = 0;

  // The merged trees, before references are resolved.
  virtual void merged(const value::Map& parameters, const value::Map& exports) = 0;

  // The node is merged again from the start, now with the exports inventory
  // at hand, because its values hold a query: what was heard so far belongs
  // to the first merge, which the second supersedes.
  virtual void merging_again() {}
};

}  // namespace tessellon::inventory::merge
