// DefinitionsIterator: one definition (or Error) per file with the extension
// "yml" or "yaml" below the classes directory (ClassesIterator) or the nodes
// directory (NodesIterator), in walk order. Files without an extension are
// skipped silently, other extensions after an "ignoring file" DEBUG event
// (one whose extension is not UTF-8 as its kind says, see DefinitionKind).
// Single pass: a walk failure is one Io item, and the walk ends after it.
// The directory is walked first (so the number of definition files is
// known before the first is read); without a memo the walk is spread over
// up to `threads` threads (each entry of the directory walked on its own)
// and the files are then read and parsed ahead on as many. The items,
// their order, and the log events with theirs are the same as walking and
// reading one file after another.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "inventory/elements/class.h"
#include "inventory/elements/node.h"
#include "result.h"
#include "storage/file_system/definition_memo.h"
#include "storage/file_system/error.h"
#include "storage/file_system/iterator.h"
#include "storage/file_system/repository.h"

namespace tessellon::storage::file_system {

template <class Definition>
class DefinitionsIterator {
 public:
  // With a memo, definitions come through it (see DefinitionMemo), one
  // after another; without one, on up to `threads` threads.
  // With `read_now` false the files are read from the first next() on, and
  // the walk (made at once either way) runs on the calling thread alone: it
  // is made while other work holds the threads.
  explicit DefinitionsIterator(const YamlFsRepository& repository, DefinitionMemo* memo = nullptr,
                               std::size_t threads = 1, bool read_now = true);
  ~DefinitionsIterator();
  std::optional<Result<Definition, Error>> next();
  // How many definition files the walk found (up to its failure, if any).
  std::size_t definition_files() const;

 private:
  struct Walk;
  void start_reading();

  const YamlFsRepository& repository_;
  DefinitionMemo* memo_;
  std::size_t threads_;
  std::unique_ptr<Walk> walk_;
};

extern template class DefinitionsIterator<inventory::elements::Class>;
extern template class DefinitionsIterator<inventory::elements::Node>;

}  // namespace tessellon::storage::file_system
