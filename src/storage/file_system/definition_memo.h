// DefinitionMemo: what a directory-tree inventory's files held when they were
// last read (FileReading), in walk order, so that a load that consults the
// memo need not read a file that still matches its reading. The memo keeps
// no second copy of what it read: the definitions live in the inventory that
// the last load built, which its owner offers to the next load (offer) and
// keeps until that load has built a new one. The memo itself holds only the
// few definitions no inventory holds (a class that a later file of the same
// name replaced, what a failed load or patch read). A file whose definition
// is offered by nobody is read through the repository as in an uncached
// load, so the events and errors of the files read are the same. A file
// that fails is never kept, and a complete load forgets the files it no
// longer met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

  // Before a load: a definition of the inventory the last load (or patch)
  // built, which the load may copy instead of reading its file again. It
  // must stay alive and unchanged until end_load.
  void offer(const inventory::elements::Class& cls);
  void offer(const inventory::elements::Node& node);

  // The definition in `file`: a copy of the offered (or set aside) one
  // while the file matches its reading, otherwise read through the
  // repository.
  template <class Definition>
  Result<Definition, Error> load(const YamlFsRepository& repository,
                                 const std::filesystem::path& file);

  // A definition read through the memo that the inventory being built
  // will not hold (a class replaced by a later file of the same name, a
  // patch that cannot use it): kept here until the next complete load,
  // which sets it aside again if its inventory cannot hold it either.
  void set_aside(inventory::elements::Class cls);
  void set_aside(inventory::elements::Node node);
  // A definition of a load about to end failed: kept like set_aside unless
  // it is a copy of an offered one (whose owner keeps it).
  void salvage(inventory::elements::Class cls);
  void salvage(inventory::elements::Node node);

  // A load through the memo starts, and ends complete or failed. Only a
  // complete load records the files it met, in order, for check().
  // A failed one keeps the readings of the files it met beside the older
  // ones; those whose definition went with it are read again next time.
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
  // and records its new reading; the caller puts the definition in the
  // place of the old one (or sets it aside). A failure forgets the file
  // and the last complete load, so that the next check finds a change.
  // Nothing when the file cannot even be stat-ed: only a whole load can
  // tell what happened.
  std::optional<Result<inventory::elements::Class, Error>> reread_class(
      const YamlFsRepository& repository, std::size_t position);
  std::optional<Result<inventory::elements::Node, Error>> reread_node(
      const YamlFsRepository& repository, std::size_t position);

  // For a caller told of changes rather than checking: every reading that
  // keeps its file's bytes compares them again, as a check would, and
  // forgets them once its stamp lies a clock tick behind; a file that no
  // longer matches is left for the check its change brings.
  void settle();
  // Readings that keep their file's bytes.
  std::size_t readings_with_bytes() const;

  std::size_t files_held() const { return classes_.entries.size() + nodes_.entries.size(); }
  // Files read through the repository since the memo was made.
  std::size_t files_read() const { return files_read_; }

 private:
  // One file's reading; its path is kept below the walk's root, in the
  // shared text of its kind.
  struct Entry {
    FileReading reading;
    std::uint32_t path_offset;
    std::uint32_t path_size;
    bool held;  // its definition is offered or set aside (else: read again)
  };
  // A definition no inventory holds, with the load it was put here in.
  template <class Definition>
  struct Aside {
    std::uint64_t load;
    Definition definition;
  };
  // An offered definition, and whether this load copied it.
  template <class Definition>
  struct Offered {
    const Definition* definition;  // null when two definitions name the file
    bool taken;
  };

  template <class Definition>
  struct Files {
    std::string root;            // of the walk the paths lie below
    std::vector<Entry> entries;  // the last complete load's in walk order
    std::string paths;           // their paths below `root`
    // Keyed by the path text a definition names as its source file.
    std::unordered_map<std::string, Aside<Definition>> aside;
    // The load in progress: the files it met, which of the entries it met,
    // the next entry it expects, the entries by path (made on the first
    // file out of order), the files it read itself and what was offered.
    std::vector<Entry> met;
    std::string met_paths;
    std::vector<bool> old_met;
    std::size_t cursor = 0;
    std::unordered_map<std::string_view, std::size_t> by_path;
    std::vector<std::size_t> read_here;
    std::unordered_map<std::string, Offered<Definition>> offered;
  };

  template <class Definition>
  static void offer_to(Files<Definition>& files, const Definition& definition);
  template <class Definition>
  void set_aside_in(Files<Definition>& files, Definition definition);
  template <class Definition>
  void salvage_in(Files<Definition>& files, Definition definition);
  template <class Definition>
  Result<Definition, Error> consult(Files<Definition>& files, const YamlFsRepository& repository,
                                    const std::filesystem::path& file);
  template <class Definition>
  static std::optional<std::size_t> find_entry(Files<Definition>& files, std::string_view below);
  template <class Definition>
  void end_load_of(Files<Definition>& files, bool complete);
  template <class Definition>
  bool walk_matches(const std::filesystem::path& root, Files<Definition>& files, bool is_class,
                    std::vector<StaleFile>& stale);
  template <class Definition>
  std::optional<Result<Definition, Error>> reread(Files<Definition>& files,
                                                  const YamlFsRepository& repository,
                                                  std::size_t position);
  template <class Definition>
  Files<Definition>& files_of();
  template <class Definition>
  static void settle_in(Files<Definition>& files);

  Files<inventory::elements::Class> classes_;
  Files<inventory::elements::Node> nodes_;
  bool any_complete_ = false;
  std::uint64_t load_ = 0;  // loads begun
  std::size_t files_read_ = 0;
};

extern template Result<inventory::elements::Class, Error> DefinitionMemo::load(
    const YamlFsRepository& repository, const std::filesystem::path& file);
extern template Result<inventory::elements::Node, Error> DefinitionMemo::load(
    const YamlFsRepository& repository, const std::filesystem::path& file);

}  // namespace tessellon::storage::file_system
