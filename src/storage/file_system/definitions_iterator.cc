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
Meets classify(std::string_view file) {
  constexpr const DefinitionKind& kind = definition_kind<Definition>;
  const std::string_view ext = extension_of(file);
  if (ext.empty()) return Meets::Skipped;  // no extension: skipped without a trace
  std::string_view bare = ext.substr(1);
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

// The whole walk, made first and kept as path texts end to end, each
// without the directory walked, which every one begins with (a path object
// per file would hold a string per component); without a memo the
// definition files are read ahead (on the caller's thread alone when there
// is one thread).
template <class Definition>
struct DefinitionsIterator<Definition>::Walk {
  std::string root;                   // the directory walked, as its paths begin
  std::string texts;                  // every file's path text past `root`, end to end
  std::vector<std::size_t> ends;      // where each step's text ends
  std::vector<Meets> meets;           // per step
  std::vector<std::size_t> definitions;  // the steps that are definition files
  std::optional<Error> failure;       // the walk's failure, after the last step
  std::optional<parallel::OrderedWork<Result<Definition, Error>>> reads;
  std::size_t at = 0;
  std::size_t taken = 0;

  // Takes one file the walk met.
  void meet(std::string_view file) {
    const Meets met = classify<Definition>(file);
    if (met == Meets::Skipped) return;
    if (met == Meets::Definition) definitions.push_back(meets.size());
    texts += file.substr(root.size());  // the walk's paths extend its root's text
    ends.push_back(texts.size());
    meets.push_back(met);
  }

  std::filesystem::path file(std::size_t step) const {
    const std::size_t begin = step == 0 ? 0 : ends[step - 1];
    const std::string_view below = std::string_view(texts).substr(begin, ends[step] - begin);
    std::string text;
    text.reserve(root.size() + below.size());
    text.append(root).append(below);
    return std::filesystem::path(std::move(text));
  }
};

namespace {

// The files below one entry of a listed directory, their path texts end to
// end, and the failure that ended their walk.
struct WalkPiece {
  std::string texts;
  std::vector<std::size_t> ends;
  std::optional<Error> failure;
};

// Hands each file `files` meets to `take`, and what ends the walk early to
// `failure`.
template <class Take>
void walk_files(Iterator& files, Take&& take, std::optional<Error>& failure) {
  while (auto item = files.next()) {
    if (!item->ok()) {
      failure = std::move(*item).error();
      return;
    }
    take(item->value());
  }
}

// The walk of `directory` spread over up to `threads` threads: each entry
// directly in it is walked on its own (a file stands for itself) and the
// pieces are handed to `meet` in the directory's order, which is the order
// one walk of the whole tree gives; a piece's failure ends it there, as it
// would end the whole walk. False, with nothing handed over, when the
// directory cannot be listed: a walk of the whole tree then meets that
// failure itself.
template <class Meet>
bool walk_spread(const std::filesystem::path& directory, std::size_t threads, Meet&& meet,
                 std::optional<Error>& failure) {
  struct Entry {
    std::string path;
    bool directory;
  };
  std::vector<Entry> entries;
  Iterator listing(directory, nullptr, Iterator::Depth::Listing);
  while (auto item = listing.next()) {
    if (!item->ok()) return false;
    entries.push_back({std::string(item->value()), listing.at_directory()});
  }
  parallel::OrderedWork<WalkPiece> pieces(entries.size(), threads, [&](std::size_t i) {
    WalkPiece piece;
    if (!entries[i].directory) {
      piece.texts = entries[i].path;
      piece.ends.push_back(piece.texts.size());
      return piece;
    }
    Iterator files{std::filesystem::path(entries[i].path)};
    walk_files(
        files,
        [&piece](std::string_view file) {
          piece.texts += file;
          piece.ends.push_back(piece.texts.size());
        },
        piece.failure);
    return piece;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    WalkPiece piece = pieces.take(i);
    std::size_t begin = 0;
    for (std::size_t end : piece.ends) {
      meet(std::string_view(piece.texts).substr(begin, end - begin));
      begin = end;
    }
    if (piece.failure) {
      failure = std::move(piece.failure);
      break;
    }
  }
  return true;
}

}  // namespace

template <class Definition>
DefinitionsIterator<Definition>::DefinitionsIterator(const YamlFsRepository& repository,
                                                     DefinitionMemo* memo, std::size_t threads,
                                                     bool read_now)
    : repository_(repository), memo_(memo), threads_(threads), walk_(std::make_unique<Walk>()) {
  const std::filesystem::path& directory = repository.directory_of<Definition>();
  auto* observer = memo && memo->directory_observer ? &memo->directory_observer : nullptr;
  Walk& walk = *walk_;
  walk.root = directory.native();
  auto meet = [&walk](std::string_view file) { walk.meet(file); };
  // Spread only where no one listens to the walk, and not beside other
  // work on the threads (see the header).
  if (!observer && read_now && threads > 1 && walk_spread(directory, threads, meet, walk.failure)) {
    start_reading();
    return;
  }
  if (observer) (*observer)(directory);
  Iterator files(directory, observer);
  walk_files(files, meet, walk.failure);
  if (read_now) start_reading();
}

template <class Definition>
void DefinitionsIterator<Definition>::start_reading() {
  if (memo_ || walk_->reads) return;
  walk_->reads.emplace(walk_->definitions.size(), threads_, [this](std::size_t i) {
    return repository_.load_definition<Definition>(walk_->file(walk_->definitions[i]));
  });
}

template <class Definition>
DefinitionsIterator<Definition>::~DefinitionsIterator() = default;

template <class Definition>
std::size_t DefinitionsIterator<Definition>::definition_files() const {
  return walk_->definitions.size();
}

template <class Definition>
std::optional<Result<Definition, Error>> DefinitionsIterator<Definition>::next() {
  start_reading();
  Walk& walk = *walk_;
  while (walk.at < walk.meets.size()) {
    const std::size_t step = walk.at++;
    if (walk.meets[step] != Meets::Definition) {
      log_ignored<Definition>(walk.file(step));
      continue;
    }
    const std::size_t i = walk.taken++;
    auto definition =
        memo_ ? memo_->load<Definition>(repository_, walk.file(step)) : walk.reads->take(i);
    // The path texts go once the last step is read (no task reads them
    // any more): a load stores that definition while this iterator still
    // lives.
    if (walk.at == walk.meets.size()) {
      std::string().swap(walk.texts);
      std::vector<std::size_t>().swap(walk.ends);
    }
    return definition;
  }
  if (walk.failure) {
    auto failure = std::move(*walk.failure);
    walk.failure.reset();
    return Result<Definition, Error>(err(std::move(failure)));
  }
  return std::nullopt;
}

template class DefinitionsIterator<inventory::elements::Class>;
template class DefinitionsIterator<inventory::elements::Node>;

}  // namespace tessellon::storage::file_system
