/*
 * Tells whether a file read earlier still holds the same content, by its stamp alone where that is
 * conclusive and otherwise by reading the file again and comparing bytes.
 */
#include "storage/file_system/file_stamp.h"

#include <sys/stat.h>

#include <ctime>

#include "storage/file_system/text_file.h"

namespace tessellon::storage::file_system {
namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool stamped_near(const FileStamp& stamp, std::int64_t read_at_ns) {
  // For a reading at 10 s the window opens at 8 s: a time of 8 s or later, even one in the future,
  // counts as near.
  const std::int64_t since = read_at_ns - kStampTickNs;
  return stamp.mtime_ns >= since || stamp.ctime_ns >= since;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim),
                   nanoseconds(st.st_ctim)};
}

std::int64_t wall_clock_ns() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

FileReading::FileReading(const FileStamp& stamp, std::int64_t read_at_ns)
    : stamp_(stamp), read_at_ns_(read_at_ns), near_(stamped_near(stamp, read_at_ns)) {}

bool FileReading::still_matches(const std::filesystem::path& path, const FileStamp& now) {
  if (now != stamp_) return false;
  if (!near_) return true;
  // Without kept bytes a near stamp proves nothing, so the file counts as changed.
  if (!bytes_) return false;
  // Taken before the read: a later moment could push the stamp out of the window and drop the
  // bytes too early.
  const std::int64_t read_at = wall_clock_ns();
  auto text = read_text_file(path);
  if (!text || text.value() != *bytes_) return false;
  read_at_ns_ = read_at;
  near_ = stamped_near(stamp_, read_at);
  if (!near_) bytes_.reset();
  return true;
}

}  // namespace tessellon::storage::file_system
