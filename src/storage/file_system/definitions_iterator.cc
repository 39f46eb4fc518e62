#include "storage/file_system/definitions_iterator.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"
#include "parallel/ordered_work.h"
#include "storage/file_system/definition_kind.h"
#include "storage/file_system/text_file.h"

namespace tessellon::storage::file_system {

namespace {

// What the walk meets, as next() acts on it.
enum class Meets { Definition, Ignored, Skipped };

template <class Definition>
Meets classify(const std::filesystem::path& file) {
  constexpr const DefinitionKind& kind = definition_kind<Definition>;
  std::string ext = file.extension().native();
  if (ext.empty()) return Meets::Skipped;  // no extension: skipped without a trace
  std::string_view bare = std::string_view(ext).substr(1);
  if (bare == "yml" || bare == "yaml") return Meets::Definition;
  if (!kind.logs_undecodable_extension && utf8_valid_up_to(bare) != bare.size())
    return Meets::Skipped;
  return Meets::Ignored;
}

template <class Definition>
void log_ignored(const std::filesystem::path& file) {
  constexpr const DefinitionKind& kind = definition_kind<Definition>;
  if (log::enabled(log::Level::Debug, kind.walk_target)) {
    log::debug(kind.walk_target, "ignoring file " + path_text(file));
  }
}

}  // namespace

// The whole walk, made first; the definition files read ahead.
template <class Definition>
struct DefinitionsIterator<Definition>::ReadAhead {
  struct Step {
    Meets meets;
    std::filesystem::path file;
    std::optional<Error> failure;  // the walk's failure, its last step
  };
  std::vector<Step> steps;
  std::vector<const std::filesystem::path*> definitions;
  std::optional<parallel::OrderedWork<Result<Definition, Error>>> reads;
  std::size_t at = 0;
  std::size_t taken = 0;
};

template <class Definition>
DefinitionsIterator<Definition>::DefinitionsIterator(const YamlFsRepository& repository,
                                                     DefinitionMemo* memo, std::size_t threads)
    : repository_(repository),
      memo_(memo),
      files_(repository.directory_of<Definition>(),
             memo && memo->directory_observer ? &memo->directory_observer : nullptr) {
  if (memo_ && memo_->directory_observer)
    memo_->directory_observer(repository.directory_of<Definition>());
  if (memo_ || threads <= 1) return;
  ahead_ = std::make_unique<ReadAhead>();
  while (auto item = files_.next()) {
    if (!item->ok()) {
      ahead_->steps.push_back({Meets::Skipped, {}, std::move(*item).error()});
      break;
    }
    const std::filesystem::path& file = *item->value();
    const Meets meets = classify<Definition>(file);
    if (meets != Meets::Skipped) ahead_->steps.push_back({meets, file, std::nullopt});
  }
  for (const auto& step : ahead_->steps)
    if (step.meets == Meets::Definition) ahead_->definitions.push_back(&step.file);
  ahead_->reads.emplace(ahead_->definitions.size(), threads, [this](std::size_t i) {
    return repository_.load_definition<Definition>(*ahead_->definitions[i]);
  });
}

template <class Definition>
DefinitionsIterator<Definition>::~DefinitionsIterator() = default;

template <class Definition>
std::optional<Result<Definition, Error>> DefinitionsIterator<Definition>::next() {
  if (ahead_) {
    while (ahead_->at < ahead_->steps.size()) {
      auto& step = ahead_->steps[ahead_->at++];
      if (step.failure) return Result<Definition, Error>(err(std::move(*step.failure)));
      if (step.meets == Meets::Definition) return ahead_->reads->take(ahead_->taken++);
      log_ignored<Definition>(step.file);
    }
    return std::nullopt;
  }
  while (auto item = files_.next()) {
    if (!item->ok()) return Result<Definition, Error>(err(std::move(*item).error()));
    const std::filesystem::path& file = *item->value();
    switch (classify<Definition>(file)) {
      case Meets::Definition:
        return memo_ ? memo_->load<Definition>(repository_, file)
                     : repository_.load_definition<Definition>(file);
      case Meets::Ignored: log_ignored<Definition>(file); break;
      case Meets::Skipped: break;
    }
  }
  return std::nullopt;
}

template class DefinitionsIterator<inventory::elements::Class>;
template class DefinitionsIterator<inventory::elements::Node>;

}  // namespace tessellon::storage::file_system
