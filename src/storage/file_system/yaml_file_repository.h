// YamlFileRepository: a whole inventory in one YAML file, cut textually at
// every line that starts with "---" into a header section and one section
// per definition. A section with a plain-string `name` is a class, or a node
// when its `type` is "node"; other sections are skipped. Errors inside the
// file name the path "<memory>".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/elements/class.h"
#include "inventory/elements/node.h"
#include "inventory/options/storage_options.h"
#include "result.h"
#include "storage/file_system/error.h"

namespace tessellon::storage::file_system {

// Path text of errors raised for sections read from memory.
inline constexpr std::string_view kMemoryPath = "<memory>";

struct Definitions {
  std::vector<inventory::elements::Class> classes;  // in file order
  std::vector<inventory::elements::Node> nodes;     // in file order
};

// The sections of an inventory file (already trimmed): cut at every line
// break followed by "---"; a section starting with "---" loses those three
// characters. The first section is the header. Views into `text`.
std::vector<std::string_view> cut_sections(std::string_view text);

class YamlFileRepository {
 public:
  // Makes the path absolute (lexically); fails only with Io.
  static Result<YamlFileRepository, Error> create(
      const inventory::options::YamlFileStorageOptions& options);

  // Every class and node of the file, or the first error.
  Result<Definitions, Error> load() const;

  const std::filesystem::path& file_path() const { return file_path_; }

 private:
  YamlFileRepository() = default;

  std::filesystem::path file_path_;
  std::string default_environment_;
  bool check_parameter_keys_ = false;
};

}  // namespace tessellon::storage::file_system
