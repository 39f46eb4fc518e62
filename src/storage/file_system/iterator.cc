#include "storage/file_system/iterator.h"

namespace tessellon::storage::file_system {

namespace fs = std::filesystem;

bool has_definition_extension(const fs::path& file) {
  const fs::path ext = file.extension();
  return ext.native() == ".yml" || ext.native() == ".yaml";
}

Iterator::Iterator(fs::path root, const DirectoryObserver* observer)
    : root_(std::move(root)), observer_(observer) {}

std::optional<Result<const fs::path*, Error>> Iterator::next() {
  using Item = Result<const fs::path*, Error>;
  if (done_) return std::nullopt;
  std::error_code ec;
  if (!started_) {
    started_ = true;
    // Default options: directory symlinks are listed, not descended into.
    walk_ = fs::recursive_directory_iterator(root_, fs::directory_options::none, ec);
    if (ec) {
      done_ = true;
      return Item(err(Error::io(path_text(root_), ec, entry_at(root_, Error::Entry::Directory))));
    }
  } else if (walk_ != fs::recursive_directory_iterator()) {
    // The path the walker was on when it failed (the directory it could not
    // open), taken before the step that may fail.
    current_.assign(walk_->path().native());
    walk_.increment(ec);
    if (ec) {
      done_ = true;
      const fs::path failed(current_);
      return Item(err(Error::io(path_text(failed), ec, entry_at(failed, Error::Entry::Directory))));
    }
  }

  while (walk_ != fs::recursive_directory_iterator()) {
    const fs::directory_entry& entry = *walk_;
    // The entry's own type: a symbolic link is never taken for its target.
    // Both questions are answered from the type the directory listing gave,
    // without a system call, where the file system reports one.
    const bool directory = !entry.is_symlink(ec) && !ec && entry.is_directory(ec) && !ec;
    if (!directory) return Item(&entry.path());
    fs::path current = entry.path();
    if (observer_) (*observer_)(current);
    walk_.increment(ec);
    if (ec) {
      done_ = true;
      return Item(err(Error::io(path_text(current), ec, Error::Entry::Directory)));
    }
  }
  done_ = true;
  return std::nullopt;
}

}  // namespace tessellon::storage::file_system
