/*
 * Loads an inventory from a single file in two passes: the trimmed text is cut into sections and
 * each is parsed as YAML, then the documents after the first become classes or nodes. Sections are
 * views into the text read, which must stay alive and unmoved until parsing ends, because error
 * positions are worked out from where a section lies in it.
 */
#include "storage/file_system/yaml_file_repository.h"

#include "inventory/elements/class_parser.h"
#include "inventory/elements/node_parser.h"
#include "inventory/elements/parser.h"
#include "parser/yaml.h"
#include "storage/file_system/text_file.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace tessellon::storage::file_system {

namespace fs = std::filesystem;
using inventory::value::Value;

namespace {

// Moves a reader position inside `section` to the same place in the whole
// file, so that errors point at the file's own lines.
void place_in_file(parser::yaml::Position& pos, std::string_view file, std::string_view section) {
  // Valid only while `section` views the memory of `file`: the offset is a pointer difference.
  std::size_t offset = static_cast<std::size_t>(section.data() - file.data());
  std::size_t line = 1, column = 1, chars = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    auto b = static_cast<unsigned char>(file[i]);
    // Columns and the index count characters, not bytes, so a two-byte letter adds one.
    if (text::utf8::is_continuation(b)) continue;
    ++chars;
    if (b == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  if (pos.line == 1) pos.column += column - 1;
  pos.line += line - 1;
  pos.index += chars;
}

}  // namespace

std::vector<std::string_view> cut_sections(std::string_view text) {
  constexpr std::string_view kCut = "\n---";
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(kCut, start);
    std::string_view section =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    // Matches a text that opens with "---", where no line break precedes the marker, and a section
    // left with dashes after a cut, as from "\n------".
    if (section.substr(0, 3) == "---") section.remove_prefix(3);
    sections.push_back(section);
    if (at == std::string_view::npos) break;
    // The line break and dashes are dropped, so "h: 1\n---\nname: a" gives "h: 1" and "\nname: a".
    start = at + kCut.size();
  }
  return sections;
}

Result<YamlFileRepository, Error> YamlFileRepository::create(
    const inventory::options::YamlFileStorageOptions& options) {
  auto file = absolute_source_path(options.inventory_file);
  if (!file) return err(std::move(file).error());
  YamlFileRepository repo;
  repo.file_path_ = std::move(file).value();
  repo.default_environment_ = options.default_environment;
  repo.check_parameter_keys_ = options.check_parameter_keys;
  return repo;
}

Result<Definitions, Error> YamlFileRepository::load() const {
  auto text = read_text_file(file_path_);
  if (!text) return err(std::move(text).error());
  const std::string& whole = text.value();
  std::string_view body = text::trim_white_space(whole);
  Definitions out;
  // An empty or blank file is an empty inventory, not an error.
  if (body.empty()) return out;

  // Every section is read (references detected) before any becomes a
  // definition: a YAML error anywhere wins over a definition error.
  std::vector<std::string_view> sections = cut_sections(body);
  std::vector<Value> documents;
  documents.reserve(sections.size());
  const parser::yaml::YamlParser reader;
  for (std::string_view section : sections) {
    auto doc = reader.parse_with_references(section, inventory::elements::parser::kKeptMapKeys);
    if (!doc) {
      parser::yaml::Error e = std::move(doc).error();
      place_in_file(e.position, whole, section);
      return err(Error::yaml_read(std::string(kMemoryPath), std::move(e)));
    }
    documents.push_back(std::move(doc).value());
  }

  const std::string inventory_file = path_text(file_path_);
  // Starts at 1 to pass over the header, which still had to parse. Names are not compared, so two
  // sections with the same name give two entries.
  for (std::size_t i = 1; i < documents.size(); ++i) {
    auto* hash = documents[i].get_if<inventory::value::Hash>();
    if (!hash) continue;
    const Value* name_value = hash->map->find("name");
    const auto* name_text = name_value ? name_value->get_if<inventory::value::String>() : nullptr;
    if (!name_text) continue;
    // Copied, because the erase below removes the entry that `name_text` points into; `is_node` is
    // settled before it for the same reason.
    std::string name = name_text->text;
    const Value* type_value = hash->map->find("type");
    const auto* type_text = type_value ? type_value->get_if<inventory::value::String>() : nullptr;
    bool is_node = type_text && type_text->text == "node";

    inventory::value::Map& map = hash->map.make_unique();
    map.erase("name");
    if (is_node) {
      // Only a node loses its "type" key; in a class it stays in the map handed to the parser.
      map.erase("type");
      auto node = inventory::elements::node_parser::parse_node(
          std::move(name), std::move(documents[i]), check_parameter_keys_, default_environment_);
      if (!node) return err(Error::node_parse(std::string(kMemoryPath), std::move(node).error()));
      node.value().source =
          inventory::elements::Source::single_file(inventory_file, "node:" + node.value().name);
      out.nodes.push_back(std::move(node).value());
    } else {
      auto cls = inventory::elements::class_parser::parse_class(
          std::move(name), std::move(documents[i]), check_parameter_keys_, default_environment_);
      if (!cls) return err(Error::class_parse(std::string(kMemoryPath), std::move(cls).error()));
      cls.value().source =
          inventory::elements::Source::single_file(inventory_file, "class:" + cls.value().name);
      out.classes.push_back(std::move(cls).value());
    }
  }
  return out;
}

}  // namespace tessellon::storage::file_system
