// Source: where a definition was read, kept as a typed value beside its
// `uri` text. The uri is made from it (uri()) and never taken apart again:
// whoever names the file of a definition (error notes, explanations, checks)
// reads these fields. A directory tree holds one definition per file; a
// single file holds one section per definition, named by kind and name.
// The text before a file's name (its folder, which every file of that folder
// has in common) is held once and shared by the sources made one after
// another on a thread; the file's name beside it takes no allocation when
// short. A source is immutable; the folder text's count is atomic, so the
// sources of one folder may be read and dropped on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/value/text.h"

namespace tessellon::inventory::elements {

class Source {
 public:
  enum class Storage : std::uint8_t { DirectoryTree, SingleFile };

  static Source directory_tree(std::string_view file);
  static Source single_file(std::string_view file, std::string_view section);

  Storage storage() const { return storage_; }
  // The file's path as text.
  std::string file() const;
  // SingleFile: "node:NAME" or "class:NAME"; empty for DirectoryTree.
  std::string_view section() const;
  // The heap bytes this source holds alone (its shared folder text aside).
  std::size_t exclusive_heap_bytes() const;

  // "yaml_fs://FILE" or "yaml_file://FILE#SECTION".
  std::string uri() const;
  // The file, followed by "#SECTION" in a single file.
  std::string place() const;

 private:
  Source(std::shared_ptr<const std::string> head, value::Text tail, Storage storage)
      : head_(std::move(head)), tail_(std::move(tail)), storage_(storage) {}

  // DirectoryTree: the folder up to and with its last '/', and the file's
  // name; SingleFile: the file, and the section.
  std::shared_ptr<const std::string> head_;
  value::Text tail_;
  Storage storage_;
};

// The uri of a definition read from `source`; nothing for one that was not
// read from storage. Made on demand, so a definition keeps its place once.
std::optional<std::string> uri_of(const std::optional<Source>& source);

}  // namespace tessellon::inventory::elements
