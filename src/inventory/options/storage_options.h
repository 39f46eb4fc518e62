// Storage settings: which repository to read and where. Both sub-records are
// always present; loading reads only the one the storage type selects.
#pragma once

#include <filesystem>
#include <string>

namespace tessellon::inventory::options {

enum class StorageType { YamlFs, YamlFile };

struct YamlFsStorageOptions {
  std::string inventory_base_uri = "/etc/layrix";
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
  std::string inventory_file = "/etc/layrix/inventory.yml";
  std::string default_environment = "base";
  bool check_parameter_keys = false;
};

struct StorageOptions {
  YamlFsStorageOptions yaml_fs;
  YamlFileStorageOptions yaml_file;
  StorageType storage_type = StorageType::YamlFs;
};

}  // namespace tessellon::inventory::options
