#include "storage/file_system/directory_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "storage/file_system/error.h"

namespace tessellon::storage::file_system {
namespace {

// What can change a load's answer; reading (access, open, close without
// writing) is left out so that a load does not wake its own watch.
constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
std::atomic<std::size_t> watch_limit{kNoLimit};

std::string errno_text(int error) {
  if (error == ENOSPC) return "the per-user limit on inotify watches was reached";
  return std::strerror(error);
}

}  // namespace

Result<DirectoryWatch, std::string> DirectoryWatch::open() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return err("cannot open an inotify queue: " + errno_text(errno));
  return DirectoryWatch(fd, ::getpid());
}

DirectoryWatch::DirectoryWatch(DirectoryWatch&& other) noexcept
    : fd_(other.fd_),
      pid_(other.pid_),
      directories_(std::move(other.directories_)),
      reason_(std::move(other.reason_)),
      rearm_reason_(std::move(other.rearm_reason_)) {
  other.fd_ = -1;
}

// Closing drops this process's hold on the queue only; a queue shared with
// the parent of a fork stays the parent's.
DirectoryWatch::~DirectoryWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void DirectoryWatch::set_watch_limit(std::optional<std::size_t> limit) {
  watch_limit.store(limit.value_or(kNoLimit));
}

bool DirectoryWatch::opened_here() const { return pid_ == ::getpid(); }

void DirectoryWatch::break_with(std::string reason) {
  if (!reason_) reason_ = std::move(reason);
}

void DirectoryWatch::watch(const std::filesystem::path& directory) {
  if (broken()) return;
  int error = 0;
  int wd = -1;
  if (directories_.size() >= watch_limit.load()) {
    error = ENOSPC;
  } else {
    wd = ::inotify_add_watch(fd_, directory.c_str(), kMask);
    if (wd < 0) error = errno;
  }
  if (wd >= 0) {
    directories_[wd] = directory.native();
    return;
  }
  // A directory that is not there (yet) is a change the walk itself reports.
  if (error == ENOENT || error == ENOTDIR) return;
  break_with("cannot watch '" + path_text(directory) + "': " + errno_text(error));
}

void DirectoryWatch::drop_every_watch() {
  for (const auto& [wd, path] : directories_) ::inotify_rm_watch(fd_, wd);
  directories_.clear();
}

DirectoryWatch::Drained DirectoryWatch::drain() {
  if (broken()) return Drained::Broken;
  alignas(struct inotify_event) char buffer[16384];
  bool changed = false;
  std::optional<std::string> rearm;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      break_with(std::string("cannot read the inotify queue: ") + std::strerror(errno));
      break;
    }
    if (n == 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        if (!rearm) rearm = "the inotify queue overflowed";
        continue;
      }
      auto found = directories_.find(event->wd);
      if (found == directories_.end()) continue;  // a dropped watch: the walk after covers it
      changed = true;
      if (event->mask & IN_MOVE_SELF) {
        // The watch now follows the directory wherever it went, and so do
        // the watches of the directories below it.
        if (!rearm) rearm = "the watched directory '" + path_text(found->second) + "' moved";
      } else if (event->mask & IN_IGNORED) {
        directories_.erase(found);  // its directory is gone; the parent saw that
      }
    }
  }
  if (broken()) return Drained::Broken;
  if (rearm) {
    drop_every_watch();
    rearm_reason_ = std::move(*rearm);
    return Drained::Rearm;
  }
  return changed ? Drained::Changed : Drained::Quiet;
}

}  // namespace tessellon::storage::file_system
