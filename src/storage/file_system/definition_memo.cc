/*
 * Decides for each definition file of a load whether a copy of an already parsed definition will
 * do or the file must be read, and later tells whether the tree still looks as that load found it.
 * Classes and nodes go through the same templates, each with its own Files record. A load runs as
 * offer, begin_load, load per file, set_aside or salvage, then end_load, which turns the files met
 * into the entries the next load and check() compare with. Between loads, check() reports stale
 * positions, which reread_class and reread_node take.
 */
#include "storage/file_system/definition_memo.h"

#include <type_traits>
#include <utility>

namespace tessellon::storage::file_system {

namespace fs = std::filesystem;
using inventory::elements::Class;
using inventory::elements::Node;

namespace {

// The path text a definition names as its source file; empty when none.
template <class Definition>
std::string source_file(const Definition& definition) {
  return definition.source ? definition.source->file() : std::string();
}

// The view points into `paths` and dies when that text grows or is replaced.
std::string_view path_of(const std::string& paths, std::uint32_t offset, std::uint32_t size) {
  return std::string_view(paths).substr(offset, size);
}

}  // namespace

template <class Definition>
DefinitionMemo::Files<Definition>& DefinitionMemo::files_of() {
  if constexpr (std::is_same_v<Definition, Class>) {
    return classes_;
  } else {
    return nodes_;
  }
}

template <class Definition>
void DefinitionMemo::offer_to(Files<Definition>& files, const Definition& definition) {
  std::string file = source_file(definition);
  if (file.empty()) return;
  auto [offered, added] =
      files.offered.try_emplace(std::move(file), Offered<Definition>{&definition, false});
  // Neither can be trusted to be the file's content, so the null makes consult read the file
  // again. The map entry stays, so a third definition of the same file also ends up null.
  if (!added) offered->second.definition = nullptr;  // two definitions name one file
}

template <class Definition>
void DefinitionMemo::set_aside_in(Files<Definition>& files, Definition definition) {
  std::string file = source_file(definition);
  if (file.empty()) return;
  // Stamped with the current load number, which end_load_of compares; a later definition of the
  // same file replaces the earlier one.
  files.aside.insert_or_assign(std::move(file), Aside<Definition>{load_, std::move(definition)});
}

template <class Definition>
void DefinitionMemo::salvage_in(Files<Definition>& files, Definition definition) {
  auto offered = files.offered.find(source_file(definition));
  // The inventory that offered it still holds the original, so keeping this copy would only
  // duplicate it.
  if (offered != files.offered.end() && offered->second.taken) return;
  set_aside_in(files, std::move(definition));
}

void DefinitionMemo::offer(const Class& cls) { offer_to(classes_, cls); }
void DefinitionMemo::offer(const Node& node) { offer_to(nodes_, node); }
void DefinitionMemo::set_aside(Class cls) { set_aside_in(classes_, std::move(cls)); }
void DefinitionMemo::set_aside(Node node) { set_aside_in(nodes_, std::move(node)); }
void DefinitionMemo::salvage(Class cls) { salvage_in(classes_, std::move(cls)); }
void DefinitionMemo::salvage(Node node) { salvage_in(nodes_, std::move(node)); }

// Finds the old entry for a path, cheaply while the walk repeats the old order. With entries a, b,
// c and the cursor at a, meeting b misses, the map gives 1 and the cursor moves to 2, so c matches
// directly again. A path not found leaves the cursor alone, so a new file does not lose the place.
template <class Definition>
std::optional<std::size_t> DefinitionMemo::find_entry(Files<Definition>& files,
                                                      std::string_view below) {
  if (files.cursor < files.entries.size()) {
    const Entry& next = files.entries[files.cursor];
    if (path_of(files.paths, next.path_offset, next.path_size) == below) return files.cursor++;
  }
  if (files.by_path.empty() && !files.entries.empty()) {
    files.by_path.reserve(files.entries.size());
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
      const Entry& e = files.entries[i];
      files.by_path.emplace(path_of(files.paths, e.path_offset, e.path_size), i);
    }
  }
  auto found = files.by_path.find(below);
  if (found == files.by_path.end()) return std::nullopt;
  files.cursor = found->second + 1;
  return found->second;
}

