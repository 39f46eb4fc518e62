#include "storage/file_system/repository.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "inventory/elements/class_parser.h"
#include "inventory/elements/node_parser.h"
#include "inventory/elements/parser.h"
#include "log/log.h"
#include "parser/yaml.h"
#include "storage/file_system/definition_kind.h"
#include "storage/file_system/text_file.h"

namespace tessellon::storage::file_system {

namespace fs = std::filesystem;
using inventory::elements::Class;
using inventory::elements::Node;

namespace {

constexpr std::string_view kTarget = "tessellon::storage::file_system::repository";
constexpr std::string_view kOutsideRoot = "Path must be inside root";
constexpr std::string_view kNoFileName = "invalid path encountered looking for a file name";
constexpr std::string_view kOutsideNodes = "Path must be inside nodes directory";

// The components of a path that carry a name, read in place: separators
// repeated or trailing and "." components inside a path do not take part in
// comparisons.
class NamedComponents {
 public:
  explicit NamedComponents(const fs::path& p) : it_(p.begin()), end_(p.end()) {}
  // The next named component, or null at the end.
  const fs::path* next() {
    while (it_ != end_) {
      const fs::path& c = *it_++;
      if (c.empty() || (c.native() == "." && any_)) continue;
      any_ = true;
      return &c;
    }
    return nullptr;
  }

 private:
  fs::path::const_iterator it_, end_;
  bool any_ = false;
};

// `file` relative to `base` when `base` is a component-wise prefix of it
// (lexically: no file system access, no ".." resolution).
std::optional<fs::path> relative_below(const fs::path& file, const fs::path& base) {
  NamedComponents b(base), f(file);
  while (const fs::path* bc = b.next()) {
    const fs::path* fc = f.next();
    if (fc == nullptr || fc->native() != bc->native()) return std::nullopt;
  }
  fs::path rel;
  while (const fs::path* fc = f.next()) rel /= *fc;
  return rel;
}

// How a definition file lies below a directory when its text says so
// plainly: the directory's text, a separator, then names that are neither
// empty nor "." (as the walk makes them), all valid UTF-8, and a last name
// that does not begin with ".". Such a path names its definition from its
// text alone; any other path takes the component-wise way (relative_below,
// file_stem, without_extension), which gives the same names for these.
struct PlainPath {
  std::string_view below;       // the text below the directory
  std::string_view below_stem;  // `below` without the last name's extension
  std::string_view stem;        // the last name without its extension
};

std::optional<PlainPath> plain_path(const fs::path& file, const fs::path& dir) {
  std::string_view text = file.native();
  std::string_view base = dir.native();
  if (base.empty() || text.size() <= base.size() || text.substr(0, base.size()) != base)
    return std::nullopt;
  std::string_view below = text.substr(base.size());
  if (base.back() != '/') {
    if (below.front() != '/') return std::nullopt;
    below.remove_prefix(1);
  }
  if (below.empty() || utf8_valid_up_to(text) != text.size()) return std::nullopt;
  std::size_t name_start = 0;
  for (std::size_t i = 0; i <= below.size(); ++i) {
    if (i != below.size() && below[i] != '/') continue;
    std::string_view name = below.substr(name_start, i - name_start);
    if (name.empty() || name == ".") return std::nullopt;
    if (i != below.size()) name_start = i + 1;
  }
  if (below[name_start] == '.') return std::nullopt;
  const std::size_t dot = below.rfind('.');
  const std::size_t end = dot == std::string_view::npos || dot < name_start ? below.size() : dot;
  return PlainPath{below, below.substr(0, end), below.substr(name_start, end - name_start)};
}

std::string dotted_text(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch == '/') ch = '.';
  return out;
}

// The last component with its last extension removed; nothing when the
// path ends in no name ("", "..").
std::optional<fs::path> file_stem(const fs::path& p) {
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.stem();
}

// `p` with the last extension of its last component removed.
fs::path without_extension(const fs::path& p) {
  fs::path out = p;
  out.replace_extension();
  return out;
}

std::string dotted(const fs::path& p) { return dotted_text(path_text(p)); }

// The debug form of a text: quoted, with quotes and backslashes escaped.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

// Reads one definition file as a YAML document with references detected.
Result<inventory::value::Value, Error> read_document(const YamlFsRepository& repo,
                                                     const fs::path& file, std::string* text_copy) {
  auto text = repo.load(file);
  if (!text) return err(std::move(text).error());
  if (text_copy) *text_copy = text.value();
  auto doc = parser::yaml::YamlParser().parse_with_references(
      text.value(), inventory::elements::parser::kKeptMapKeys);
  if (!doc) return err(Error::yaml_read(path_text(file), std::move(doc).error()));
  return std::move(doc).value();
}

}  // namespace

