/*
 * Finds the file and line of a definition's key for display. where and where_listed build a key
 * path, and at looks it up in the key positions of the file, which are read on first need and kept
 * in read_. When no line is found, the file name alone is shown.
 */
#include "provenance/source_lines.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tessellon::provenance {

using inventory::elements::Source;

std::string shown_path(const std::string& opened) {
  if (opened.empty() || opened.front() == '/') return opened;
  // With the error_code overload a failure does not throw; the path is then shown as it was given.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(opened, ec);
  return ec ? opened : absolute.string();
}

std::string SourceLines::file_of(const std::optional<Source>& source) {
  if (!source) return "(no file)";
  return shown_path(source->place());
}

std::string SourceLines::at(const std::optional<Source>& source,
                            const std::vector<std::string>& key_path) {
  std::string shown = file_of(source);
  // Only a definition with a file of its own is read again for its key
  // lines; the sections of a single file are not.
  if (!source || source->storage() != Source::Storage::DirectoryTree) return shown;
  const std::string file = source->file();
  auto it = read_.find(file);
  if (it == read_.end()) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened leaves the text empty, and that result is stored as well, so it
    // is not tried again.
    if (in) text << in.rdbuf();
    it = read_.emplace(file, parser::yaml::KeyPositions::read(text.str())).first;
  }
  if (auto position = it->second.find(key_path))
    return shown + ":" + std::to_string(position->line);
  return shown;
}

std::string SourceLines::where(const Definition& definition, Tree tree) {
  const Layer& layer = *definition.layer;
  switch (layer.kind) {
    case inventory::merge::LayerKind::PillarData: return "pillar data";
    case inventory::merge::LayerKind::AutomaticParameters: return "automatic parameters";
    default: break;
  }
  // Key paths start at the top of the file, so the section name goes before the path written
  // inside it.
  std::vector<std::string> key_path{tree == Tree::Parameters ? "parameters" : "exports"};
  key_path.insert(key_path.end(), definition.written_path.begin(), definition.written_path.end());
  return at(layer.source, key_path);
}

std::string SourceLines::where_listed(const std::optional<Source>& source, std::size_t index) {
  // A list position is looked up as text: index 2 becomes the path classes, 2.
  return at(source, {"classes", std::to_string(index)});
}

}  // namespace tessellon::provenance
