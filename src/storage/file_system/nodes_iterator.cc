/*
 * Turns the walk below the nodes directory into nodes: a call to next pulls files until one has a
 * YAML extension, then loads it through the memo when there is one, otherwise straight from the
 * repository. Walk and load errors are returned as items.
 */
#include "storage/file_system/nodes_iterator.h"

#include "log/log.h"
#include "storage/file_system/text_file.h"

namespace tessellon::storage::file_system {
namespace {

constexpr std::string_view kTarget = "tessellon::storage::file_system::nodes_iterator";

}  // namespace

NodesIterator::NodesIterator(const YamlFsRepository& repository, DefinitionMemo* memo)
    : repository_(repository),
      memo_(memo),
      files_(repository.nodes_path(), memo && memo->directory_observer ? &memo->directory_observer : nullptr) {
  // The walk announces only directories below its root, so the root itself is announced here.
  if (memo_ && memo_->directory_observer) memo_->directory_observer(repository.nodes_path());
}

std::optional<Result<inventory::elements::Node, Error>> NodesIterator::next() {
  while (auto item = files_.next()) {
    if (!item->ok()) return Result<inventory::elements::Node, Error>(err(std::move(*item).error()));
    const std::filesystem::path& file = item->value();
    std::string ext = file.extension().native();
    if (ext.empty()) continue;  // no extension: skipped without a trace
    // The extension holds at least its dot here; "a." leaves an empty rest, which is logged as
    // ignored.
    std::string_view bare = std::string_view(ext).substr(1);
    if (bare == "yml" || bare == "yaml") {
      return memo_ ? memo_->load_node(repository_, file) : repository_.load_node(file);
    }
    if (utf8_valid_up_to(bare) != bare.size()) continue;  // undecodable extension: silent
    if (log::enabled(log::Level::Debug, kTarget)) {
      log::debug(kTarget, "ignoring file " + path_text(file));
    }
  }
  return std::nullopt;
}

}  // namespace tessellon::storage::file_system
