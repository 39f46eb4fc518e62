#include "cli/salt_config.h"

#include <glob.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "cli/quoting.h"
#include "log/log.h"
#include "parser/yaml.h"
#include "storage/file_system/error.h"
#include "storage/file_system/text_file.h"

namespace tessellon::cli {
namespace {

namespace fs = std::filesystem;
using inventory::value::Array;
using inventory::value::Boolean;
using inventory::value::Hash;
using inventory::value::Integer;
using inventory::value::Key;
using inventory::value::Map;
using inventory::value::Real;
using inventory::value::String;
using inventory::value::Value;
using storage::file_system::Error;

constexpr std::string_view kDefaultInclude = "master.d/*.conf";

std::string absolute_text(std::string_view path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) absolute = fs::path(path);
  return absolute.lexically_normal().string();
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The file the master reads for `path` (already absolute): the environment
// may redirect only the default one.
std::string file_to_read(const std::string& path) {
  if (path != kDefaultMasterConfig) return path;
  std::string named;
  if (const char* env = std::getenv("SALT_MASTER_CONFIG"); env && *env) {
    named = env;
  } else if (const char* dir = std::getenv("SALT_CONFIG_DIR"); dir && *dir) {
    named = (fs::path(dir) / "master").string();
  }
  if (named.empty() || !is_file(named)) return path;
  return absolute_text(named);
}

// Python's truth: null, false, 0, 0.0, "", [] and {} are false.
bool is_truthy(const Value& value) {
  if (value.is_null()) return false;
  if (const auto* b = value.get_if<Boolean>()) return b->value;
  if (const auto* i = value.get_if<Integer>()) return i->value != 0;
  if (const auto* r = value.get_if<Real>()) {  // zero only when its mantissa is all zeros
    const std::string_view text = r->text.view();
    const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
    return mantissa.find_first_not_of("+-.0") != std::string_view::npos;
  }
  if (const auto* s = value.get_if<String>()) return !s->text.view().empty();
  if (const auto* a = value.get_if<Array>()) return !a->items->empty();
  if (const auto* h = value.get_if<Hash>()) return !h->map->empty();
  return true;
}

// What is wrong with a file's text as a configuration, or its options.
struct Unusable {
  std::string reason;  // "file '/x': YAML error: ..."
};

Result<Map, Unusable> options_of(const std::string& path, const std::string& text) {
  auto parsed = parser::yaml::YamlParser().parse(text);
  if (!parsed.ok()) return err(Unusable{Error::yaml_read(path, std::move(parsed.error())).describe()});
  Value document = std::move(parsed.value());
  if (!is_truthy(document)) return Map();
  if (!document.is<Hash>())
    return err(Unusable{"file " + single_quoted(path) + " holds " + describe_config_value(document) +
                        ", not a mapping of options"});
  return Map(*document.get<Hash>().map);
}

// The paths of an include option: one glob or a list of them.
Result<std::vector<std::string>, std::string> include_patterns(std::string_view option,
                                                               const Value& value,
                                                               const std::string& file) {
  if (!is_truthy(value)) return std::vector<std::string>{};
  if (const auto* s = value.get_if<String>()) return std::vector<std::string>{std::string(s->text)};
  std::vector<std::string> patterns;
  if (const auto* a = value.get_if<Array>()) {
    for (const Value& item : *a->items) {
      const auto* s = item.get_if<String>();
      if (!s) break;
      patterns.emplace_back(s->text);
    }
    if (patterns.size() == a->items->size()) return patterns;
  }
  return err(std::string(option) + " in " + single_quoted(file) + " must be a path or a list of paths, not " +
             describe_config_value(value));
}

// "~" and "~user" at the start of a path, as the master expands them.
std::string expand_user(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const std::size_t slash = std::min(path.find('/', 1), path.size());
  std::string home;
  if (slash == 1) {
    if (const char* env = std::getenv("HOME")) {
      home = env;
    } else if (const passwd* pw = ::getpwuid(::getuid())) {
      home = pw->pw_dir;
    } else {
      return path;
    }
  } else {
    const passwd* pw = ::getpwnam(path.substr(1, slash - 1).c_str());
    if (!pw) return path;
    home = pw->pw_dir;
  }
  while (!home.empty() && home.back() == '/') home.pop_back();
  std::string expanded = home + path.substr(slash);
  return expanded.empty() ? "/" : expanded;
}

// The paths a glob matches, in sorted order; backslashes are plain
// characters and names starting with "." match only a pattern that says so.
std::vector<std::string> glob_matches(const std::string& pattern) {
  glob_t found{};
  std::vector<std::string> paths;
  if (::glob(pattern.c_str(), GLOB_NOESCAPE | GLOB_NOSORT, nullptr, &found) == 0)
    paths.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  ::globfree(&found);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The file a path names, however spelt (through "..", or a link).
std::string file_identity(const std::string& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical.string();
}

std::string chain_text(const std::vector<std::string>& chain, const std::string& last) {
  std::string text;
  for (const std::string& file : chain) text += file + " -> ";
  return text + last;
}

// Each option of `from` replaces the one of the same name in `into`.
void replace_options(Map& into, const Map& from) {
  for (auto entry : from) {
    if (Value* old = into.find(entry.key)) {
      *old = entry.value;
    } else {
      into.insert_new(entry.key, entry.value);
    }
  }
}

// `from` merged into `into`: mappings key by key, lists by appending the
// items `into` did not hold before, any other value replaced.
void merge_options(Map& into, const Map& from) {
  for (auto entry : from) {
    Value* old = into.find(entry.key);
    if (!old) {
      into.insert_new(entry.key, entry.value);
    } else if (old->is<Hash>() && entry.value.is<Hash>()) {
      merge_options(old->get<Hash>().map.make_unique(), *entry.value.get<Hash>().map);
    } else if (old->is<Array>() && entry.value.is<Array>()) {
      auto& items = old->get<Array>().items.make_unique();
      const auto held = static_cast<std::ptrdiff_t>(items.size());
      for (const Value& item : *entry.value.get<Array>().items) {
        const auto equal = [&](const Value& h) { return config_values_equal(h, item); };
        if (std::none_of(items.begin(), items.begin() + held, equal)) items.push_back(item);
      }
    } else {
      *old = entry.value;
    }
  }
}

class Reader {
 public:
  explicit Reader(SaltConfig& config) : config_(config) {}

  // The options of the file named, as it was written.
  Result<Map, std::string> named_file(const std::string& path) {
    auto text = storage::file_system::read_text_file(path);
    if (!text.ok()) return err("cannot read the Salt configuration: " + text.error().describe());
    log::debug(kSaltConfigTarget, "reading the Salt configuration", {{"path", path}});
    auto options = options_of(path, *text);
    if (!options.ok()) return err("cannot use the Salt configuration: " + options.error().reason);
    config_.files.push_back({path, *options});
    return std::move(*options);
  }

  // What the files of one include option of `from` bring, merged in order.
  // Only the include option (not default_include) warns of a glob that
  // matches nothing, in the files it includes too.
  Result<Map, std::string> included(std::string_view option, const Value& value,
                                    const std::string& from, bool warn_unmatched) {
    auto patterns = include_patterns(option, value, from);
    if (!patterns.ok()) return err(std::move(patterns.error()));
    Map merged;
    for (const std::string& written : *patterns) {
      std::string pattern = expand_user(written);
      if (!fs::path(pattern).is_absolute())
        pattern = (fs::path(from).parent_path() / pattern).string();
      const auto matches = glob_matches(pattern);
      if (matches.empty() && warn_unmatched)
        log::warn(kSaltConfigTarget, "the " + std::string(option) + " glob " + single_quoted(pattern) + " of " +
                               single_quoted(from) + " matches no file");
      for (const std::string& match : matches) {
        auto options = included_file(match, from, warn_unmatched);
        if (!options.ok()) return err(std::move(options.error()));
        merge_options(merged, *options);
      }
    }
    return merged;
  }

 private:
  // One included file's options with what its own include brings over
  // them; none when the master skips the file.
  Result<Map, std::string> included_file(const std::string& path, const std::string& from,
                                         bool warn_unmatched) {
    const std::string identity = file_identity(path);
    if (std::find(identities_.begin(), identities_.end(), identity) != identities_.end())
      return err("the Salt configuration includes " + single_quoted(path) +
                 " within itself: " + chain_text(including_, path));
    if (including_.size() >= kMaxIncludeDepth)
      return err("the Salt configuration nests includes more than " +
                 std::to_string(kMaxIncludeDepth) + " deep at " + single_quoted(path));
    auto text = storage::file_system::read_text_file(path);
    if (!text.ok())
      return err("cannot read the Salt configuration: " + text.error().describe() +
                 " (included by " + single_quoted(from) + ")");
    log::debug(kSaltConfigTarget, "including the Salt configuration", {{"path", path}, {"from", from}});
    auto read = options_of(path, *text);
    if (!read.ok()) {
      log::warn(kSaltConfigTarget, "the Salt master skips the configuration it cannot use: " +
                             read.error().reason + " (included by " + single_quoted(from) + ")");
      return Map();
    }
    Map options = std::move(*read);
    config_.files.push_back({path, options});
    if (const Value* nested = options.find("include"); nested && is_truthy(*nested)) {
      including_.push_back(path);
      identities_.push_back(identity);
      auto brought = included("include", Value(*nested), path, warn_unmatched);
      including_.pop_back();
      identities_.pop_back();
      if (!brought.ok()) return err(std::move(brought.error()));
      replace_options(options, *brought);
    }
    return options;
  }

  SaltConfig& config_;
  // The included files whose own include is being read, outermost first,
  // as named and as the files they are.
  std::vector<std::string> including_;
  std::vector<std::string> identities_;
};

}  // namespace

Result<SaltConfig, std::string> read_salt_config(std::string_view path) {
  SaltConfig config;
  std::string named = absolute_text(path);
  std::error_code ec;
  if (fs::is_directory(named, ec)) named = (fs::path(named) / "master").string();
  config.path = file_to_read(named);

  Reader reader(config);
  auto options = reader.named_file(config.path);
  if (!options.ok()) return err(std::move(options.error()));
  config.options = std::move(*options);

  // Both lists are taken from the named file before either is merged, and
  // resolved against the path named (not the one the environment chose).
  const Value* default_include = config.options.find("default_include");
  const Value* include = config.options.find("include");
  const std::pair<std::string_view, Value> lists[] = {
      {"default_include", default_include ? *default_include : Value::string(kDefaultInclude)},
      {"include", include ? *include : Value()},
  };
  for (const auto& [option, value] : lists) {
    auto brought = reader.included(option, value, named, option == "include");
    if (!brought.ok()) return err(std::move(brought.error()));
    replace_options(config.options, *brought);
  }
  return config;
}

bool config_values_equal(const Value& a, const Value& b) {
  const auto number = [](const Value& v) -> std::optional<std::int64_t> {
    if (const auto* i = v.get_if<Integer>()) return i->value;
    if (const auto* bo = v.get_if<Boolean>()) return bo->value ? 1 : 0;
    return std::nullopt;
  };
  if (auto x = number(a), y = number(b); x || y) return x && y && *x == *y;
  if (a.kind() != b.kind()) return false;
  if (a.is_null()) return true;
  if (const auto* s = a.get_if<String>()) return s->text == b.get<String>().text;
  if (const auto* r = a.get_if<Real>()) return r->text == b.get<Real>().text;
  if (const auto* list = a.get_if<Array>()) {
    const auto& other = *b.get<Array>().items;
    return std::equal(list->items->begin(), list->items->end(), other.begin(), other.end(),
                      config_values_equal);
  }
  if (const auto* map = a.get_if<Hash>()) {
    const Map& other = *b.get<Hash>().map;
    if (map->map->size() != other.size()) return false;
    for (auto entry : *map->map) {
      const Value* found = other.find(entry.key);
      if (!found || !config_values_equal(entry.value, *found)) return false;
    }
    return true;
  }
  return false;
}

std::string describe_config_value(const Value& value) {
  if (value.is_null()) return "null";
  if (const auto* b = value.get_if<Boolean>()) return b->value ? "true" : "false";
  if (value.is<Integer>() || value.is<Real>()) return "the number " + value.to_string();
  if (const auto* s = value.get_if<String>()) return "the text " + single_quoted(s->text.view());
  if (value.is<Array>()) return "a list";
  if (value.is<Hash>()) return "a mapping";
  return value.debug();
}

}  // namespace tessellon::cli
