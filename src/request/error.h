// NotedError: an error of a request as every front end reports it. The
// inventory error itself (its kind, display text and wrapped cause) is never
// changed; beside it travel the notes that tell an administrator where to
// look: the node being merged, the file and line that listed a missing class
// or set the value that failed, the parameter path, the setting that names a
// missing directory. Notes are made here and only here, once, when the error
// is returned; front ends render them (as `__notes__`, or as indented lines
// under the message) and never decide what they say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/elements/node.h"
#include "inventory/error.h"
#include "inventory/options/storage_options.h"
#include "result.h"

namespace tessellon::inventory {
class Inventory;
}

namespace tessellon::request {

struct NotedError {
  inventory::Error error;
  std::vector<std::string> notes;  // one line each, in reading order; may be empty
};

// An error of inventory::load with the storage settings that were read.
NotedError load_failure(const inventory::options::StorageOptions& storage, inventory::Error error);

// An error of merging the node `name` with its queries evaluated; an empty
// name stands for a merge of every node, where no one node is being
// answered. The notes merge the node once more with a record of each step,
// so they cost nothing until an error happens.
NotedError merge_failure(const inventory::Inventory& inventory, std::string_view name,
                         inventory::Error error);

// Inventory::merge_node through the store, its error with its notes.
Result<inventory::elements::Node, NotedError> merge_node(const inventory::Inventory& inventory,
                                                         std::string_view name);

}  // namespace tessellon::request
