#include "storage/file_system/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "text/utf8.h"

namespace tessellon::storage::file_system {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::filesystem::path, Error> absolute_source_path(const std::string& path) {
  if (path.empty()) return err(Error::io(std::string(), "cannot make an empty path absolute"));
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return err(Error::io(path, ec));
  return absolute;
}

std::size_t utf8_valid_up_to(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const text::utf8::Char c = text::utf8::decode_char(text, i);
    if (!c.well_formed()) return i;
    i += c.length;
  }
  return n;
}

Result<std::string, Error> read_text_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO that has no writer must not hang the load
  // (it changes nothing for regular files).
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) {
    const std::error_code code = last_error();
    return err(Error::io(path_text(path), code, entry_at(path, Error::Entry::File)));
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return err(Error::io(path_text(path), last_error()));
  if (S_ISDIR(st.st_mode)) {
    return err(Error::io(path_text(path), std::make_error_code(std::errc::is_a_directory),
                         entry_at(path, Error::Entry::Directory)));
  }
  // Only regular files hold definitions. A FIFO could block the load, and a
  // device (say a link named x.yml to /dev/zero) would be read without end.
  if (!S_ISREG(st.st_mode)) {
    return err(
        Error::io(path_text(path), "not a regular file", entry_at(path, Error::Entry::File)));
  }

  std::string text;
  // The file is read into a buffer one byte larger than its size (so the
  // read that reports the end needs no growth); a file without a size (as
  // under /proc) or one that grew meanwhile doubles the buffer as needed.
  std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
  text.resize(capacity);
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) text.resize(text.size() * 2);
    ssize_t got = ::read(file.fd(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(Error::io(path_text(path), last_error()));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    // A file with a size fills a read up to its end: once the size is read
    // and the read left room unfilled, the end is reached without another
    // read to report it. (Files without a size, as under /proc, may hand out
    // less than asked before their end: they are read until a read gives 0.)
    if (st.st_size > 0 && used >= static_cast<std::size_t>(st.st_size) && used < text.size()) break;
  }
  text.resize(used);

  std::size_t valid = utf8_valid_up_to(text);
  if (valid != text.size()) {
    std::string p = path_text(path);
    return err(Error::utf8(std::move(p), valid, std::move(text)));
  }
  return text;
}

}  // namespace tessellon::storage::file_system
