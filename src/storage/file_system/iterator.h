// Iterator: the files below one directory, depth first (a subdirectory is
// walked as soon as it is met), in the order the operating system lists
// them. Symbolic links are reported as themselves and never followed;
// directories (the root included) are passed over. A walk failure is one
// Io item; the walk ends after it. An observer may hear of every directory
// below the root just before the walk reads it. Entries come as path text
// (the root's text, then the names below it joined by '/'), built in one
// buffer: no path object per entry. A listing (Depth::Listing) reports the
// root's own entries, directories among them, and goes no deeper.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "storage/file_system/error.h"

namespace tessellon::storage::file_system {

// Hears of a directory before it is read.
using DirectoryObserver = std::function<void(const std::filesystem::path& directory)>;

// The extension of the last component of a path text, as
// std::filesystem::path::extension gives it: from the last '.' of the file
// name, empty when there is none, when the name starts with its only '.',
// and for "." and "..".
std::string_view extension_of(std::string_view path_text);

// Whether the file's extension makes it a definition file: "yml" or "yaml".
bool has_definition_extension(std::string_view path_text);

class Iterator {
 public:
  enum class Depth { Walk, Listing };
  // `observer` (may be null) must outlive the walk.
  explicit Iterator(std::filesystem::path root, const DirectoryObserver* observer = nullptr,
                    Depth depth = Depth::Walk);
  ~Iterator();
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;

  // The next entry that is not a directory, an Io error, or nothing at the
  // end. The text is the walker's own and stays valid until the next call.
  std::optional<Result<std::string_view, Error>> next();
  // Whether the entry next() gave last is a directory (a listing's only).
  bool at_directory() const { return at_directory_; }

 private:
  // A directory open for reading, and the length of its path text.
  struct Open {
    DIR* dir;
    std::size_t length;
  };
  void close_all();

  std::filesystem::path root_;
  std::string path_;  // the entry the walker stands on
  const DirectoryObserver* observer_;
  Depth depth_;
  bool at_directory_ = false;
  std::vector<Open> open_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace tessellon::storage::file_system
