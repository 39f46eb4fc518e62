/*
 * Turns the walk below the repository's classes path into a pull sequence: next() advances files_
 * to the next YAML file and loads it, through the memo when one is given, otherwise straight from
 * the repository. A failed walk step or load comes back as an item; an empty optional means the
 * walk is over.
 */
#include "storage/file_system/classes_iterator.h"

#include "log/log.h"
#include "storage/file_system/text_file.h"

namespace tessellon::storage::file_system {
namespace {

constexpr std::string_view kTarget = "tessellon::storage::file_system::classes_iterator";

}  // namespace

ClassesIterator::ClassesIterator(const YamlFsRepository& repository, DefinitionMemo* memo)
    : repository_(repository),
      memo_(memo),
      files_(repository.classes_path(), memo && memo->directory_observer ? &memo->directory_observer : nullptr) {
  if (memo_ && memo_->directory_observer) memo_->directory_observer(repository.classes_path());
}

std::optional<Result<inventory::elements::Class, Error>> ClassesIterator::next() {
  while (auto item = files_.next()) {
    if (!item->ok()) return Result<inventory::elements::Class, Error>(err(std::move(*item).error()));
    const std::filesystem::path& file = item->value();
    std::string ext = file.extension().native();
    if (ext.empty()) continue;  // no extension: skipped without a trace
    // Drops the leading dot. "a." has the extension ".", so bare is empty and the file is ignored
    // with an event.
    std::string_view bare = std::string_view(ext).substr(1);
    if (bare == "yml" || bare == "yaml") {
      return memo_ ? memo_->load_class(repository_, file) : repository_.load_class(file);
    }
    if (log::enabled(log::Level::Debug, kTarget)) {
      log::debug(kTarget, "ignoring file " + path_text(file));
    }
  }
  return std::nullopt;
}

}  // namespace tessellon::storage::file_system