Result<YamlFsRepository, Error> YamlFsRepository::create(
    const inventory::options::YamlFsStorageOptions& options) {
  auto absolute = absolute_source_path(options.inventory_base_uri);
  if (!absolute) return err(std::move(absolute).error());
  fs::path root = std::move(absolute).value();
  YamlFsRepository repo;
  repo.nodes_path_ = root / options.nodes_uri;
  repo.classes_path_ = root / options.classes_uri;
  repo.root_ = std::move(root);
  repo.default_environment_ = options.default_environment;
  repo.check_parameter_keys_ = options.check_parameter_keys;
  repo.compose_node_name_ = options.compose_node_name;
  return repo;
}

Result<std::string, Error> YamlFsRepository::load(const fs::path& file) const {
  return read_text_file(file);
}

Result<std::string, Error> YamlFsRepository::class_name(const fs::path& file) const {
  if (auto plain = plain_path(file, classes_path_)) {
    if (plain->stem != "init") return dotted_text(plain->below_stem);
    const std::size_t slash = plain->below.rfind('/');
    if (slash == std::string_view::npos) return std::string("init");
    return dotted_text(plain->below.substr(0, slash));
  }
  auto rel = relative_below(file, classes_path_);
  if (!rel) return err(Error::invalid_path(path_text(file), std::string(kOutsideRoot)));
  auto stem = file_stem(*rel);
  if (!stem) return err(Error::invalid_path(path_text(file), std::string(kNoFileName)));
  if (*stem == "init") {
    fs::path parent = rel->parent_path();
    return parent.empty() ? std::string("init") : dotted(parent);
  }
  return dotted(without_extension(*rel));
}

Result<std::string, Error> YamlFsRepository::short_node_name(const fs::path& file) const {
  if (auto plain = plain_path(file, root_)) return std::string(plain->stem);
  if (!relative_below(file, root_)) {
    return err(Error::invalid_path(path_text(file), std::string(kOutsideRoot)));
  }
  auto stem = file_stem(file);
  if (!stem) return err(Error::invalid_path(path_text(file), std::string(kNoFileName)));
  return path_text(*stem);
}

Result<std::string, Error> YamlFsRepository::node_name(const fs::path& file) const {
  auto short_name = short_node_name(file);
  if (!short_name || !compose_node_name_) return short_name;
  if (auto plain = plain_path(file, nodes_path_)) {
    if (plain->below_stem.front() == '_') return short_name;  // first component hidden by "_"
    return dotted_text(plain->below_stem);
  }
  auto rel = relative_below(file, nodes_path_);
  if (!rel) return err(Error::invalid_path(path_text(file), std::string(kOutsideNodes)));
  std::string text = path_text(without_extension(*rel));
  if (text.empty() || text == ".") return short_name;
  if (text.front() == '_') return short_name;  // first component hidden by "_"
  for (char& ch : text)
    if (ch == '/') ch = '.';
  return text;
}

template <class Definition>
Result<Definition, Error> YamlFsRepository::load_definition(const fs::path& file,
                                                            std::string* text) const {
  constexpr bool kIsNode = std::is_same_v<Definition, Node>;
  constexpr const DefinitionKind& kind = definition_kind<Definition>;
  auto name = kIsNode ? node_name(file) : class_name(file);
  if (!name) return err(std::move(name).error());

  if (log::enabled(log::Level::Debug, kTarget)) {
    log::debug(kTarget, std::string(kind.loading), {{"path", debug_text(path_text(file))}});
  }
  std::optional<log::Span> span;
  if (log::enabled(log::Level::Debug, kTarget)) {
    span.emplace(kTarget, std::string(kind.loading),
                 std::vector<log::Field>{{std::string(kind.name_field), debug_text(name.value())}});
  }

  auto doc = read_document(*this, file, text);
  if (!doc) return err(std::move(doc).error());
  if constexpr (kIsNode) {
    auto node = inventory::elements::node_parser::parse_node(
        std::move(name).value(), std::move(doc).value(), check_parameter_keys_,
        default_environment_);
    if (!node) return err(Error::node_parse(path_text(file), std::move(node).error()));
    Node& n = node.value();
    n.short_name = std::move(short_node_name(file)).value();  // succeeded inside node_name
    if (auto plain = plain_path(file, nodes_path_))
      n.path = std::string(plain->below_stem);
    else if (auto rel = relative_below(file, nodes_path_))
      n.path = path_text(without_extension(*rel));
    n.source = inventory::elements::Source::directory_tree(path_text(file));
    return std::move(node).value();
  } else {
    auto cls = inventory::elements::class_parser::parse_class(
        std::move(name).value(), std::move(doc).value(), check_parameter_keys_,
        default_environment_);
    if (!cls) return err(Error::class_parse(path_text(file), std::move(cls).error()));
    cls.value().source = inventory::elements::Source::directory_tree(path_text(file));
    return std::move(cls).value();
  }
}

template Result<Class, Error> YamlFsRepository::load_definition(const fs::path& file,
                                                                std::string* text) const;
template Result<Node, Error> YamlFsRepository::load_definition(const fs::path& file,
                                                               std::string* text) const;

}  // namespace tessellon::storage::file_system
