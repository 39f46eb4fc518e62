// Storage settings: which repository to read and where. Both sub-records are
// always present; loading reads only the one the storage type selects.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessellon::inventory::options {

enum class StorageType { YamlFs, YamlFile };

// The storage_type texts: "yaml_fs" and "yaml_file", compared exactly.
std::string_view storage_type_text(StorageType type);
std::optional<StorageType> storage_type_from_text(std::string_view text);

// The inventory directory when none is given; the single inventory file
// lies in it.
inline constexpr std::string_view kDefaultInventoryBaseUri = "/etc/layrix";

struct YamlFsStorageOptions {
  std::string inventory_base_uri{kDefaultInventoryBaseUri};
  std::string nodes_uri = "nodes";
  std::string classes_uri = "classes";
  std::string default_environment = "base";
  bool check_parameter_keys = false;
  bool compose_node_name = false;

  // inventory_base_uri joined with nodes_uri / classes_uri (an absolute second
  // part replaces the base).
  std::filesystem::path nodes_path() const;
  std::filesystem::path classes_path() const;
};

struct YamlFileStorageOptions {
  std::string inventory_file = std::string(kDefaultInventoryBaseUri) + "/inventory.yml";
  std::string default_environment = "base";
  bool check_parameter_keys = false;
};

struct StorageOptions {
  YamlFsStorageOptions yaml_fs;
  YamlFileStorageOptions yaml_file;
  StorageType storage_type = StorageType::YamlFs;
};

}  // namespace tessellon::inventory::options
