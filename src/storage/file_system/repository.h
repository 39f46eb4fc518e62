// YamlFsRepository: an inventory stored as a directory tree, a base
// directory with a nodes and a classes directory of YAML files. Knows the
// three directories and the naming rules (class names from relative paths
// with the "init" rule, node names from file names or composed paths) and
// reads one definition file at a time. Never caches; each file is read once
// (a caller that keeps definitions may ask for a copy of the text read).
#pragma once

#include <filesystem>
#include <string>
#include <type_traits>

#include "inventory/elements/class.h"
#include "inventory/elements/node.h"
#include "inventory/options/storage_options.h"
#include "result.h"
#include "storage/file_system/error.h"

namespace tessellon::storage::file_system {

class YamlFsRepository {
 public:
  // Makes the base absolute (lexically, against the working directory) and
  // joins the nodes and classes directories to it. Fails only with Io.
  static Result<YamlFsRepository, Error> create(
      const inventory::options::YamlFsStorageOptions& options);

  // The whole file as UTF-8 text.
  Result<std::string, Error> load(const std::filesystem::path& file) const;
  // One class or node definition (a DEBUG event and span while the file is
  // read, see DefinitionKind); `text`, when given, receives the file's text
  // once read.
  template <class Definition>
  Result<Definition, Error> load_definition(const std::filesystem::path& file,
                                            std::string* text = nullptr) const;
  Result<inventory::elements::Class, Error> load_class(const std::filesystem::path& file,
                                                       std::string* text = nullptr) const {
    return load_definition<inventory::elements::Class>(file, text);
  }
  Result<inventory::elements::Node, Error> load_node(const std::filesystem::path& file,
                                                     std::string* text = nullptr) const {
    return load_definition<inventory::elements::Node>(file, text);
  }

  // The class a file below the classes directory defines.
  Result<std::string, Error> class_name(const std::filesystem::path& file) const;
  // The file name without its extension.
  Result<std::string, Error> short_node_name(const std::filesystem::path& file) const;
  // The node name: the short name, or with composition the relative path.
  Result<std::string, Error> node_name(const std::filesystem::path& file) const;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& nodes_path() const { return nodes_path_; }
  const std::filesystem::path& classes_path() const { return classes_path_; }
  // The directory holding the definitions of one kind.
  template <class Definition>
  const std::filesystem::path& directory_of() const {
    if constexpr (std::is_same_v<Definition, inventory::elements::Class>) {
      return classes_path_;
    } else {
      static_assert(std::is_same_v<Definition, inventory::elements::Node>);
      return nodes_path_;
    }
  }
  const std::string& default_environment() const { return default_environment_; }
  bool check_parameter_keys() const { return check_parameter_keys_; }
  bool compose_node_name() const { return compose_node_name_; }

 private:
  YamlFsRepository() = default;

  std::filesystem::path root_;
  std::filesystem::path nodes_path_;
  std::filesystem::path classes_path_;
  std::string default_environment_;
  bool check_parameter_keys_ = false;
  bool compose_node_name_ = false;
};

extern template Result<inventory::elements::Class, Error> YamlFsRepository::load_definition(
    const std::filesystem::path& file, std::string* text) const;
extern template Result<inventory::elements::Node, Error> YamlFsRepository::load_definition(
    const std::filesystem::path& file, std::string* text) const;

}  // namespace tessellon::storage::file_system
