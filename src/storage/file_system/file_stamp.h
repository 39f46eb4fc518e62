// FileStamp and FileReading: what the file system says about a file (device,
// inode, size, modification and change times in nanoseconds) and the record
// of one reading of it. A reading still matches the file when the stamp is
// unchanged and, for a file stamped within two seconds of the moment it was
// read, when its bytes are unchanged too: a write in the same clock tick as
// the reading leaves the stamp as it was, so only the bytes can tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessellon::storage::file_system {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` names (links followed, as reading follows
// them); nothing when it cannot be had.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The wall clock that file times are taken from, in nanoseconds.
std::int64_t wall_clock_ns();

// How close to a reading a file time must lie for the bytes to be kept and
// compared: file systems keep times in ticks as coarse as two seconds.
inline constexpr std::int64_t kStampTickNs = 2'000'000'000;

class FileReading {
 public:
  // A reading that starts now of a file whose stamp was just taken. Call
  // keep_bytes with the text read when needs_bytes() says so.
  FileReading(const FileStamp& stamp, std::int64_t read_at_ns);
  bool needs_bytes() const { return near_; }
  void keep_bytes(std::string text) { bytes_ = std::make_unique<std::string>(std::move(text)); }

  // Whether the file, whose stamp is `now`, still holds what was read. A
  // reading near its stamp reads the file again and compares the bytes;
  // when they match, the reading moves to this moment (and forgets the
  // bytes once the stamp lies far enough behind it).
  bool still_matches(const std::filesystem::path& path, const FileStamp& now);

  const FileStamp& stamp() const { return stamp_; }
  bool holds_bytes() const { return bytes_ != nullptr; }

 private:
  FileStamp stamp_;
  std::int64_t read_at_ns_;
  bool near_;
  std::unique_ptr<std::string> bytes_;  // rarely held: one word when not
};

}  // namespace tessellon::storage::file_system
