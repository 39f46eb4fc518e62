/*
 * Walks a directory tree with a stack of open directory streams instead of recursion, and picks
 * extensions out of path text. next() resumes at the top of the stack, writes the entry's name
 * into the shared path buffer, and either returns it or opens it as the new top. An exhausted
 * directory is popped, so its parent continues where it stopped.
 */
#include "storage/file_system/iterator.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tessellon::storage::file_system {

namespace fs = std::filesystem;

std::string_view extension_of(std::string_view path_text) {
  const std::size_t slash = path_text.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  // The last dot at index 0 is the name's only one: ".yml" has no extension, while ".a.yml" gives
  // ".yml".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

bool has_definition_extension(std::string_view path_text) {
  const std::string_view ext = extension_of(path_text);
  return ext == ".yml" || ext == ".yaml";
}

Iterator::Iterator(fs::path root, const DirectoryObserver* observer, Depth depth)
    : root_(std::move(root)), observer_(observer), depth_(depth) {}

Iterator::~Iterator() { close_all(); }

void Iterator::close_all() {
  for (Open& open : open_) closedir(open.dir);
  open_.clear();
}

std::optional<Result<std::string_view, Error>> Iterator::next() {
  using Item = Result<std::string_view, Error>;
  if (done_) return std::nullopt;
  // A failure ends the walk: every directory still open is closed.
  auto fail = [&](const std::string& path, int code, Error::Entry entry) {
    done_ = true;
    close_all();
    const std::error_code error(code, std::system_category());
    return Item(err(Error::io(path_text(fs::path(path)), error, entry)));
  };
  if (!started_) {
    started_ = true;
    path_ = root_.native();
    DIR* dir = opendir(path_.c_str());
    if (!dir) {
      const int code = errno;  // before entry_at asks the file system again
      return fail(path_, code, entry_at(root_, Error::Entry::Directory));
    }
    open_.push_back({dir, path_.size()});
  }

  while (!open_.empty()) {
    const Open top = open_.back();
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(top.dir);
    if (!entry) {
      // path_ may still name an entry further down, so it is cut back to the directory that
      // failed.
      if (errno != 0) return fail(path_.substr(0, top.length), errno, Error::Entry::Directory);
      closedir(top.dir);
      open_.pop_back();
      continue;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Drops whatever the previous entry left: under "/inv" (length 4), "/inv/web/a.yml" shrinks to
    // "/inv" and then becomes "/inv/b.yml".
    path_.resize(top.length);
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    path_ += name;
    // The entry's own type: a symbolic link is never taken for its target.
    // The listing's type answers without a system call where the file
    // system reports one.
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      directory = lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    at_directory_ = directory;
    if (!directory || depth_ == Depth::Listing) return Item(std::string_view(path_));
    // Runs before opendir, so a watch placed here also covers entries made while the directory is
    // being listed.
    if (observer_) (*observer_)(fs::path(path_));
    DIR* dir = opendir(path_.c_str());
    if (!dir) return fail(path_, errno, Error::Entry::Directory);
    open_.push_back({dir, path_.size()});
  }
  done_ = true;
  return std::nullopt;
}

}  // namespace tessellon::storage::file_system
