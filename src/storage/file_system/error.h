// The error of the storage layer: what went wrong with which file. Every
// case carries the file's path as text (invalid UTF-8 replaced by U+FFFD);
// the payload keeps the underlying cause intact (I/O error, the YAML
// reader's message and position, the definition error with its key).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "inventory/elements/class_parser.h"
#include "inventory/elements/node_parser.h"
#include "parser/yaml.h"

namespace tessellon::storage::file_system {

struct Error {
  enum class Kind { Io, YamlRead, Utf8, InvalidPath, ClassParse, NodeParse };

  struct Io {
    std::error_code code;  // empty when `message` stands alone
    std::string message;   // the operating system's text, or our own
  };
  struct Utf8 {
    std::size_t valid_up_to = 0;  // byte offset of the first bad sequence
    std::string bytes;            // the file's raw bytes
  };
  struct InvalidPath {
    std::string message;
  };
  using Payload = std::variant<Io, parser::yaml::Error, Utf8, InvalidPath,
                               inventory::elements::class_parser::Error,
                               inventory::elements::node_parser::Error>;

  std::string path;
  Payload payload;

  static Error io(std::string path, std::error_code code);
  static Error io(std::string path, std::string message);
  static Error yaml_read(std::string path, parser::yaml::Error error);
  static Error utf8(std::string path, std::size_t valid_up_to, std::string bytes);
  static Error invalid_path(std::string path, std::string message);
  static Error class_parse(std::string path, inventory::elements::class_parser::Error error);
  static Error node_parse(std::string path, inventory::elements::node_parser::Error error);

  Kind kind() const { return static_cast<Kind>(payload.index()); }

  // One line for people: the path and the cause, e.g.
  // "'/inv/classes/web/init.yml': YAML error: <reader message> at line 7, column 3".
  std::string describe() const;
};

// A path as text, with invalid UTF-8 sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tessellon::storage::file_system
