/*
 * Checks how inventory options become a merge configuration and how that configuration decides
 * which missing classes may be skipped. Options are filled in, build_merge_config turns them into
 * a MergeConfig, compile_regexps joins its patterns into one optional expression, and
 * should_ignore_class consults the flag and that expression. Compilation is a separate step, so
 * patterns edited later take effect only after another compile_regexps call. The remaining tests
 * pin the default values, the text form of the storage types, and how node and class paths are
 * joined to the inventory base.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inventory/options/options.h"

namespace o = tessellon::inventory::options;

namespace {

// Runs the full sequence the pattern tests rely on: set options, build the config, then compile.
// The result may hold no expression, namely when the patterns are empty or do not compile.
o::MergeConfig compiled(std::vector<std::string> patterns) {
  o::Options options;
  // The patterns reach the config only while this flag is on. Without it the config would keep its
  // default ".*" and compile_regexps would leave no expression.
  options.ignore_class_notfound = true;
  options.ignore_class_notfound_patterns = std::move(patterns);
  o::MergeConfig config = options.build_merge_config();
  config.compile_regexps();
  return config;
}

}  // namespace

TEST(OptionsDefaults, StorageRecords) {
  o::StorageOptions storage;
  EXPECT_EQ(storage.storage_type, o::StorageType::YamlFs);
  EXPECT_EQ(storage.yaml_fs.inventory_base_uri, "/etc/layrix");
  EXPECT_EQ(storage.yaml_fs.nodes_uri, "nodes");
  EXPECT_EQ(storage.yaml_fs.classes_uri, "classes");
  EXPECT_EQ(storage.yaml_fs.default_environment, "base");
  EXPECT_FALSE(storage.yaml_fs.check_parameter_keys);
  EXPECT_FALSE(storage.yaml_fs.compose_node_name);
  EXPECT_EQ(storage.yaml_file.inventory_file, "/etc/layrix/inventory.yml");
  EXPECT_EQ(storage.yaml_file.default_environment, "base");
  EXPECT_FALSE(storage.yaml_file.check_parameter_keys);
}

TEST(OptionsDefaults, BothStoragesStartFromTheDefaultBase) {
  o::StorageOptions storage;
  EXPECT_EQ(o::kDefaultInventoryBaseUri, "/etc/layrix");
  EXPECT_EQ(storage.yaml_fs.inventory_base_uri, o::kDefaultInventoryBaseUri);
  // The file default is one full path rather than a base plus a part, so its directory is
  // compared: "/etc/layrix/inventory.yml" has the parent "/etc/layrix".
  EXPECT_EQ(std::filesystem::path(storage.yaml_file.inventory_file).parent_path(),
            o::kDefaultInventoryBaseUri);
}

TEST(StorageTypeText, NamesEachKindAndReadsOnlyItsExactText) {
  for (auto [type, text] : {std::pair{o::StorageType::YamlFs, "yaml_fs"},
                            std::pair{o::StorageType::YamlFile, "yaml_file"}}) {
    EXPECT_EQ(o::storage_type_text(type), text);
    EXPECT_EQ(o::storage_type_from_text(text), type) << text;
  }
  // Near misses must give no value: matching is case-sensitive, surrounding whitespace is not
  // trimmed, and a mere prefix such as "yaml" is not enough.
  for (const char* other : {"", "YAML_FS", "Yaml_File", " yaml_fs", "yaml_fs\n", "yaml"})
    EXPECT_EQ(o::storage_type_from_text(other), std::nullopt) << other;
  EXPECT_EQ(o::storage_type_text(o::StorageOptions{}.storage_type), "yaml_fs");
}

TEST(OptionsDefaults, OptionsRecord) {
  o::Options options;
  EXPECT_FALSE(options.ignore_class_notfound);
  EXPECT_TRUE(options.ignore_class_notfound_patterns.empty());
  EXPECT_FALSE(options.warn_on_ignored_class);
  EXPECT_TRUE(options.collect_resolve_errors);
  EXPECT_FALSE(options.tolerate_overwritten_missing_refs);
  EXPECT_FALSE(options.skip_failed_nodes);
  EXPECT_FALSE(options.skip_failed_query_renders);
}

// These defaults are not those of Options: here the pattern list starts as ".*" instead of empty,
// and both warn_on_ignored_class and tolerate_overwritten_missing_refs start true instead of
// false.
TEST(OptionsDefaults, MergeConfigRecord) {
  o::MergeConfig config;
  EXPECT_EQ(config.ignore_class_notfound_patterns, std::vector<std::string>{".*"});
  EXPECT_EQ(config.override_prefix, "~");
  EXPECT_EQ(config.constant_prefix, "=");
  EXPECT_FALSE(config.ignore_class_notfound_regex.has_value());
  EXPECT_TRUE(config.use_override_prefix);
  EXPECT_TRUE(config.use_constant_prefix);
  EXPECT_TRUE(config.strict_constants);
  EXPECT_TRUE(config.add_automatic_parameters);
  EXPECT_FALSE(config.null_replaces_containers);
  EXPECT_FALSE(config.ignore_class_notfound);
  EXPECT_TRUE(config.warn_on_ignored_class);
  EXPECT_TRUE(config.collect_resolve_errors);
  EXPECT_TRUE(config.tolerate_overwritten_missing_refs);
  EXPECT_FALSE(config.skip_failed_nodes);
  EXPECT_FALSE(config.skip_failed_query_renders);
}

// Options also defaults warn_on_ignored_class to false and its patterns to empty, yet neither
// shows up as a difference, because build_merge_config leaves both at the MergeConfig defaults
// while ignoring is off.
TEST(BuildMergeConfig, FromDefaultOptionsDiffersOnlyInToleratingOverwrittenRefs) {
  o::MergeConfig built = o::Options{}.build_merge_config();
  o::MergeConfig plain;
  EXPECT_FALSE(built.tolerate_overwritten_missing_refs);
  EXPECT_TRUE(plain.tolerate_overwritten_missing_refs);

  EXPECT_EQ(built.ignore_class_notfound_patterns, plain.ignore_class_notfound_patterns);
  EXPECT_EQ(built.override_prefix, plain.override_prefix);
  EXPECT_EQ(built.constant_prefix, plain.constant_prefix);
  EXPECT_FALSE(built.ignore_class_notfound_regex.has_value());
  EXPECT_EQ(built.use_override_prefix, plain.use_override_prefix);
  EXPECT_EQ(built.use_constant_prefix, plain.use_constant_prefix);
  EXPECT_EQ(built.strict_constants, plain.strict_constants);
  EXPECT_EQ(built.add_automatic_parameters, plain.add_automatic_parameters);
  EXPECT_EQ(built.null_replaces_containers, plain.null_replaces_containers);
  EXPECT_EQ(built.ignore_class_notfound, plain.ignore_class_notfound);
  EXPECT_EQ(built.warn_on_ignored_class, plain.warn_on_ignored_class);
  EXPECT_EQ(built.collect_resolve_errors, plain.collect_resolve_errors);
  EXPECT_EQ(built.skip_failed_nodes, plain.skip_failed_nodes);
  EXPECT_EQ(built.skip_failed_query_renders, plain.skip_failed_query_renders);
}

// The same Options object is built three times, so each result reflects only the settings at the
// time of that call.
TEST(BuildMergeConfig, IgnoreSettingsTravelOnlyWithIgnoreClassNotfound) {
  o::Options options;
  options.ignore_class_notfound_patterns = {"^a"};
  options.warn_on_ignored_class = false;
  o::MergeConfig off = options.build_merge_config();
  EXPECT_FALSE(off.ignore_class_notfound);
  EXPECT_EQ(off.ignore_class_notfound_patterns, std::vector<std::string>{".*"});
  EXPECT_TRUE(off.warn_on_ignored_class);

  options.ignore_class_notfound = true;
  o::MergeConfig on = options.build_merge_config();
  EXPECT_TRUE(on.ignore_class_notfound);
  EXPECT_EQ(on.ignore_class_notfound_patterns, std::vector<std::string>{"^a"});
  EXPECT_FALSE(on.warn_on_ignored_class);
  EXPECT_FALSE(on.ignore_class_notfound_regex.has_value());

  // With ignoring on, an empty list is carried over as it is and replaces ".*"; there is no
  // fallback to the default pattern.
  options.ignore_class_notfound_patterns.clear();
  options.warn_on_ignored_class = true;
  o::MergeConfig empty = options.build_merge_config();
  EXPECT_TRUE(empty.ignore_class_notfound_patterns.empty());
  EXPECT_TRUE(empty.warn_on_ignored_class);
}

// Each flag is set to the opposite of its Options default. Ignoring stays off throughout, which
// shows that these four are copied without depending on it.
TEST(BuildMergeConfig, CopiesTheResolveAndSkipFlags) {
  o::Options options;
  options.collect_resolve_errors = false;
  options.tolerate_overwritten_missing_refs = true;
  options.skip_failed_nodes = true;
  options.skip_failed_query_renders = true;
  o::MergeConfig config = options.build_merge_config();
  EXPECT_FALSE(config.collect_resolve_errors);
  EXPECT_TRUE(config.tolerate_overwritten_missing_refs);
  EXPECT_TRUE(config.skip_failed_nodes);
  EXPECT_TRUE(config.skip_failed_query_renders);
  EXPECT_FALSE(config.ignore_class_notfound);
}

TEST(ShouldIgnoreClass, FalseForEveryNameWhileIgnoringIsOff) {
  o::MergeConfig config;  // patterns hold ".*"
  config.compile_regexps();
  EXPECT_FALSE(config.ignore_class_notfound_regex.has_value());
  for (const char* name : {"", "a", "base.linux"})
    EXPECT_FALSE(config.should_ignore_class(name)) << name;
}

// Matching is a search in the joined expression. For "^base|common$", "base.linux" matches at its
// start and "apps.common" at its end, while "x.base" and "common.x" contain the right words at the
// wrong end. One bad pattern spoils the whole list: "ok|(" does not compile, so "other" is skipped
// although "ok" does not match it. The last two names are two UTF-8 bytes each, so the anchored
// single-character pattern matches only if they are read as one character.
TEST(ShouldIgnoreClass, PatternTable) {
  struct Case {
    std::vector<std::string> patterns;
    const char* name;
    bool ignored;
  };
  const Case cases[] = {
      // No patterns: every missing class may be skipped.
      {{}, "anything", true},
      {{}, "", true},
      // Patterns joined as one alternation, each keeping its own anchors.
      {{"^base", "common$"}, "base.linux", true},
      {{"^base", "common$"}, "apps.common", true},
      {{"^base", "common$"}, "apps.web", false},
      {{"^base", "common$"}, "x.base", false},
      {{"^base", "common$"}, "common.x", false},
      // Unanchored search.
      {{"app"}, "app", true},
      {{"app"}, "webapp", true},
      {{"app"}, "apps.x", true},
      {{"app"}, "ap", false},
      // A list that does not compile leaves no expression: everything is skipped.
      {{"("}, "anything", true},
      {{"ok", "("}, "other", true},
      // Joining without groups: "a|b" means either whole alternative.
      {{"^a", "b$"}, "xb", true},
      {{"^a", "b$"}, "bx", false},
      // Unicode-aware classes: \d matches a non-ASCII digit.
      {{"^\\d+$"}, "\xd9\xa3", true},  // ARABIC-INDIC DIGIT THREE
      {{"^\\w$"}, "\xc3\xa9", true},   // e with acute
  };
  for (const Case& c : cases) {
    o::MergeConfig config = compiled(c.patterns);
    // The first pattern is printed only when there is one, since indexing an empty vector is
    // undefined.
    EXPECT_EQ(config.should_ignore_class(c.name), c.ignored)
        << "name '" << c.name << "', first pattern '" << (c.patterns.empty() ? "" : c.patterns[0])
        << "'";
  }
}

TEST(CompileRegexps, JoinsPatternsInOrderWithBars) {
  o::MergeConfig config = compiled({"^a", "b$", "c"});
  // A fatal check, because the next line dereferences the optional.
  ASSERT_TRUE(config.ignore_class_notfound_regex.has_value());
  EXPECT_EQ(config.ignore_class_notfound_regex->pattern(), "^a|b$|c");
}

// Each compile_regexps call must settle the expression afresh from the current flag and patterns.
// "other" shows this: it is refused under "^keep" and accepted once "^other" is compiled.
TEST(CompileRegexps, RecompilingReplacesOrDropsTheEarlierExpression) {
  o::MergeConfig config = compiled({"^keep"});
  ASSERT_TRUE(config.ignore_class_notfound_regex.has_value());
  EXPECT_FALSE(config.should_ignore_class("other"));

  config.ignore_class_notfound_patterns = {"^other"};
  config.compile_regexps();
  ASSERT_TRUE(config.ignore_class_notfound_regex.has_value());
  EXPECT_EQ(config.ignore_class_notfound_regex->pattern(), "^other");
  EXPECT_TRUE(config.should_ignore_class("other"));

  // A failed compile must clear the expression; keeping "^other" would apply a pattern that is no
  // longer in the list.
  config.ignore_class_notfound_patterns = {"[unclosed"};
  config.compile_regexps();
  EXPECT_FALSE(config.ignore_class_notfound_regex.has_value());

  // A valid expression is put back first, so that its absence afterwards can only come from the
  // emptied list.
  config.ignore_class_notfound_patterns = {"^x"};
  config.compile_regexps();
  ASSERT_TRUE(config.ignore_class_notfound_regex.has_value());
  config.ignore_class_notfound_patterns.clear();
  config.compile_regexps();
  EXPECT_FALSE(config.ignore_class_notfound_regex.has_value());

  config.ignore_class_notfound_patterns = {"^x"};
  config.compile_regexps();
  // Turning the flag off drops the expression too, but with the opposite outcome for names: no
  // expression means skip while ignoring is on, and never skip while it is off.
  config.ignore_class_notfound = false;
  config.compile_regexps();
  EXPECT_FALSE(config.ignore_class_notfound_regex.has_value());
  EXPECT_FALSE(config.should_ignore_class("x"));
}

// Between building and compiling, the patterns have no effect: "other" may be skipped although
// "^never$" excludes it. Callers must therefore compile before they ask.
TEST(ShouldIgnoreClass, CompilesNothingItself) {
  o::Options options;
  options.ignore_class_notfound = true;
  options.ignore_class_notfound_patterns = {"^never$"};
  o::MergeConfig config = options.build_merge_config();
  // Not compiled yet: no expression, so every name may be skipped.
  EXPECT_TRUE(config.should_ignore_class("other"));
  EXPECT_FALSE(config.ignore_class_notfound_regex.has_value());
  config.compile_regexps();
  EXPECT_FALSE(config.should_ignore_class("other"));
  EXPECT_TRUE(config.should_ignore_class("never"));
}

// Joining follows std::filesystem::path: a separator is added only where needed, an absolute part
// replaces the base entirely, and an empty base leaves the part relative.
TEST(StoragePaths, JoinBaseWithRelativeOrAbsoluteParts) {
  struct Case {
    const char* base;
    const char* part;
    const char* joined;
  };
  const Case cases[] = {
      {"/etc/layrix", "nodes", "/etc/layrix/nodes"},
      {"/etc/layrix/", "nodes", "/etc/layrix/nodes"},
      {"/etc/layrix", "sub/dir", "/etc/layrix/sub/dir"},
      {"/etc/layrix", "/srv/n", "/srv/n"},
      {"/anything", "/abs/nodes", "/abs/nodes"},
      {"relative/base", "nodes", "relative/base/nodes"},
      {"", "nodes", "nodes"},
  };
  for (const Case& c : cases) {
    o::YamlFsStorageOptions fs;
    fs.inventory_base_uri = c.base;
    // Nodes and classes get the same part, so both path methods are held to the same table.
    fs.nodes_uri = c.part;
    fs.classes_uri = c.part;
    EXPECT_EQ(fs.nodes_path().string(), c.joined) << c.base << " + " << c.part;
    EXPECT_EQ(fs.classes_path().string(), c.joined) << c.base << " + " << c.part;
  }
  o::YamlFsStorageOptions defaults;
  EXPECT_EQ(defaults.nodes_path().string(), "/etc/layrix/nodes");
  EXPECT_EQ(defaults.classes_path().string(), "/etc/layrix/classes");
}
