// Iterator: the files below one directory, depth first (a subdirectory is
// walked as soon as it is met), in the order the operating system lists
// them. Symbolic links are reported as themselves and never followed;
// directories (the root included) are passed over. A walk failure is one
// Io item; the walk ends after it.
#pragma once

#include <filesystem>
#include <optional>

#include "result.h"
#include "storage/file_system/error.h"

namespace tessellon::storage::file_system {

class Iterator {
 public:
  explicit Iterator(std::filesystem::path root);

  // The next entry that is not a directory, an Io error, or nothing at the end.
  std::optional<Result<std::filesystem::path, Error>> next();

 private:
  std::filesystem::path root_;
  std::filesystem::recursive_directory_iterator walk_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace tessellon::storage::file_system
