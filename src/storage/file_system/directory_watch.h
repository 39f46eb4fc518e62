// DirectoryWatch: one inotify queue that watches the directories of one
// inventory for anything that can change what a load reads (files written,
// made, removed, renamed, their attributes changed). drain() never blocks.
// Once the queue overflows, a watch cannot be placed or a watched directory
// moves, the watch is broken for good and says why: from then on only
// walking the files tells what changed. The queue belongs to the process
// that opened it; a child made by fork must not read it (it would take the
// parent's events), so it asks opened_here() and opens its own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "result.h"

namespace tessellon::storage::file_system {

class DirectoryWatch {
 public:
  // A new queue, or why none could be had.
  static Result<DirectoryWatch, std::string> open();

  DirectoryWatch(DirectoryWatch&& other) noexcept;
  DirectoryWatch& operator=(DirectoryWatch&&) = delete;
  DirectoryWatch(const DirectoryWatch&) = delete;
  ~DirectoryWatch();

  // Watches the directory (again, harmlessly, when it is watched already).
  // A failure breaks the watch.
  void watch(const std::filesystem::path& directory);

  enum class Drained { Quiet, Changed, Broken };
  // Reads every queued event: Quiet when there was none, Changed when
  // something in a watched directory changed, Broken (see reason()).
  Drained drain();

  bool broken() const { return reason_.has_value(); }
  const std::string& reason() const { return *reason_; }
  bool opened_here() const;
  std::size_t watches() const { return directories_.size(); }

  // Tests only: after this many watches, placing another fails as when the
  // per-user limit is reached. Nothing means no limit of our own.
  static void set_watch_limit(std::optional<std::size_t> limit);

 private:
  DirectoryWatch(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  void break_with(std::string reason);

  int fd_ = -1;
  pid_t pid_ = 0;
  std::unordered_map<int, std::string> directories_;  // watch descriptor -> path
  std::optional<std::string> reason_;
};

}  // namespace tessellon::storage::file_system
