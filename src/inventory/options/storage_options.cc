#include "inventory/options/storage_options.h"

namespace tessellon::inventory::options {

std::string_view storage_type_text(StorageType type) {
  return type == StorageType::YamlFile ? "yaml_file" : "yaml_fs";
}

std::optional<StorageType> storage_type_from_text(std::string_view text) {
  if (text == storage_type_text(StorageType::YamlFs)) return StorageType::YamlFs;
  if (text == storage_type_text(StorageType::YamlFile)) return StorageType::YamlFile;
  return std::nullopt;
}

// The platform join: a relative part lands below the base, an absolute part
// replaces it.
std::filesystem::path YamlFsStorageOptions::nodes_path() const {
  return std::filesystem::path(inventory_base_uri) / nodes_uri;
}

std::filesystem::path YamlFsStorageOptions::classes_path() const {
  return std::filesystem::path(inventory_base_uri) / classes_uri;
}

}  // namespace tessellon::inventory::options
