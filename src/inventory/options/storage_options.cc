#include "inventory/options/storage_options.h"

namespace tessellon::inventory::options {

// The platform join: a relative part lands below the base, an absolute part
// replaces it.
std::filesystem::path YamlFsStorageOptions::nodes_path() const {
  return std::filesystem::path(inventory_base_uri) / nodes_uri;
}

std::filesystem::path YamlFsStorageOptions::classes_path() const {
  return std::filesystem::path(inventory_base_uri) / classes_uri;
}

}  // namespace tessellon::inventory::options
