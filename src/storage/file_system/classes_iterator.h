// ClassesIterator: one Class (or Error) per file with the extension "yml"
// or "yaml" below the classes directory. Files without an extension are
// skipped silently, other extensions after an "ignoring file" DEBUG event.
#pragma once

#include "inventory/elements/class.h"
#include "storage/file_system/definitions_iterator.h"

namespace tessellon::storage::file_system {

using ClassesIterator = DefinitionsIterator<inventory::elements::Class>;

}  // namespace tessellon::storage::file_system
