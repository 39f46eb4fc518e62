// The error of the storage layer: what went wrong with which entry. Every
// case carries the entry's path as text (invalid UTF-8 replaced by U+FFFD);
// the payload keeps the underlying cause intact (I/O error, the YAML
// reader's message and position, the definition error with its key). An
// I/O error also says what the entry is (a directory the walk could not
// list, a definition's name that leads to a directory...), and its text
// names it so.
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

  // What stands at the path of an I/O error. A symbolic link is named by
  // its target: a directory, nothing, or (Link) one that cannot be looked
  // at (a loop); a link to a file or a special file is named as that.
  enum class Entry { File, Directory, LinkToDirectory, DanglingLink, Link, Fifo, Socket, Device };

  struct Io {
    std::error_code code;  // empty when `message` stands alone
    std::string message;   // the operating system's text, or our own
    Entry entry = Entry::File;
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

  static Error io(std::string path, std::error_code code, Entry entry = Entry::File);
  static Error io(std::string path, std::string message, Entry entry = Entry::File);
  static Error yaml_read(std::string path, parser::yaml::Error error);
  static Error utf8(std::string path, std::size_t valid_up_to, std::string bytes);
  static Error invalid_path(std::string path, std::string message);
  static Error class_parse(std::string path, inventory::elements::class_parser::Error error);
  static Error node_parse(std::string path, inventory::elements::node_parser::Error error);

  Kind kind() const { return static_cast<Kind>(payload.index()); }

  // One line for people: the entry, its path and the cause, e.g.
  // "file '/inv/classes/web/init.yml': YAML error: <reader message> at line 7, column 3",
  // "directory '/inv/classes': I/O error: No such file or directory".
  std::string describe() const;
  // The entry and its path: "file '/inv/nodes/a.yml'", "symbolic link
  // '/inv/classes/x.yml' to a directory".
  std::string entry_text() const;
};

// What stands at `path`, looked at without following a last symbolic link
// (and then at the link's target); `expected` when nothing is there.
Error::Entry entry_at(const std::filesystem::path& path, Error::Entry expected);

// A path as text, with invalid UTF-8 sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tessellon::storage::file_system
