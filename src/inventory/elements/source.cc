#include "inventory/elements/source.h"

#include <utility>

namespace tessellon::inventory::elements {

Source Source::directory_tree(std::string file) {
  return Source{Storage::DirectoryTree, std::move(file), {}};
}

Source Source::single_file(std::string file, std::string section) {
  return Source{Storage::SingleFile, std::move(file), std::move(section)};
}

std::string Source::place() const {
  if (storage == Storage::DirectoryTree) return file;
  return file + "#" + section;
}

std::string Source::uri() const {
  return (storage == Storage::DirectoryTree ? "yaml_fs://" : "yaml_file://") + place();
}

}  // namespace tessellon::inventory::elements
