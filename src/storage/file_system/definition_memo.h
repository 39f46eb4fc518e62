// DefinitionMemo: the class and node definitions parsed from the files of one
// directory-tree inventory, each with the reading it came from (FileReading).
// A load that consults the memo gets a kept definition back, without reading
// or logging, only while its file still matches that reading; any other file
// goes through the repository as in an uncached load, so the events and
// errors of the files read are the same. A file that fails is never kept,
// and a complete load forgets the files it no longer met.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inventory/elements/class.h"
#include "inventory/elements/node.h"
#include "result.h"
#include "storage/file_system/error.h"
#include "storage/file_system/file_stamp.h"
#include "storage/file_system/iterator.h"
#include "storage/file_system/repository.h"

namespace tessellon::storage::file_system {

class DefinitionMemo {
 public:
  // Heard of before every directory a load or a check reads (the classes
  // and nodes directories included); may be empty.
  DirectoryObserver directory_observer;

  // The definition in `file`: the kept one while the file matches its
  // reading, otherwise read through the repository (and kept on success).
  template <class Definition>
  Result<Definition, Error> load(const YamlFsRepository& repository,
                                 const std::filesystem::path& file);

  // A load through the memo starts, and ends complete or failed. Only a
  // complete load records the files it met, in order, for unchanged().
  void begin_load();
  void end_load(bool complete);

  // What walking the repository now finds against the last complete load:
  // the same definition files in the same order, each matching its reading
  // (Unchanged) or some of them changed in place (Stale, with their
  // positions in walk order, classes first); or anything else, a walk
  // failure included (Restructured: only a whole load can tell).
  enum class Verdict { Unchanged, Stale, Restructured };
  struct StaleFile {
    bool is_class;
    std::size_t position;  // among the classes or the nodes of the load
  };
  Verdict check(const YamlFsRepository& repository, std::vector<StaleFile>& stale);

  // Reads a stale file again through the repository (its events logged)
  // and keeps the new definition in its place. A failure forgets the file
  // and the last complete load, so that the next check finds a change.
  // Nothing when the file cannot even be stat-ed: only a whole load can
  // tell what happened.
  std::optional<Result<inventory::elements::Class, Error>> reread_class(
      const YamlFsRepository& repository, std::size_t position);
  std::optional<Result<inventory::elements::Node, Error>> reread_node(
      const YamlFsRepository& repository, std::size_t position);

  std::size_t files_held() const { return classes_.size() + nodes_.size(); }
  // Files read through the repository since the memo was made.
  std::size_t files_read() const { return files_read_; }

 private:
  template <class Definition>
  struct Kept {
    FileReading reading;
    std::shared_ptr<const Definition> definition;
  };
  template <class Definition>
  using Table = std::unordered_map<std::string, Kept<Definition>>;

  template <class Definition, class Read>
  Result<Definition, Error> consult(Table<Definition>& table, std::vector<std::string>& met,
                                    const std::filesystem::path& file, const Read& read);
  template <class Definition>
  using Complete = std::vector<std::pair<std::string, Kept<Definition>*>>;

  template <class Definition>
  bool walk_matches(const std::filesystem::path& root, const Complete<Definition>& complete,
                    bool is_class, std::vector<StaleFile>& stale);
  template <class Definition, class Read>
  std::optional<Result<Definition, Error>> reread(Table<Definition>& table,
                                                  Complete<Definition>& complete,
                                                  std::size_t position, const Read& read);
  template <class Definition>
  static Complete<Definition> completed(Table<Definition>& table, std::vector<std::string>& met);
  template <class Definition>
  static void forget_unmet(Table<Definition>& table, const std::vector<std::string>& met);

  // The table and the files met of one kind.
  template <class Definition>
  std::pair<Table<Definition>&, std::vector<std::string>&> kept_of();

  Table<inventory::elements::Class> classes_;
  Table<inventory::elements::Node> nodes_;
  // Definition files of the load in progress and of the last complete one.
  std::vector<std::string> classes_met_, nodes_met_;
  Complete<inventory::elements::Class> classes_complete_;
  Complete<inventory::elements::Node> nodes_complete_;
  bool any_complete_ = false;
  std::size_t files_read_ = 0;
};

extern template Result<inventory::elements::Class, Error> DefinitionMemo::load(
    const YamlFsRepository& repository, const std::filesystem::path& file);
extern template Result<inventory::elements::Node, Error> DefinitionMemo::load(
    const YamlFsRepository& repository, const std::filesystem::path& file);

}  // namespace tessellon::storage::file_system
