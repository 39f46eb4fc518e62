// Values kept past a short-lived merge: the blocks of a tree that were cut
// for the merge (block_memory.h) are copied into blocks of the heap, so that
// the tree may outlive the merge without holding its slabs. A list or map is
// entered when it was cut for the merge or when the tree alone holds it; one
// held elsewhere too (by a definition, a class memo, or twice in the tree) is
// left as it is with all below it, and so are map keys and what lies deeper
// than kKeptPastMergeDepth levels: blocks of the merge left there only keep
// their slabs for longer.
#pragma once

#include <cstddef>

#include "inventory/value/value.h"

namespace tessellon::inventory::value {

inline constexpr std::size_t kKeptPastMergeDepth = 64;

// `map` (held by its caller alone) with its values copied out of the blocks
// of a short-lived merge.
void keep_past_merge(Map& map);

}  // namespace tessellon::inventory::value