// Copies a kept definition when the file has a stamp, an old entry that is held and matches, and a
// definition under its path text; if one of these fails, the file is read. The lookup uses
// path_text(file) while the maps are keyed by the definition's source file, so both must spell the
// path alike.
template <class Definition>
Result<Definition, Error> DefinitionMemo::consult(Files<Definition>& files,
                                                  const YamlFsRepository& repository,
                                                  const fs::path& file) {
  const std::string& root = repository.directory_of<Definition>().native();
  const std::string& full = file.native();
  if (full.size() < root.size() || full.compare(0, root.size(), root) != 0)
    return repository.load_definition<Definition>(file);  // outside the walk: never kept
  if (root != files.root) {
    // Another tree (or the first): nothing known about it.
    auto offered = std::move(files.offered);
    files = Files<Definition>();
    files.root = root;
    files.offered = std::move(offered);
  }
  if (files.old_met.size() != files.entries.size()) files.old_met.resize(files.entries.size());
  // With root "/inv/classes", the file "/inv/classes/a/b.yml" is kept as "/a/b.yml".
  const std::string_view below = std::string_view(full).substr(root.size());
  // Taken before the file is read, so that a write during the read is later compared with the
  // older stamp.
  const std::optional<FileStamp> stamp = stamp_of(file);
  const std::optional<std::size_t> old = find_entry(files, below);

  auto record = [&](FileReading reading) {
    const auto offset = static_cast<std::uint32_t>(files.met_paths.size());
    files.met_paths.append(below);
    files.met.push_back(
        Entry{std::move(reading), offset, static_cast<std::uint32_t>(below.size()), true});
  };
  if (stamp && old && files.entries[*old].held &&
      files.entries[*old].reading.still_matches(file, *stamp)) {
    const std::string text = path_text(file);
    const Definition* kept = nullptr;
    // A definition found here is not marked taken, so salvage puts it back under the current load
    // number.
    if (auto aside = files.aside.find(text); aside != files.aside.end()) {
      kept = &aside->second.definition;
    } else if (auto offered = files.offered.find(text);
               offered != files.offered.end() && offered->second.definition) {
      offered->second.taken = true;
      kept = offered->second.definition;
    }
    if (kept) {
      files.old_met[*old] = true;
      // Moves the reading out of the old entry; old_met, set just before, keeps end_load_of from
      // carrying the emptied entry over.
      record(std::move(files.entries[*old].reading));
      return Definition(*kept);
    }
  }
  if (old) files.old_met[*old] = true;  // replaced by this reading, or forgotten
  std::optional<FileReading> reading;
  if (stamp) reading.emplace(*stamp, wall_clock_ns());
  std::string text;
  auto loaded = repository.load_definition<Definition>(
      file, reading && reading->needs_bytes() ? &text : nullptr);
  ++files_read_;
  // Without an entry in `met`, a file that failed or could not be stat-ed is unknown to the next
  // load, which reads it again.
  if (!loaded || !reading) return loaded;
  if (reading->needs_bytes()) reading->keep_bytes(std::move(text));
  files.aside.erase(path_text(file));  // older than what was just read
  // The index the new entry is about to get, so this must come before record().
  files.read_here.push_back(files.met.size());
  record(std::move(*reading));
  return loaded;
}

template <class Definition>
Result<Definition, Error> DefinitionMemo::load(const YamlFsRepository& repository,
                                               const fs::path& file) {
  return consult(files_of<Definition>(), repository, file);
}

template Result<Class, Error> DefinitionMemo::load(const YamlFsRepository& repository,
                                                   const fs::path& file);
template Result<Node, Error> DefinitionMemo::load(const YamlFsRepository& repository,
                                                  const fs::path& file);

// Leaves `offered` alone, since offers come before the load starts.
void DefinitionMemo::begin_load() {
  ++load_;
  classes_.old_met.assign(classes_.entries.size(), false);
  nodes_.old_met.assign(nodes_.entries.size(), false);
}

template <class Definition>
void DefinitionMemo::end_load_of(Files<Definition>& files, bool complete) {
  if (complete) {
    // The new inventory holds every definition met but those set aside now.
    files.entries = std::move(files.met);
    files.paths = std::move(files.met_paths);
    // A class set aside in load 3 that load 4 copied survives only if load 4 set it aside again;
    // otherwise the new inventory holds it or its file is gone.
    std::erase_if(files.aside, [&](const auto& aside) { return aside.second.load != load_; });
  } else {
    // A file this load read whose definition was not set aside or salvaged
    // has none left: its reading stays, marked to be read again.
    for (std::size_t i : files.read_here) {
      Entry& e = files.met[i];
      const fs::path file(files.root +
                          std::string(path_of(files.met_paths, e.path_offset, e.path_size)));
      e.held = files.aside.count(path_text(file)) > 0;
    }
    // The files met, then the older ones this load did not meet.
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
      if (i < files.old_met.size() && files.old_met[i]) continue;
      Entry& e = files.entries[i];
      const auto offset = static_cast<std::uint32_t>(files.met_paths.size());
      files.met_paths.append(path_of(files.paths, e.path_offset, e.path_size));
      files.met.push_back(Entry{std::move(e.reading), offset, e.path_size, e.held});
    }
    files.entries = std::move(files.met);
    files.paths = std::move(files.met_paths);
  }
  files.entries.shrink_to_fit();
  files.paths.shrink_to_fit();
  files.met = std::vector<Entry>();
  files.met_paths = {};
  files.old_met = {};
  files.cursor = 0;
  // The keys are views into the path text replaced above.
  files.by_path = {};
  files.read_here = {};
  // Drops the pointers into the caller's inventory, which need to stay valid only until here.
  files.offered = {};
}

