// SourceLines: "file:line" for the keys of definition files, for messages
// and explanations. Each file is read again (and its key positions found)
// at most once per SourceLines, and only when a line is asked for, so the
// ordinary merge never pays for it. Files are named by shown_path: the
// path they were opened with, absolute, whatever the working directory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inventory/elements/source.h"
#include "parser/key_positions.h"
#include "provenance/definitions.h"

namespace tessellon::provenance {

// A file as every note, explanation and line of the command-line tool shows
// it: the path it was opened with, absolute (storage opens absolute paths;
// any other is made absolute against the working directory), never
// shortened against the working directory, so that it can be copied from a
// master's log (whose working directory is "/") into an editor.
std::string shown_path(const std::string& opened);

class SourceLines {
 public:
  // Where a definition was written: "file:line" (the line of its key), the
  // file alone when the line cannot be found, or "pillar data" and
  // "automatic parameters" for the layers that have no file.
  std::string where(const Definition& definition, Tree tree);
  // The line of a class name in a definition's class list.
  std::string where_listed(const std::optional<inventory::elements::Source>& source,
                           std::size_t index);
  // The file of a definition, for display ("(no file)" for none); a
  // section of a single file keeps its "#kind:name".
  static std::string file_of(const std::optional<inventory::elements::Source>& source);

 private:
  std::string at(const std::optional<inventory::elements::Source>& source,
                 const std::vector<std::string>& key_path);
  std::map<std::string, parser::yaml::KeyPositions> read_;
};

}  // namespace tessellon::provenance
