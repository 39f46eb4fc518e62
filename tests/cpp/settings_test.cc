/*
 * Checks which request settings enter the cache key, how relative storage paths affect it, how
 * setting texts are parsed and when pillarenv overrides the environment. The key checks run from a
 * table: a row prepares settings, copies them, changes the copy and states whether the two keys
 * must differ. The path checks compute keys under different working directories, using an object
 * that restores the previous directory on leaving scope. A missing difference would let two
 * inventories share an entry, while a needless one would keep the same inventory twice.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "request/settings.h"
#include "temp_tree.h"

namespace o = tessellon::inventory::options;
namespace r = tessellon::request;

namespace {

using Change = std::function<void(r::RequestSettings&)>;

void no_change(r::RequestSettings&) {}

// Serves the table in two roles: as the change that selects the other storage, and as the starting
// point for rows about yaml_file fields, which key just while that storage is selected.
void single_file(r::RequestSettings& s) {
  s.options.storage.storage_type = o::StorageType::YamlFile;
}

// Joined with a space, these two entries read `* common web* web`, the very text that a later row
// uses as a single entry.
void with_mappings(r::RequestSettings& s) {
  s.class_mappings = std::vector<std::string>{"* common", "web* web"};
}

// The working directory, put back when the object goes.
class WorkingDirectory {
 public:
  // The old directory is stored by the initializer, before the body changes it. If changing fails,
  // the exception leaves the constructor, the destructor does not run, and the directory is still
  // the old one.
  explicit WorkingDirectory(const std::filesystem::path& to)
      : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~WorkingDirectory() { std::filesystem::current_path(before_); }
  // A copy would restore the directory a second time, possibly after other code had moved on to
  // another one.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path before_;
};

struct KeyCase {
  // Doubles as the printed label and the source of the generated test name, so it must be unique
  // even after punctuation is replaced.
  const char* field;
  Change start;   // the settings before the change
  Change change;  // one field changed
  bool keys;      // whether the change gives another key
};

// Rows expecting equal keys matter as much as the others: they keep settings without influence on
// the kept inventory from splitting it into several entries. A row's change has to be relative to
// its own start, since the same field can key under one storage and not under the other.
const KeyCase kKeyCases[] = {
    // Directory tree: every field of the selected storage keys.
    {"cache_validation", no_change, [](auto& s) { s.cache_validation = r::CacheValidation::Watch; },
     true},
    {"storage_type", no_change, single_file, true},
    {"yaml_fs.inventory_base_uri", no_change,
     [](auto& s) { s.options.storage.yaml_fs.inventory_base_uri = "/srv/layrix"; }, true},
    {"yaml_fs.nodes_uri", no_change, [](auto& s) { s.options.storage.yaml_fs.nodes_uri = "hosts"; },
     true},
    {"yaml_fs.classes_uri", no_change,
     [](auto& s) { s.options.storage.yaml_fs.classes_uri = "roles"; }, true},
    {"yaml_fs.default_environment", no_change,
     [](auto& s) { s.options.storage.yaml_fs.default_environment = "prod"; }, true},
    {"yaml_fs.check_parameter_keys", no_change,
     [](auto& s) { s.options.storage.yaml_fs.check_parameter_keys = true; }, true},
    {"yaml_fs.compose_node_name", no_change,
     [](auto& s) { s.options.storage.yaml_fs.compose_node_name = true; }, true},
    // The unselected storage does not key.
    {"yaml_file.inventory_file under yaml_fs", no_change,
     [](auto& s) { s.options.storage.yaml_file.inventory_file = "/srv/inventory.yml"; }, false},
    {"yaml_file.default_environment under yaml_fs", no_change,
     [](auto& s) { s.options.storage.yaml_file.default_environment = "prod"; }, false},
    // Single file.
    {"yaml_file.inventory_file", single_file,
     [](auto& s) { s.options.storage.yaml_file.inventory_file = "/srv/inventory.yml"; }, true},
    {"yaml_file.default_environment", single_file,
     [](auto& s) { s.options.storage.yaml_file.default_environment = "prod"; }, true},
    {"yaml_file.check_parameter_keys", single_file,
     [](auto& s) { s.options.storage.yaml_file.check_parameter_keys = true; }, true},
    {"yaml_fs.inventory_base_uri under yaml_file", single_file,
     [](auto& s) { s.options.storage.yaml_fs.inventory_base_uri = "/srv/layrix"; }, false},
    {"yaml_fs.compose_node_name under yaml_file", single_file,
     [](auto& s) { s.options.storage.yaml_fs.compose_node_name = true; }, false},
    // The merge settings.
    {"ignore_class_notfound", no_change, [](auto& s) { s.options.ignore_class_notfound = true; },
     true},
    {"ignore_class_notfound_patterns", no_change,
     [](auto& s) { s.options.ignore_class_notfound_patterns = {"^base"}; }, true},
    {"ignore_class_notfound_patterns joined differently",
     [](auto& s) {
       // Glued together without separators, this list and the changed one both read `ab`. They
       // give different keys just if the borders between the texts, or their number, enter the key
       // as well.
       s.options.ignore_class_notfound_patterns = {"a", "b"};
     },
     [](auto& s) {
       s.options.ignore_class_notfound_patterns = {"a", "", "b"};
     },
     true},
    {"warn_on_ignored_class", no_change, [](auto& s) { s.options.warn_on_ignored_class = true; },
     true},
    {"collect_resolve_errors", no_change, [](auto& s) { s.options.collect_resolve_errors = false; },
     true},
    {"tolerate_overwritten_missing_refs", no_change,
     [](auto& s) { s.options.tolerate_overwritten_missing_refs = true; }, true},
    {"skip_failed_nodes", no_change, [](auto& s) { s.options.skip_failed_nodes = true; }, true},
    {"skip_failed_query_renders", no_change,
     [](auto& s) { s.options.skip_failed_query_renders = true; }, true},
    // Class mappings: an empty list is not none; texts key as a list.
    {"class_mappings empty", no_change, [](auto& s) { s.class_mappings.emplace(); }, true},
    {"class_mappings", no_change, with_mappings, true},
    {"class_mappings texts joined differently", with_mappings,
     [](auto& s) { s.class_mappings = std::vector<std::string>{"* common web* web"}; }, true},
    {"class_mappings_match_path with mappings", with_mappings,
     [](auto& s) { s.class_mappings_match_path = true; }, true},
    {"class_mappings_match_path without mappings", no_change,
     [](auto& s) { s.class_mappings_match_path = true; }, false},
    // Per request: the kept inventory serves every override and is only
    // keyed for cached requests.
    {"pillarenv", no_change, [](auto& s) { s.pillarenv = "prod"; }, false},
    {"allow_adapter_env_override", [](auto& s) { s.pillarenv = "prod"; },
     [](auto& s) { s.allow_adapter_env_override = true; }, false},
    {"cache", no_change, [](auto& s) { s.cache = true; }, false},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.field; }

class CacheKeyField : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CacheKeyField, KeysExactlyWhenItChangesWhatIsKept) {
  const KeyCase& c = GetParam();
  r::RequestSettings before;
  c.start(before);
  // Copied after `start` has run, so the two settings differ in nothing but the effect of
  // `change`.
  r::RequestSettings after = before;
  c.change(after);
  if (c.keys) {
    EXPECT_NE(r::cache_key(before), r::cache_key(after)) << c.field;
  } else {
    EXPECT_EQ(r::cache_key(before), r::cache_key(after)) << c.field;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, CacheKeyField, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& param_info) {
                           // GoogleTest accepts just letters, digits and underscores here, so
                           // `yaml_fs.nodes_uri` becomes `yaml_fs_nodes_uri`.
                           std::string name;
                           // The cast is required because std::isalnum is undefined for negative
                           // values, which a plain char can hold.
                           for (const char* p = param_info.param.field; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The key of `settings` taken with `directory` as the working directory.
std::string key_from(const std::filesystem::path& directory, const r::RequestSettings& settings) {
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement, and the
  // key would be taken in the old directory. As written, the return value is computed first and
  // the directory restored after it.
  WorkingDirectory cd(directory);
  return r::cache_key(settings);
}

TEST(CacheKey, SameRelativePathFromTwoWorkingDirectoriesKeysTwoEntries) {
  tessellon::testing::TempTree tree;
  tree.mkdir("one/inventory");
  tree.mkdir("two/inventory");
  r::RequestSettings base;
  base.options.storage.yaml_fs.inventory_base_uri = "inventory";
  r::RequestSettings file;
  single_file(file);
  file.options.storage.yaml_file.inventory_file = "inventory/inventory.yml";
  // Both storages are covered, as each keeps its location in a different field.
  for (const r::RequestSettings& relative : {base, file}) {
    EXPECT_NE(key_from(tree / "one", relative), key_from(tree / "two", relative));
    // Taking the key twice from the same directory shows that it is stable, so the difference
    // found above comes from the directory alone.
    EXPECT_EQ(key_from(tree / "one", relative), key_from(tree / "one", relative));
  }
}

TEST(CacheKey, OneDirectoryNamedRelativelyOrAbsolutelyIsOneEntry) {
  tessellon::testing::TempTree tree;
  tree.mkdir("one/inventory");
  r::RequestSettings relative;
  relative.options.storage.yaml_fs.inventory_base_uri = "inventory";
  r::RequestSettings absolute;
  absolute.options.storage.yaml_fs.inventory_base_uri = (tree / "one/inventory").string();
  // Both keys are taken from the same directory, so the spelling of the path is the one thing that
  // differs; the relative one must resolve to the absolute one.
  EXPECT_EQ(key_from(tree / "one", relative), key_from(tree / "one", absolute));
}

TEST(SettingsTexts, StorageTypeIsExactAndCaseSensitive) {
  EXPECT_EQ(r::storage_type_from_text("yaml_fs").value(), o::StorageType::YamlFs);
  EXPECT_EQ(r::storage_type_from_text("yaml_file").value(), o::StorageType::YamlFile);
  // Nothing is trimmed or folded: a trailing space, other case, a mere prefix and the empty text
  // are refused alike.
  for (const char* refused : {"YAML_FS", "yaml_fs ", "", "yaml"}) {
    auto type = r::storage_type_from_text(refused);
    ASSERT_FALSE(type.ok()) << refused;
    // The refused text is quoted unchanged, so a stray space can be seen in the message, as in
    // `'yaml_fs '`.
    EXPECT_EQ(type.error(), "unknown storage_type '" + std::string(refused) + "'");
  }
}

TEST(SettingsTexts, CacheValidation) {
  EXPECT_EQ(r::cache_validation_from_text("stat"), r::CacheValidation::Stat);
  EXPECT_EQ(r::cache_validation_from_text("watch"), r::CacheValidation::Watch);
  // Unlike the storage type, an unknown text here gives no error message, just an empty optional;
  // it is up to the caller to report it.
  EXPECT_EQ(r::cache_validation_from_text("Stat"), std::nullopt);
  EXPECT_EQ(r::cache_validation_from_text(""), std::nullopt);
  // Ties the two conversions together: a value whose text is changed in just one direction fails
  // to come back.
  for (auto v : {r::CacheValidation::Stat, r::CacheValidation::Watch})
    EXPECT_EQ(r::cache_validation_from_text(r::cache_validation_text(v)), v);
  EXPECT_EQ(r::RequestSettings{}.cache_validation, r::CacheValidation::Stat);
}

TEST(SettingsOverride, PillarenvActsOnlyWhenAllowed) {
  struct Case {
    std::optional<std::string> pillarenv;
    bool allowed;
    std::optional<std::string> override_;
  };
  // The last row separates empty from absent: an empty pillarenv that is allowed is passed on as
  // an empty override and not treated as if none were set.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {std::nullopt, true, std::nullopt},
      {"prod", false, std::nullopt},
      {"prod", true, "prod"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    r::RequestSettings settings;
    settings.pillarenv = c.pillarenv;
    settings.allow_adapter_env_override = c.allowed;
    EXPECT_EQ(settings.environment_override(), c.override_)
        << c.pillarenv.value_or("(none)") << " " << c.allowed;
  }
}

}  // namespace