void DefinitionMemo::end_load(bool complete) {
  any_complete_ = complete;
  end_load_of(classes_, complete);
  end_load_of(nodes_, complete);
}

template <class Definition>
std::optional<Result<Definition, Error>> DefinitionMemo::reread(Files<Definition>& files,
                                                                const YamlFsRepository& repository,
                                                                std::size_t position) {
  Entry& entry = files.entries[position];
  const fs::path file(files.root +
                      std::string(path_of(files.paths, entry.path_offset, entry.path_size)));
  const std::optional<FileStamp> stamp = stamp_of(file);
  if (!stamp) {
    // The entry stays, but the next check() answers Restructured.
    any_complete_ = false;
    return std::nullopt;
  }
  FileReading reading(*stamp, wall_clock_ns());
  std::string text;
  auto loaded =
      repository.load_definition<Definition>(file, reading.needs_bytes() ? &text : nullptr);
  ++files_read_;
  if (!loaded) {
    // Later entries of this kind move down by one (position 3 becomes 2), so positions still left
    // from the same check no longer fit. The path text stays in `paths`, which keeps the other
    // entries' offsets right.
    files.entries.erase(files.entries.begin() + static_cast<std::ptrdiff_t>(position));
    any_complete_ = false;
    return loaded;
  }
  if (reading.needs_bytes()) reading.keep_bytes(std::move(text));
  entry.reading = std::move(reading);
  entry.held = true;
  files.aside.erase(path_text(file));
  return loaded;
}

std::optional<Result<Class, Error>> DefinitionMemo::reread_class(const YamlFsRepository& repository,
                                                                 std::size_t position) {
  return reread(classes_, repository, position);
}

std::optional<Result<Node, Error>> DefinitionMemo::reread_node(const YamlFsRepository& repository,
                                                               std::size_t position) {
  return reread(nodes_, repository, position);
}

template <class Definition>
bool DefinitionMemo::walk_matches(const fs::path& root, Files<Definition>& files, bool is_class,
                                  std::vector<StaleFile>& stale) {
  if (directory_observer) directory_observer(root);
  // Without entries the root may never have been recorded, as consult sets it on the first file;
  // the walk then matches only if it finds no definition file.
  if (root.native() != files.root && !files.entries.empty()) return false;
  Iterator walk(root, directory_observer ? &directory_observer : nullptr);
  std::size_t position = 0;
  while (auto item = walk.next()) {
    if (!item->ok()) return false;
    const std::string_view full = item->value();
    if (!has_definition_extension(full)) continue;
    // More definition files than entries: one was added.
    if (position == files.entries.size()) return false;
    Entry& entry = files.entries[position];
    if (full.size() < files.root.size() || full.compare(0, files.root.size(), files.root) != 0 ||
        full.substr(files.root.size()) !=
            path_of(files.paths, entry.path_offset, entry.path_size))
      return false;
    const fs::path file(full);
    const std::optional<FileStamp> stamp = stamp_of(file);
    if (!stamp) return false;
    // A changed file does not end the walk, so that all stale positions are gathered: with a, b, c
    // and only b changed, the list gets position 1.
    if (!entry.reading.still_matches(file, *stamp)) stale.push_back({is_class, position});
    ++position;
  }
  // Fewer files than entries means that some at the end are gone.
  return position == files.entries.size();
}

template <class Definition>
void DefinitionMemo::settle_in(Files<Definition>& files) {
  for (Entry& entry : files.entries) {
    if (!entry.reading.holds_bytes()) continue;
    const fs::path file(files.root +
                        std::string(path_of(files.paths, entry.path_offset, entry.path_size)));
    // The answer is not used: the call is made for what the comparison does to the kept bytes, and
    // a mismatch is left to check().
    if (const std::optional<FileStamp> stamp = stamp_of(file))
      entry.reading.still_matches(file, *stamp);
  }
}

void DefinitionMemo::settle() {
  settle_in(classes_);
  settle_in(nodes_);
}

std::size_t DefinitionMemo::readings_with_bytes() const {
  std::size_t held = 0;
  for (const auto* entries : {&classes_.entries, &nodes_.entries})
    for (const Entry& entry : *entries) held += entry.reading.holds_bytes() ? 1 : 0;
  return held;
}

DefinitionMemo::Verdict DefinitionMemo::check(const YamlFsRepository& repository,
                                              std::vector<StaleFile>& stale) {
  stale.clear();
  if (!any_complete_) return Verdict::Restructured;
  // Classes go first, which gives the order of `stale`. On Restructured the list may be partly
  // filled and means nothing.
  if (!walk_matches(repository.classes_path(), classes_, true, stale) ||
      !walk_matches(repository.nodes_path(), nodes_, false, stale))
    return Verdict::Restructured;
  return stale.empty() ? Verdict::Unchanged : Verdict::Stale;
}

}  // namespace tessellon::storage::file_system
