// Iterator: the files below one directory, depth first (a subdirectory is
// walked as soon as it is met), in the order the operating system lists
// them. Symbolic links are reported as themselves and never followed;
// directories (the root included) are passed over. A walk failure is one
// Io item; the walk ends after it. An observer may hear of every directory
// below the root just before the walk reads it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result.h"
#include "storage/file_system/error.h"

namespace tessellon::storage::file_system {

// Hears of a directory before it is read.
using DirectoryObserver = std::function<void(const std::filesystem::path& directory)>;

// Whether the file's extension makes it a definition file: "yml" or "yaml".
bool has_definition_extension(const std::filesystem::path& file);

class Iterator {
 public:
  // `observer` (may be null) must outlive the walk.
  explicit Iterator(std::filesystem::path root, const DirectoryObserver* observer = nullptr);

  // The next entry that is not a directory, an Io error, or nothing at the
  // end. The path is the walker's own and stays valid until the next call.
  std::optional<Result<const std::filesystem::path*, Error>> next();

 private:
  std::filesystem::path root_;
  // The text of the entry the walker stands on before it moves on, for the
  // error should the step fail (one buffer, reused).
  std::string current_;
  const DirectoryObserver* observer_;
  std::filesystem::recursive_directory_iterator walk_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace tessellon::storage::file_system
