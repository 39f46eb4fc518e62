#include "provenance/source_lines.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tessellon::provenance {
namespace {

constexpr std::string_view kDirectoryScheme = "yaml_fs://";
constexpr std::string_view kFileScheme = "yaml_file://";

// The file system path of a directory-tree definition; none for the others.
std::optional<std::string> fs_path(const std::optional<std::string>& uri) {
  if (!uri || uri->compare(0, kDirectoryScheme.size(), kDirectoryScheme) != 0) return std::nullopt;
  return uri->substr(kDirectoryScheme.size());
}

}  // namespace

std::string SourceLines::file_of(const std::optional<std::string>& uri) {
  if (!uri) return "(no file)";
  std::string path;
  if (auto p = fs_path(uri)) {
    path = *p;
  } else if (uri->compare(0, kFileScheme.size(), kFileScheme) == 0) {
    path = uri->substr(kFileScheme.size());
  } else {
    return *uri;
  }
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  const std::filesystem::path rel = std::filesystem::path(path).lexically_relative(cwd);
  if (rel.empty() || *rel.begin() == "..") return path;
  return rel.string();
}

std::string SourceLines::at(const std::optional<std::string>& uri, const std::vector<std::string>& key_path) {
  std::string shown = file_of(uri);
  const std::optional<std::string> path = fs_path(uri);
  if (!path) return shown;
  auto it = read_.find(*path);
  if (it == read_.end()) {
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    it = read_.emplace(*path, parser::yaml::KeyPositions::read(text.str())).first;
  }
  if (auto position = it->second.find(key_path)) return shown + ":" + std::to_string(position->line);
  return shown;
}

std::string SourceLines::where(const Definition& definition, Tree tree) {
  const Layer& layer = *definition.layer;
  switch (layer.kind) {
    case inventory::merge::LayerKind::PillarData: return "pillar data";
    case inventory::merge::LayerKind::AutomaticParameters: return "automatic parameters";
    default: break;
  }
  std::vector<std::string> key_path{tree == Tree::Parameters ? "parameters" : "exports"};
  key_path.insert(key_path.end(), definition.written_path.begin(), definition.written_path.end());
  return at(layer.uri, key_path);
}

std::string SourceLines::where_listed(const std::optional<std::string>& uri, std::size_t index) {
  return at(uri, {"classes", std::to_string(index)});
}

}  // namespace tessellon::provenance
