#include "storage/file_system/definition_memo.h"

#include <type_traits>
#include <unordered_set>
#include <utility>

namespace tessellon::storage::file_system {

namespace fs = std::filesystem;
using inventory::elements::Class;
using inventory::elements::Node;

template <class Definition, class Read>
Result<Definition, Error> DefinitionMemo::consult(Table<Definition>& table,
                                                  std::vector<std::string>& met,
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
  Kept<Definition> fresh{std::move(*reading), std::make_shared<const Definition>(loaded.value())};
  if (kept != table.end()) {
    kept->second = std::move(fresh);
  } else {
    table.emplace(key, std::move(fresh));
  }
  met.push_back(key);
  return loaded;
}

template <class Definition, class Read>
std::optional<Result<Definition, Error>> DefinitionMemo::reread(Table<Definition>& table,
                                                                Complete<Definition>& complete,
                                                                std::size_t position,
                                                                const Read& read) {
  const fs::path file(complete[position].first);
  const std::optional<FileStamp> stamp = stamp_of(file);
  if (!stamp) {
    end_load(false);
    return std::nullopt;
  }
  FileReading reading(*stamp, wall_clock_ns());
  std::string text;
  auto loaded = read(file, reading.needs_bytes() ? &text : nullptr);
  ++files_read_;
  if (!loaded) {
    table.erase(file.native());
    end_load(false);
    return loaded;
  }
  if (reading.needs_bytes()) reading.keep_bytes(std::move(text));
  *complete[position].second =
      Kept<Definition>{std::move(reading), std::make_shared<const Definition>(loaded.value())};
  return loaded;
}

std::optional<Result<Class, Error>> DefinitionMemo::reread_class(const YamlFsRepository& repository,
                                                                 std::size_t position) {
  return reread(
      classes_, classes_complete_, position,
      [&](const fs::path& file, std::string* text) { return repository.load_class(file, text); });
}

std::optional<Result<Node, Error>> DefinitionMemo::reread_node(const YamlFsRepository& repository,
                                                               std::size_t position) {
  return reread(nodes_, nodes_complete_, position, [&](const fs::path& file, std::string* text) {
    return repository.load_node(file, text);
  });
}

template <class Definition>
std::pair<DefinitionMemo::Table<Definition>&, std::vector<std::string>&> DefinitionMemo::kept_of() {
  if constexpr (std::is_same_v<Definition, Class>) {
    return {classes_, classes_met_};
  } else {
    return {nodes_, nodes_met_};
  }
}

template <class Definition>
Result<Definition, Error> DefinitionMemo::load(const YamlFsRepository& repository,
                                               const fs::path& file) {
  auto [table, met] = kept_of<Definition>();
  return consult(table, met, file, [&](std::string* text) {
    return repository.load_definition<Definition>(file, text);
  });
}

template Result<Class, Error> DefinitionMemo::load(const YamlFsRepository& repository,
                                                   const fs::path& file);
template Result<Node, Error> DefinitionMemo::load(const YamlFsRepository& repository,
                                                  const fs::path& file);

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

template <class Definition>
DefinitionMemo::Complete<Definition> DefinitionMemo::completed(Table<Definition>& table,
                                                               std::vector<std::string>& met) {
  Complete<Definition> complete;
  complete.reserve(met.size());
  for (std::string& key : met) {
    Kept<Definition>* kept = &table.find(key)->second;
    complete.emplace_back(std::move(key), kept);
  }
  met.clear();
  return complete;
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
  classes_complete_ = completed(classes_, classes_met_);
  nodes_complete_ = completed(nodes_, nodes_met_);
}

template <class Definition>
bool DefinitionMemo::walk_matches(const fs::path& root, const Complete<Definition>& complete,
                                  bool is_class, std::vector<StaleFile>& stale) {
  if (directory_observer) directory_observer(root);
  Iterator files(root, directory_observer ? &directory_observer : nullptr);
  std::size_t position = 0;
  while (auto item = files.next()) {
    if (!item->ok()) return false;
    const fs::path& file = *item->value();
    if (!has_definition_extension(file)) continue;
    if (position == complete.size() || complete[position].first != file.native()) return false;
    const std::optional<FileStamp> stamp = stamp_of(file);
    if (!stamp) return false;
    if (!complete[position].second->reading.still_matches(file, *stamp))
      stale.push_back({is_class, position});
    ++position;
  }
  return position == complete.size();
}

DefinitionMemo::Verdict DefinitionMemo::check(const YamlFsRepository& repository,
                                              std::vector<StaleFile>& stale) {
  stale.clear();
  if (!any_complete_) return Verdict::Restructured;
  if (!walk_matches(repository.classes_path(), classes_complete_, true, stale) ||
      !walk_matches(repository.nodes_path(), nodes_complete_, false, stale))
    return Verdict::Restructured;
  return stale.empty() ? Verdict::Unchanged : Verdict::Stale;
}

}  // namespace tessellon::storage::file_system
