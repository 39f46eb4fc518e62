// DirectoryWatch: one inotify queue that watches the directories of one
// inventory for anything that can change what a load reads (files written,
// made, removed, renamed, their attributes changed). drain() never blocks.
// A watch follows its directory's inode, not its path: once a watched
// directory moves, or the queue overflows and events were lost, drain()
// drops every watch and says so (Rearm); the walk the caller owes then
// watches what it visits afresh, and checks every file as a stat check
// would, so nothing that happened before a watch was placed goes unseen.
// Events of dropped watches are ignored (that walk covers them). Only a
// watch that cannot be placed (the per-user limit) or a queue that cannot
// be read breaks the watch for good, and says why. The queue belongs to the
// process that opened it; a child made by fork must not read it (it would
// take the parent's events), so it asks opened_here() and opens its own.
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
  // A directory that is not there is left to the walk that looks for it; any
  // other failure breaks the watch.
  void watch(const std::filesystem::path& directory);

  enum class Drained { Quiet, Changed, Rearm, Broken };
  // Reads every queued event: Quiet when there was none, Changed when
  // something in a watched directory changed, Rearm when every watch was
  // dropped (see rearm_reason(); the caller must walk every directory it
  // reads, watching each, before it trusts a Quiet again), Broken (see
  // reason()).
  Drained drain();

  bool broken() const { return reason_.has_value(); }
  const std::string& reason() const { return *reason_; }
  // Why the last Rearm dropped the watches.
  const std::string& rearm_reason() const { return rearm_reason_; }
  bool opened_here() const;
  std::size_t watches() const { return directories_.size(); }

  // Tests only: after this many watches, placing another fails as when the
  // per-user limit is reached. Nothing means no limit of our own.
  static void set_watch_limit(std::optional<std::size_t> limit);

 private:
  DirectoryWatch(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  void break_with(std::string reason);
  void drop_every_watch();

  int fd_ = -1;
  pid_t pid_ = 0;
  std::unordered_map<int, std::string> directories_;  // watch descriptor -> path
  std::optional<std::string> reason_;
  std::string rearm_reason_;
};

}  // namespace tessellon::storage::file_system
