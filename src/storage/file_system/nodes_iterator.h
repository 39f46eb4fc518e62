// NodesIterator: one Node (or Error) per file with the extension "yml" or
// "yaml" below the nodes directory. Files without an extension, and those
// whose extension is not UTF-8, are skipped silently; other extensions
// after an "ignoring file" DEBUG event.
#pragma once

#include "inventory/elements/node.h"
#include "storage/file_system/definitions_iterator.h"

namespace tessellon::storage::file_system {

using NodesIterator = DefinitionsIterator<inventory::elements::Node>;

}  // namespace tessellon::storage::file_system
