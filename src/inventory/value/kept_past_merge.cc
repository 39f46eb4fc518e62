/*
 * Walks a value tree depth first and swaps blocks cut for a merge for heap copies. keep_past_merge
 * deals with the root map's own block, then keep_children and keep_value call each other
 * downwards, replacing values in their slots. For a list or map, keep_container decides between
 * copying, entering and leaving it.
 */
#include "inventory/value/kept_past_merge.h"

#include <utility>

#include "inventory/value/block_memory.h"

namespace tessellon::inventory::value {
namespace {

void keep_value(Value& v, std::size_t depth);

void keep_children(Map& map, std::size_t depth) {
  for (auto entry : map) keep_value(entry.value, depth + 1);
}

void keep_children(ValueList& items, std::size_t depth) {
  for (Value& item : items) keep_value(item, depth + 1);
}

// A list or map `v` holds through `handle`: copied when cut for the merge,
// entered in place when `v` alone holds it. `make` makes a value of a copy.
template <class Payload, class Make>
void keep_container(Value& v, Shared<Payload>& handle, std::size_t depth, Make make) {
  // Values in the root map have depth 1, so a list or map at depth 63 is still handled and one at
  // 64 is left.
  if (depth >= kKeptPastMergeDepth) return;
  if (handle.in_short_lived_block()) {
    Payload copy(*handle);
    keep_children(copy, depth);
    // `handle` refers into `v`, so it must not be used after this assignment.
    v = make(std::move(copy));
  } else if (handle.is_unique()) {
    keep_children(handle.make_unique(), depth);
  }
}

void keep_value(Value& v, std::size_t depth) {
  switch (v.kind()) {
    case Kind::String:
      if (const Text& text = v.get<String>().text; text.in_short_lived_block())
        v = Value::string(Text(text.view()));
      return;
    case Kind::Real:
      if (const Text& text = v.get<Real>().text; text.in_short_lived_block())
        v = Value::real(Text(text.view()));
      return;
    case Kind::Hash:
      keep_container(v, v.get<Hash>().map, depth, [](Map m) { return Value::hash(std::move(m)); });
      return;
    case Kind::Array:
      keep_container(v, v.get<Array>().items, depth,
                     [](ValueList items) { return Value::array(std::move(items)); });
      return;
    default: return;
  }
}

}  // namespace

void keep_past_merge(Map& map) {
  BlockSlabs on_heap(false);
  // The temporary is needed: assigning the map to itself would return early and keep the old
  // block.
  if (map.in_short_lived_block()) map = Map(map);
  keep_children(map, 0);
}

}  // namespace tessellon::inventory::value
