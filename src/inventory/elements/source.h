// Source: where a definition was read, kept as a typed value beside its
// `uri` text. The uri is made from it (uri()) and never taken apart again:
// whoever names the file of a definition (error notes, explanations, checks)
// reads these fields. A directory tree holds one definition per file; a
// single file holds one section per definition, named by kind and name.
#pragma once

#include <optional>
#include <string>

namespace tessellon::inventory::elements {

struct Source {
  enum class Storage { DirectoryTree, SingleFile };

  Storage storage = Storage::DirectoryTree;
  std::string file;     // the file's path as text
  std::string section;  // SingleFile: "node:NAME" or "class:NAME"; empty for DirectoryTree

  static Source directory_tree(std::string file);
  static Source single_file(std::string file, std::string section);

  // "yaml_fs://FILE" or "yaml_file://FILE#SECTION".
  std::string uri() const;
  // The file, followed by "#SECTION" in a single file.
  std::string place() const;
};

// The uri of a definition read from `source`; nothing for one that was not
// read from storage. Made on demand, so a definition keeps its place once.
std::optional<std::string> uri_of(const std::optional<Source>& source);

}  // namespace tessellon::inventory::elements
