#include "storage/file_system/definition_memo.h"

#include <unordered_set>
#include <utility>

namespace tessellon::storage::file_system {

namespace fs = std::filesystem;
using inventory::elements::Class;
using inventory::elements::Node;

template <class Definition, class Read>
Result<Definition, Error> DefinitionMemo::consult(Table<Definition>& table, std::vector<std::string>& met,
                                                  const fs::path& file, const Read& read) {
  const std::string& key = file.native();
  const std::optional<FileStamp> stamp = stamp_of(file);
  auto kept = table.find(key);
  if (stamp && kept != table.end() && kept->second.reading.still_matches(file, *stamp)) {
    met.push_back(key);
    return Definition(*kept->second.definition);
  }
  std::optional<FileReading> reading;
  if (stamp) reading.emplace(*stamp, wall_clock_ns());
  std::string text;
  auto loaded = read(reading && reading->needs_bytes() ? &text : nullptr);
  ++files_read_;
  if (!loaded || !reading) {
    if (kept != table.end()) table.erase(kept);
    return loaded;
  }
  if (reading->needs_bytes()) reading->keep_bytes(std::move(text));
  auto definition = std::make_shared<const Definition>(loaded.value());
  if (kept != table.end()) {
    kept->second = Kept<Definition>{std::move(*reading), std::move(definition)};
  } else {
    table.emplace(key, Kept<Definition>{std::move(*reading), std::move(definition)});
  }
  met.push_back(key);
  return loaded;
}

Result<Class, Error> DefinitionMemo::load_class(const YamlFsRepository& repository, const fs::path& file) {
  return consult(classes_, classes_met_, file,
                 [&](std::string* text) { return repository.load_class(file, text); });
}

Result<Node, Error> DefinitionMemo::load_node(const YamlFsRepository& repository, const fs::path& file) {
  return consult(nodes_, nodes_met_, file, [&](std::string* text) { return repository.load_node(file, text); });
}

void DefinitionMemo::begin_load() {
  classes_met_.clear();
  nodes_met_.clear();
}

template <class Definition>
void DefinitionMemo::forget_unmet(Table<Definition>& table, const std::vector<std::string>& met) {
  if (table.size() == met.size()) return;  // every kept file was met (each once)
  std::unordered_set<std::string_view> seen(met.begin(), met.end());
  for (auto it = table.begin(); it != table.end();) {
    if (seen.count(it->first)) {
      ++it;
    } else {
      it = table.erase(it);
    }
  }
}

void DefinitionMemo::end_load(bool complete) {
  any_complete_ = complete;
  if (!complete) {
    classes_complete_.clear();
    nodes_complete_.clear();
    return;
  }
  forget_unmet(classes_, classes_met_);
  forget_unmet(nodes_, nodes_met_);
  classes_complete_ = std::move(classes_met_);
  nodes_complete_ = std::move(nodes_met_);
  classes_met_.clear();
  nodes_met_.clear();
}

template <class Definition>
bool DefinitionMemo::walk_matches(const fs::path& root, Table<Definition>& table,
                                  const std::vector<std::string>& met) {
  if (directory_observer) directory_observer(root);
  Iterator files(root, directory_observer ? &directory_observer : nullptr);
  std::size_t position = 0;
  while (auto item = files.next()) {
    if (!item->ok()) return false;
    const fs::path& file = item->value();
    if (!has_definition_extension(file)) continue;
    if (position == met.size() || met[position] != file.native()) return false;
    ++position;
    auto kept = table.find(file.native());
    if (kept == table.end()) return false;
    const std::optional<FileStamp> stamp = stamp_of(file);
    if (!stamp || !kept->second.reading.still_matches(file, *stamp)) return false;
  }
  return position == met.size();
}

bool DefinitionMemo::unchanged(const YamlFsRepository& repository) {
  if (!any_complete_) return false;
  return walk_matches(repository.classes_path(), classes_, classes_complete_) &&
         walk_matches(repository.nodes_path(), nodes_, nodes_complete_);
}

}  // namespace tessellon::storage::file_system
