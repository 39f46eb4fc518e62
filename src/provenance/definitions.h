// Definitions: where one parameter (or export) path was written. For a path
// of key texts (prefixes removed, as merge conflicts and explanations name
// them), every layer of a recorded merge whose tree reaches the path gives
// one definition, oldest first, with the keys as written (prefixes kept,
// for finding the line) and the value written there. Lookups walk the path
// level by level; nothing is recursive.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inventory/options/merge_options.h"
#include "inventory/value/value.h"
#include "inventory/value_merge/value_merge.h"
#include "provenance/merge_record.h"

namespace tessellon::provenance {

enum class Tree { Parameters, Exports };

inline constexpr std::size_t kNoMarker = static_cast<std::size_t>(-1);

struct Definition {
  const Layer* layer = nullptr;
  std::vector<std::string> path;          // the keys without prefixes
  std::vector<std::string> written_path;  // the keys as written
  inventory::value::Value value;          // the value written at the path
  inventory::value_merge::KeyMarker marker =
      inventory::value_merge::KeyMarker::None;  // of the key at the path itself
  // Index in the path of the innermost key written with the override or
  // constant prefix (the path's own key included); kNoMarker when none.
  std::size_t marked_at = kNoMarker;
  inventory::value_merge::KeyMarker marked_with = inventory::value_merge::KeyMarker::None;
};

const inventory::value::Map& tree_of(const Layer& layer, Tree tree);

// The definitions of `path` in the layers, oldest first; only the first
// `count` layers are looked at.
std::vector<Definition> definitions_of(const std::vector<Layer>& layers, Tree tree,
                                       const std::vector<std::string>& path,
                                       const inventory::options::MergeConfig& config,
                                       std::size_t count = static_cast<std::size_t>(-1));

// The keys of a layer's tree written with the override prefix: for each, its
// path (prefixes removed) and the definition it makes.
std::vector<Definition> overrides_in(const Layer& layer, Tree tree,
                                     const inventory::options::MergeConfig& config);

// "a:b:c".
std::string join_path(const std::vector<std::string>& path);
// The location suffix of a merge conflict (", at a:b") back as a path.
std::vector<std::string> split_location(const std::string& location);

}  // namespace tessellon::provenance
