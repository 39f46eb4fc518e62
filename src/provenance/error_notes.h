// Error notes: the context lines that tell an administrator where to look
// when loading or merging fails: the node being merged, the file and line
// that listed a missing class or set the value that failed, the parameter
// path, the two files of a conflict, the classes of a cycle, the node whose
// merge broke a query, the setting that names a missing directory. The
// error itself (its text, kind and cause) is never changed: notes travel
// beside it. Notes for a merge error come from merging the node once more
// with a MergeRecord, so they cost nothing until an error happens. Front
// ends get them attached to the error by request::NotedError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/error.h"
#include "inventory/options/storage_options.h"

namespace tessellon::inventory {
class Inventory;
}

namespace tessellon::provenance {

// Notes for an error that merging the node `name` returned, with its
// queries evaluated (Inventory::merge_node, merge_node_with_inventory or
// merge::merge_node_evaluating_queries). An empty name stands for a merge
// of every node, where the node being answered is not known.
std::vector<std::string> merge_error_notes(const inventory::Inventory& inventory,
                                           std::string_view name, const inventory::Error& error);

// Notes for an error of inventory::load with these storage options.
std::vector<std::string> load_error_notes(const inventory::options::StorageOptions& storage,
                                          const inventory::Error& error);

}  // namespace tessellon::provenance
