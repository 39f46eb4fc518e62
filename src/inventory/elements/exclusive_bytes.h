// The heap bytes a merged node holds that nothing else holds: what dropping
// it would give back. A shared payload (a map, a list, a merge marker) is
// counted, and looked into, only while this is its one holder; one with
// more holders belongs to the definitions or to another answer. The figure
// is an estimate from the public shape of values (entry slots, element
// sizes, text lengths), not an allocator's count. The walk keeps its own
// stack: nesting depth never drives recursion.
#pragma once

#include <cstddef>
#include <string>

#include "inventory/elements/node.h"
#include "inventory/value/value.h"

namespace tessellon::inventory::elements {

// The characters a string keeps on the heap (none while they fit inside it).
std::size_t exclusive_heap_bytes(const std::string& s);

// What `value` holds alone, beyond its own sizeof(value::Value).
std::size_t exclusive_heap_bytes(const value::Value& value);

// What `node` holds alone, beyond its own sizeof(Node): its texts, lists
// and the parameter and export maps it owns by value with what they hold
// alone.
std::size_t exclusive_heap_bytes(const Node& node);

}  // namespace tessellon::inventory::elements
