#include "storage/file_system/definitions_iterator.h"

#include <string>
#include <string_view>

#include "log/log.h"
#include "storage/file_system/definition_kind.h"
#include "storage/file_system/text_file.h"

namespace tessellon::storage::file_system {

template <class Definition>
DefinitionsIterator<Definition>::DefinitionsIterator(const YamlFsRepository& repository,
                                                     DefinitionMemo* memo)
    : repository_(repository),
      memo_(memo),
      files_(repository.directory_of<Definition>(),
             memo && memo->directory_observer ? &memo->directory_observer : nullptr) {
  if (memo_ && memo_->directory_observer)
    memo_->directory_observer(repository.directory_of<Definition>());
}

template <class Definition>
std::optional<Result<Definition, Error>> DefinitionsIterator<Definition>::next() {
  constexpr const DefinitionKind& kind = definition_kind<Definition>;
  while (auto item = files_.next()) {
    if (!item->ok()) return Result<Definition, Error>(err(std::move(*item).error()));
    const std::filesystem::path& file = *item->value();
    std::string ext = file.extension().native();
    if (ext.empty()) continue;  // no extension: skipped without a trace
    std::string_view bare = std::string_view(ext).substr(1);
    if (bare == "yml" || bare == "yaml") {
      return memo_ ? memo_->load<Definition>(repository_, file)
                   : repository_.load_definition<Definition>(file);
    }
    if (!kind.logs_undecodable_extension && utf8_valid_up_to(bare) != bare.size()) continue;
    if (log::enabled(log::Level::Debug, kind.walk_target)) {
      log::debug(kind.walk_target, "ignoring file " + path_text(file));
    }
  }
  return std::nullopt;
}

template class DefinitionsIterator<inventory::elements::Class>;
template class DefinitionsIterator<inventory::elements::Node>;

}  // namespace tessellon::storage::file_system
