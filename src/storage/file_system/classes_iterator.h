// ClassesIterator: one Class (or Error) per file with the extension "yml"
// or "yaml" below the classes directory. Files without an extension are
// skipped silently, other extensions after an "ignoring file" DEBUG event.
#pragma once

#include <optional>

#include "inventory/elements/class.h"
#include "result.h"
#include "storage/file_system/definition_memo.h"
#include "storage/file_system/error.h"
#include "storage/file_system/iterator.h"
#include "storage/file_system/repository.h"

namespace tessellon::storage::file_system {

class ClassesIterator {
 public:
  // With a memo, definitions come through it (see DefinitionMemo).
  explicit ClassesIterator(const YamlFsRepository& repository, DefinitionMemo* memo = nullptr);
  std::optional<Result<inventory::elements::Class, Error>> next();

 private:
  const YamlFsRepository& repository_;
  DefinitionMemo* memo_;
  Iterator files_;
};

}  // namespace tessellon::storage::file_system
