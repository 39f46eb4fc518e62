// NodesIterator: one Node (or Error) per file with the extension "yml" or
// "yaml" below the nodes directory. Files without an extension, and those
// whose extension is not UTF-8, are skipped silently; other extensions
// after an "ignoring file" DEBUG event.
#pragma once

#include <optional>

#include "inventory/elements/node.h"
#include "result.h"
#include "storage/file_system/definition_memo.h"
#include "storage/file_system/error.h"
#include "storage/file_system/iterator.h"
#include "storage/file_system/repository.h"

namespace tessellon::storage::file_system {

class NodesIterator {
 public:
  // With a memo, definitions come through it (see DefinitionMemo).
  explicit NodesIterator(const YamlFsRepository& repository, DefinitionMemo* memo = nullptr);
  std::optional<Result<inventory::elements::Node, Error>> next();

 private:
  const YamlFsRepository& repository_;
  DefinitionMemo* memo_;
  Iterator files_;
};

}  // namespace tessellon::storage::file_system
