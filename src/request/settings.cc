#include "request/settings.h"

#include <cstddef>
#include <filesystem>

namespace tessellon::request {
namespace {

namespace options = inventory::options;

// The number of fields of an aggregate: the most initialisers it takes.
// A stand-in that converts to any field type counts them.
struct AnyField {
  template <class T>
  operator T() const;
};

template <class T, class... Fields>
constexpr std::size_t field_count() {
  if constexpr (requires { T{Fields{}..., AnyField{}}; }) {
    return field_count<T, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}

// The key as one text: each part is preceded by its length, so that no two
// different lists of parts give the same text.
class KeyText {
 public:
  void text(std::string_view part) {
    text_ += std::to_string(part.size());
    text_ += ':';
    text_ += part;
  }
  void flag(bool on) { text(on ? "1" : "0"); }
  // A path as the repository resolves it: a relative one against the
  // working directory of the moment, so that the same relative text from
  // two working directories keys two entries.
  void path(const std::string& given) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(given), ec);
    text(ec ? given : absolute.native());
  }
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

// Each record below is taken apart field by field: a field added to one of
// them stops the build here until its function says whether it keys.

void key_yaml_fs(KeyText& key, const options::YamlFsStorageOptions& fs) {
  static_assert(field_count<options::YamlFsStorageOptions>() == 6,
                "YamlFsStorageOptions changed: decide in key_yaml_fs whether the new field keys "
                "the cache, and why");
  const auto& [inventory_base_uri, nodes_uri, classes_uri, default_environment,
               check_parameter_keys, compose_node_name] = fs;
  key.path(inventory_base_uri);
  // Relative to the base, which keys as an absolute path, or absolute
  // themselves: the working directory cannot change what they name.
  key.text(nodes_uri);
  key.text(classes_uri);
  // What the definitions read say.
  key.text(default_environment);
  key.flag(check_parameter_keys);
  key.flag(compose_node_name);
}

void key_yaml_file(KeyText& key, const options::YamlFileStorageOptions& file) {
  static_assert(field_count<options::YamlFileStorageOptions>() == 3,
                "YamlFileStorageOptions changed: decide in key_yaml_file whether the new field "
                "keys the cache, "
                "and why");
  const auto& [inventory_file, default_environment, check_parameter_keys] = file;
  key.path(inventory_file);
  // What the definitions read say.
  key.text(default_environment);
  key.flag(check_parameter_keys);
}

void key_storage(KeyText& key, const options::StorageOptions& storage) {
  static_assert(field_count<options::StorageOptions>() == 3,
                "StorageOptions changed: decide in key_storage whether the new field keys the "
                "cache, and why");
  const auto& [yaml_fs, yaml_file, storage_type] = storage;
  // Loading reads only the sub-record the storage type selects: the other
  // one does not key.
  key.text(options::storage_type_text(storage_type));
  if (storage_type == options::StorageType::YamlFile) {
    key_yaml_file(key, yaml_file);
  } else {
    key_yaml_fs(key, yaml_fs);
  }
}

void key_options(KeyText& key, const options::Options& o) {
  static_assert(
      field_count<options::Options>() == 9,
      "Options changed: decide in key_options whether the new field keys the cache, and why");
  const auto& [storage, ignore_class_notfound, ignore_class_notfound_patterns,
               warn_on_ignored_class, collect_resolve_errors, tolerate_overwritten_missing_refs,
               skip_failed_nodes, skip_failed_query_renders, threads] = o;
  key_storage(key, storage);
  // The merge settings the kept inventory carries: they decide its merged
  // answers, which are kept with it (and, for the warning flag, whether
  // merging them logged the skipped classes).
  key.flag(ignore_class_notfound);
  key.text(std::to_string(ignore_class_notfound_patterns.size()));
  for (const std::string& pattern : ignore_class_notfound_patterns) key.text(pattern);
  key.flag(warn_on_ignored_class);
  key.flag(collect_resolve_errors);
  key.flag(tolerate_overwritten_missing_refs);
  key.flag(skip_failed_nodes);
  key.flag(skip_failed_query_renders);
  // The thread count changes how fast an answer comes, never the answer.
  (void)threads;
}

}  // namespace

std::optional<CacheValidation> cache_validation_from_text(std::string_view text) {
  if (text == "stat") return CacheValidation::Stat;
  if (text == "watch") return CacheValidation::Watch;
  return std::nullopt;
}

std::string_view cache_validation_text(CacheValidation validation) {
  return validation == CacheValidation::Watch ? "watch" : "stat";
}

Result<options::StorageType, std::string> storage_type_from_text(std::string_view text) {
  if (auto type = options::storage_type_from_text(text)) return *type;
  return err("unknown storage_type '" + std::string(text) + "'");
}

std::optional<std::string> RequestSettings::environment_override() const {
  if (!allow_adapter_env_override) return std::nullopt;
  return pillarenv;
}

std::string cache_key(const RequestSettings& settings) {
  static_assert(
      field_count<RequestSettings>() == 7,
      "RequestSettings changed: decide in cache_key whether the new field keys the cache, and why");
  const auto& [options, class_mappings, class_mappings_match_path, pillarenv,
               allow_adapter_env_override, cache, cache_validation] = settings;
  KeyText key;
  // A kept inventory checks its files one way: a watched and a stat-ed
  // entry are kept apart.
  key.text(cache_validation_text(cache_validation));
  key_options(key, options);
  // The mappings the inventory holds; the matching mode acts only with them.
  if (class_mappings) {
    key.text(class_mappings_match_path ? "mappings-path" : "mappings-name");
    for (const std::string& text : *class_mappings) key.text(text);
  } else {
    key.text("no-mappings");
  }
  // The override acts per request on a kept inventory that holds the
  // definitions as read, so requests with any override share it.
  static_cast<void>(pillarenv);
  static_cast<void>(allow_adapter_env_override);
  // Only requests through the cache are keyed at all.
  static_cast<void>(cache);
  return std::move(key).take();
}

}  // namespace tessellon::request
