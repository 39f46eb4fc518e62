#include "inventory/elements/source.h"

#include <string_view>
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
  const std::string_view scheme = storage == Storage::DirectoryTree ? "yaml_fs://" : "yaml_file://";
  std::string out;
  out.reserve(scheme.size() + file.size() + (section.empty() ? 0 : section.size() + 1));
  out.append(scheme).append(file);
  if (storage == Storage::SingleFile) out.append(1, '#').append(section);
  return out;
}

std::optional<std::string> uri_of(const std::optional<Source>& source) {
  if (!source) return std::nullopt;
  return source->uri();
}

}  // namespace tessellon::inventory::elements
