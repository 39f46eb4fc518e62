// The rules by which one parameter tree is laid over another: hashes merge
// key by key (untouched keys first, then the incoming keys in their order),
// lists concatenate, scalars are replaced, the "~"/"=" key prefixes mark
// overrides and constants, and combinations that need resolved references
// become DeferredMerge values. Inputs are never changed; results share every
// untouched subtree with them, so a merge costs time in proportion to the
// keys the incoming side touches.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "inventory/options/merge_options.h"
#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::inventory::value_merge {

// Two values that cannot be combined. Rendered "cannot merge {incoming} into
// {existing}{location}".
struct MergeConflict {
  std::string incoming;  // "list", "dictionary" or "scalar"
  std::string existing;  // "list" or "dictionary"
  std::string location;  // ", at a:b:c", or empty for the empty path
  std::string to_string() const;
};

enum class KeyMarker { None, Override, Constant };

using Path = std::vector<std::string>;

// The existing side is taken by value: callers that hand over their only
// handle (std::move) let the merge edit it in place instead of copying it.
Result<value::Value, MergeConflict> merge(value::Value existing, const value::Value& incoming,
                                          const options::MergeConfig& config, const Path& path);
Result<value::Value, MergeConflict> merge_hash(value::Map existing, const value::Map& incoming,
                                               const options::MergeConfig& config,
                                               const Path& path);
Result<value::Map, MergeConflict> merge_hash_direct(value::Map existing, const value::Map& incoming,
                                                    const options::MergeConfig& config);
// The same with an incoming map handed over: what it holds is moved into the
// result where it lands whole (left in any state).
Result<value::Map, MergeConflict> merge_hash_direct(value::Map existing, value::Map&& incoming,
                                                    const options::MergeConfig& config);
value::Map process_special_keys(const value::Map& incoming, const options::MergeConfig& config);
// Whether laying `incoming` over an empty map gives `incoming` itself (no key
// of its first level carries a prefix the settings honour).
bool lays_over_empty_unchanged(const value::Map& incoming, const options::MergeConfig& config);
std::pair<value::Key, KeyMarker> resolve_key(const value::Key& key,
                                             const options::MergeConfig& config);
// ", at a:b" for the path a, b; empty for the empty path.
std::string format_path(const Path& path);

}  // namespace tessellon::inventory::value_merge
