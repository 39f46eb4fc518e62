/*
 * Checks how an inventory's values and errors are traced back to the files and lines that caused
 * them. Most tests write a small directory of node and class files, load it, then merge or explain
 * a node and compare the resulting text exactly, so line numbers in the expectations depend on the
 * YAML literals above them. Lower-level tests cover key positions, recorded layers and source
 * names. Later ones go through the request front end, and the last ones look at what is still
 * known after a merge has failed. Adding or removing a line in a literal shifts the expected
 * positions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "inventory/inventory.h"
#include "inventory/merge.h"
#include "parser/key_positions.h"
#include "provenance/definitions.h"
#include "provenance/error_notes.h"
#include "provenance/explanation.h"
#include "provenance/merge_record.h"
#include "provenance/repeated_failures.h"
#include "provenance/source_lines.h"
#include "request/error.h"
#include "request/request.h"
#include "temp_tree.h"

using namespace tessellon;
using tessellon::testing::TempTree;
namespace prov = provenance;
using inventory::elements::Source;
using parser::yaml::KeyPositions;

namespace {

// Turns a lookup into "line:column" text, both counted from 1, with "none" for a path that has no
// position. A miss can then sit in the same table as a hit and shows up readably when a comparison
// fails.
std::string line_of(const KeyPositions& positions, const std::vector<std::string>& path) {
  auto p = positions.find(path);
  if (!p) return "none";
  return std::to_string(p->line) + ":" + std::to_string(p->column);
}

// Paths use the spelling in the file, so the key is looked up as "~backup" with its marker, and
// plain "backup" is not found. List items are addressed by their index from 0, written as a
// string.
TEST(KeyPositions, KeysAndItemsAreFoundByTheirWrittenPath) {
  const std::string text =
      "classes:\n"
      "  - a\n"
      "  - .b\n"
      "parameters:\n"
      "  ~backup:\n"
      "    enabled: false\n"
      "  list: [1, {x: 2}]\n"
      "  anchored: &a {k: 1}\n"
      "  alias: *a\n"
      "  \"quoted key\": 1\n";
  const KeyPositions positions = KeyPositions::read(text);
  struct Case {
    std::vector<std::string> path;
    std::string expected;
  };
  // Columns can be counted from the literal: in "  list: [1, {x: 2}]" the brace of item 1 is the
  // 13th character and x the 14th. In "  anchored: &a {k: 1}" the key k is at 17, after the anchor
  // name. A quoted key is found without its quotes, at the position of the opening quote.
  const std::vector<Case> cases = {
      {{"classes"}, "1:1"},
      {{"classes", "0"}, "2:5"},
      {{"classes", "1"}, "3:5"},
      {{"parameters", "~backup"}, "5:3"},
      {{"parameters", "~backup", "enabled"}, "6:5"},
      {{"parameters", "backup"}, "none"},
      {{"parameters", "list", "1"}, "7:13"},
      {{"parameters", "list", "1", "x"}, "7:14"},
      {{"parameters", "anchored", "k"}, "8:17"},
      {{"parameters", "alias"}, "9:3"},
      // What an alias copies has no position of its own.
      {{"parameters", "alias", "k"}, "none"},
      {{"parameters", "quoted key"}, "10:3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(line_of(positions, c.path), c.expected) << prov::join_path(c.path);
}

// Reading malformed text still yields a usable object: the keys read before the parser gave up
// stay findable, and later ones are simply absent.
TEST(KeyPositions, ABrokenTextKeepsWhatCameBeforeTheFault) {
  const KeyPositions positions = KeyPositions::read("a: 1\nb: [1, 2\nc: 3\n");
  EXPECT_EQ(line_of(positions, {"a"}), "1:1");
  EXPECT_EQ(line_of(positions, {"c"}), "none");
  // Empty text is accepted too and has no positions.
  EXPECT_EQ(line_of(KeyPositions::read(""), {"a"}), "none");
}

// A directory tree read the way the module reads it.
struct TreeInventory {
  TempTree tree;
  inventory::Inventory inv;

  // Both directories are created up front, so a test may leave out class files altogether. The
  // paths in the list are relative to the root of the tree.
  explicit TreeInventory(const std::vector<std::pair<std::string, std::string>>& files) {
    tree.mkdir("nodes");
    tree.mkdir("classes");
    for (const auto& [path, text] : files) tree.write(path, text);
    inventory::options::Options options;
    options.storage.yaml_fs.inventory_base_uri = tree.root().string();
    auto loaded = inventory::load(options);
    // An EXPECT is used because a constructor cannot contain the fatal ASSERT form, which returns
    // from the function. The error is read only when loading failed.
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().describe());
    if (loaded.ok()) inv = std::move(loaded).value();
    // This must come after the loaded inventory is assigned to inv, since that assignment replaces
    // the whole object, merge settings included. The patterns are compiled once the settings are
    // in place.
    inv.merge_config = options.build_merge_config();
    inv.merge_config.compile_regexps();
  }
  // Gives the path in the form the notes print it, so expectations can be built by appending
  // ":line".
  std::string file(const std::string& rel) const { return (tree.root() / rel).string(); }
};

// Three files set backup:enabled, one of them through an override key. The test checks both the
// full layer order and which of those layers define the path.
TEST(Definitions, EveryLayerThatReachesAPathInMergeOrder) {
  TreeInventory t({
      {"classes/base.yml", "parameters:\n  backup:\n    enabled: true\n    target: s3\n"},
      {"classes/stage.yml", "classes: [base]\nparameters:\n  ~backup:\n    enabled: false\n"},
      {"nodes/n.yml", "classes: [stage]\nparameters:\n  backup:\n    enabled: false\n"},
  });
  // The null cache asks for one plain merge with no evaluation of queries; none of these files
  // contains one.
  prov::RecordedMerge r = prov::record_merge(t.inv, "n", nullptr);
  ASSERT_TRUE(r.result.ok());
  std::vector<std::string> layers;
  for (const prov::Layer& l : r.record.layers) layers.push_back(prov::layer_name(l));
  // Automatic parameters are merged before the node's classes.
  EXPECT_EQ(layers, (std::vector<std::string>{"automatic parameters", "class 'base'",
                                              "class 'stage'", "node 'n'"}));
  // The path is asked for without markers, and the definition written under "~backup" is still
  // found. Four layers were recorded but three definitions come back, as the automatic parameters
  // do not set this path.
  const auto defs = prov::definitions_of(r.record.layers, prov::Tree::Parameters,
                                         {"backup", "enabled"}, t.inv.merge_config);
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(prov::layer_name(*defs[1].layer), "class 'stage'");
  EXPECT_EQ(defs[1].written_path, (std::vector<std::string>{"~backup", "enabled"}));
  // marked_at is an index into the written path: the marker sits on "~backup", component 0, not on
  // "enabled".
  EXPECT_EQ(defs[1].marked_at, 0u);
  EXPECT_EQ(defs[1].marked_with, inventory::value_merge::KeyMarker::Override);
  // The node writes plain "backup", so its definition reports the constant for no marker instead
  // of an index.
  EXPECT_EQ(defs[2].marked_at, prov::kNoMarker);
}

// Two kinds of failure get different second notes: a missing class points at the list entry naming
// it, an unresolved reference at the line setting the parameter.
TEST(ErrorNotes, NameTheNodeTheFileAndTheLine) {
  TreeInventory t({
      {"classes/app.yml", "parameters:\n  app:\n    url: http://${host}/\n"},
      {"nodes/n.yml", "classes:\n  - app\n  - gone\n"},
      {"nodes/m.yml", "classes:\n  - app\n"},
  });
  // Node n also includes app with its unresolved ${host}, but the error reported is the missing
  // class.
  auto failed = t.inv.merge_node("n");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(prov::merge_error_notes(t.inv, "n", failed.error()),
            (std::vector<std::string>{
                "while merging node 'n' (" + t.file("nodes/n.yml") + ")",
                "class 'gone' is listed in " + t.file("nodes/n.yml") + ":3 by the node"}));
  // Node m lists only app, so the merge gets as far as resolving ${host}, which nothing defines.
  auto missing = t.inv.merge_node("m");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(prov::merge_error_notes(t.inv, "m", missing.error()),
            (std::vector<std::string>{"while merging node 'm' (" + t.file("nodes/m.yml") + ")",
                                      "reference ${host} in parameter app:url, set in " +
                                          t.file("classes/app.yml") + ":3 (class 'app')"}));
}

// Several rules are covered by one inventory: appended lists, an override, a constant, a resolved
// reference, and a hash merged after its reference is resolved.
TEST(Explanation, ContributionsComeNewestFirstWithTheRuleApplied) {
  TreeInventory t({
      {"classes/base.yml",
       "parameters:\n  pkgs: [vim]\n  backup:\n    enabled: true\n  =release: 7\n"},
      {"classes/stage.yml",
       "classes: [base]\nparameters:\n  pkgs: [git]\n  ~backup:\n    enabled: false\n"},
      {"classes/svc.yml", "parameters:\n  svc: ${backup}\n"},
      {"nodes/n.yml", "classes: [stage]\nparameters:\n  copy: ${release}\n"},
      {"nodes/m.yml", "classes: [stage, svc]\nparameters:\n  svc:\n    port: 1\n"},
  });
  // An empty path selects the whole parameter tree; later calls pass a path to narrow the result.
  auto explained = prov::explain_node(t.inv, "n", {});
  ASSERT_TRUE(explained.ok());
  const prov::Explanation& e = explained.value();
  std::vector<std::string> classes;
  for (const auto& c : e.classes) classes.push_back(c.name + ": " + c.reason);
  EXPECT_EQ(classes, (std::vector<std::string>{
                         "base: included by class 'stage' (" + t.file("classes/stage.yml") + ":1)",
                         "stage: listed by the node in " + t.file("nodes/n.yml") + ":1",
                     }));
  // Collects the contributions for one parameter as "where | written | rule". An unknown path
  // gives the single word "missing", so that a comparison shows the cause instead of an empty
  // list.
  auto find = [&](const std::string& path) -> std::vector<std::string> {
    for (const auto& p : e.parameters) {
      if (prov::join_path(p.path) != path) continue;
      std::vector<std::string> out;
      for (const auto& c : p.contributions)
        out.push_back(c.where + " | " + c.written + " | " + c.rule);
      return out;
    }
    return {"missing"};
  };
  const std::string base = t.file("classes/base.yml");
  const std::string stage = t.file("classes/stage.yml");
  // The merged list is [vim, git], but the explanation runs the other way: stage, merged last,
  // comes first, and base, which began the list, is shown as "set".
  EXPECT_EQ(find("pkgs"), (std::vector<std::string>{stage + ":3 | [git] | list appended",
                                                    base + ":2 | [vim] | set"}));
  EXPECT_EQ(find("backup:enabled"),
            (std::vector<std::string>{stage + ":5 | false | overridden with ~ at backup (" + stage +
                                      ":4); earlier values dropped: " + base + ":4"}));
  // The "=" is a marker and not part of the name, so "=release" is found as "release".
  EXPECT_EQ(find("release"), (std::vector<std::string>{base + ":5 | 7 | constant with ="}));
  EXPECT_EQ(find("copy"),
            (std::vector<std::string>{t.file("nodes/n.yml") +
                                      ":3 | ${release} | reference resolved from release"}));

  // A hash that a reference brings in is merged with what follows once the
  // reference is resolved.
  auto m = prov::explain_node(t.inv, "m", {"svc"});
  ASSERT_TRUE(m.ok());
  std::vector<std::string> svc;
  for (const auto& p : m.value().parameters)
    for (const auto& c : p.contributions)
      svc.push_back(prov::join_path(p.path) + " | " + c.written + " | " + c.rule);
  // Class svc sets svc to ${backup}, then the node adds port to it. The reference resolves to a
  // hash holding only enabled, and port is merged into that. The contribution for enabled keeps
  // the written text ${backup} instead of the value false.
  EXPECT_EQ(svc, (std::vector<std::string>{
                     "svc:enabled | ${backup} | reference resolved from backup (the value of svc)",
                     "svc:port | 1 | set (deferred: merged once ${backup} at svc was resolved)",
                 }));

  auto under = prov::explain_node(t.inv, "n", {"backup"});
  ASSERT_TRUE(under.ok());
  // The requested path acts as a prefix: asking for "backup" returns the leaf below it,
  // "backup:enabled", and not the hash itself.
  ASSERT_EQ(under.value().parameters.size(), 1u);
  EXPECT_EQ(prov::join_path(under.value().parameters[0].path), "backup:enabled");
}

// Every definition a repository reads carries its source as typed fields,
// and its uri is the text of that same source.
TEST(DefinitionSource, BothRepositoriesFillTheSourceTheUriNames) {
  // One temporary directory holds the same node and class twice, as a directory tree and as
  // documents in inv.yml, so the two kinds of storage can be compared by name.
  TempTree tree;
  tree.write("nodes/web/n.yml", "classes: [app]\n");
  tree.write("classes/app/init.yml", "parameters: {}\n");
  // The document named app gives no type and is expected to load as a class; the node document
  // states its type.
  tree.write("inv.yml", "h: 1\n---\nname: n\ntype: node\n---\nname: app\n");

  inventory::options::Options tree_options;
  tree_options.storage.yaml_fs.inventory_base_uri = tree.root().string();
  inventory::options::Options file_options;
  file_options.storage.storage_type = inventory::options::StorageType::YamlFile;
  file_options.storage.yaml_file.inventory_file = (tree / "inv.yml").string();

  // options points at the two locals above, which must outlive the table.
  struct Case {
    const inventory::options::Options* options;
    Source node;
    Source cls;
  };
  const std::vector<Case> cases = {
      {&tree_options, Source::directory_tree((tree / "nodes/web/n.yml").string()),
       Source::directory_tree((tree / "classes/app/init.yml").string())},
      {&file_options, Source::single_file((tree / "inv.yml").string(), "node:n"),
       Source::single_file((tree / "inv.yml").string(), "class:app")},
  };
  for (const Case& c : cases) {
    auto loaded = inventory::load(*c.options);
    ASSERT_TRUE(loaded.ok()) << loaded.error().describe();
    // Both pointers refer into the loaded inventory, so they are used only within this iteration.
    const inventory::elements::Node* node = loaded.value().get_node("n");
    const inventory::elements::Class* cls = loaded.value().get_class("app");
    ASSERT_TRUE(node && cls);
    // Node and class share one set of checks. A braced list in a range-for needs elements of one
    // type, which holds because source and uri have matching types in both.
    for (const auto& [source, uri, want] :
         {std::tuple{node->source, node->uri(), c.node}, std::tuple{cls->source, cls->uri(), c.cls}}) {
      // The checks below dereference source, so a missing one has to end the test here.
      ASSERT_TRUE(source.has_value()) << want.uri();
      EXPECT_EQ(source->storage(), want.storage()) << want.uri();
      EXPECT_EQ(source->file(), want.file());
      EXPECT_EQ(source->section(), want.section());
      EXPECT_EQ(uri.value_or("(none)"), source->uri());
    }
  }
  // The uri texts themselves are fixed: three slashes before an absolute
  // path, the section after "#".
  EXPECT_EQ(cases[0].node.uri(), "yaml_fs://" + (tree / "nodes/web/n.yml").string());
  EXPECT_EQ(cases[1].cls.uri(), "yaml_file://" + (tree / "inv.yml").string() + "#class:app");
}

// Each distinct resolve error once, in order of first occurrence, with its
// count; an error that is not a list, and the error's own text, unchanged.
TEST(RepeatedFailures, EachDistinctFailureOnceWithItsCount) {
  namespace interp = inventory::interpolation;
  interp::ResolveErrorList list;
  // "gone" stands between the repeats of "host", so counting has to work across the whole list and
  // not just on neighbours. First occurrence decides the order: host, then gone.
  for (const char* key : {"host", "gone", "host", "host"})
    list.push(interp::Error::reference_not_found(key));
  const inventory::Error repeated =
      inventory::Error::interpolation(interp::Error::multiple(std::move(list)));
  const inventory::Error single =
      inventory::Error::interpolation(interp::Error::reference_not_found("host"));
  // The repeated error is nested as the cause of another one, to show which of the texts follow
  // causes.
  const inventory::Error query = inventory::Error::node_not_found("a", repeated);

  struct Case {
    const inventory::Error* error;
    std::string text, line, chain;
  };
  // The text keeps the heading and one failure per line, while the line form drops the heading and
  // joins failures with "; ". For the nested error, only the chain goes on to the cause, and
  // repeats are counted there as well. A failure that occurs once gets no count.
  const std::vector<Case> cases = {
      {&repeated,
       "multiple resolve errors:\n  reference not found: host (3 times)\n  reference not found: "
       "gone",
       "reference not found: host (3 times); reference not found: gone",
       "multiple resolve errors:\n  reference not found: host (3 times)\n  reference not found: "
       "gone"},
      {&single, "reference not found: host", "reference not found: host",
       "reference not found: host"},
      {&query, "node 'a' not found", "node 'a' not found",
       "node 'a' not found\ncaused by: multiple resolve errors:\n  reference not found: host (3 "
       "times)\n  reference not found: gone"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prov::counted_text(*c.error), c.text);
    EXPECT_EQ(prov::counted_line(*c.error), c.line);
    EXPECT_EQ(prov::counted_chain(*c.error), c.chain);
  }
  // Counting is done only for display: the error's own text still lists all four entries in their
  // original order.
  EXPECT_EQ(repeated.to_string(),
            "multiple resolve errors:\n  reference not found: host\n  reference not found: "
            "gone\n  reference not found: host\n  reference not found: host");
}

// Files are shown by the absolute path they were opened with, whatever the
// working directory (a master runs in "/"); a relative one is made absolute.
// A single file's section keeps its "#kind:name" and has no key lines.
TEST(SourceLines, FilesAreShownAbsoluteAsTheyWereOpened) {
  TempTree tree;
  tree.write("nodes/n.yml", "parameters: {}\nclasses:\n  - a\n  - b\n");
  // A second root outside the working directory. Nothing is written into it, so files named there
  // do not exist.
  TempTree elsewhere;
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(tree.root());

  struct Case {
    std::optional<Source> source;
    std::string file;
    std::string second_listed;
  };
  const std::string n = (tree / "nodes/n.yml").string();
  // The absolute and the relative spelling of the same file must give the same result. The file in
  // the other directory cannot be read, so its name is shown without a line, and a definition with
  // no source gets a fixed text.
  const std::vector<Case> cases = {
      {Source::directory_tree(n), n, n + ":4"},
      {Source::directory_tree("nodes/n.yml"), n, n + ":4"},
      {Source::directory_tree((elsewhere / "n.yml").string()), (elsewhere / "n.yml").string(),
       (elsewhere / "n.yml").string()},
      {Source::single_file((tree / "inv.yml").string(), "node:n"),
       (tree / "inv.yml").string() + "#node:n", (tree / "inv.yml").string() + "#node:n"},
      {Source::single_file((elsewhere / "inv.yml").string(), "class:a.b"),
       (elsewhere / "inv.yml").string() + "#class:a.b",
       (elsewhere / "inv.yml").string() + "#class:a.b"},
      {std::nullopt, "(no file)", "(no file)"},
  };
  prov::SourceLines lines;
  for (const Case& c : cases) {
    EXPECT_EQ(prov::SourceLines::file_of(c.source), c.file);
    EXPECT_EQ(lines.where_listed(c.source, 1), c.second_listed);
  }
  // Moving to "/" must not change a path that was absolute from the start. The relative case is
  // not repeated, because its expected value relies on the tree being the working directory.
  std::filesystem::current_path("/");
  EXPECT_EQ(prov::SourceLines::file_of(cases[0].source), n);
  // The checks since the directory change are EXPECTs, so a failed one still reaches this line. An
  // ASSERT would return early and leave later tests in the wrong directory.
  std::filesystem::current_path(cwd);
}

// What a front end renders: the request's answers fail with the error and
// the notes of the node it belongs to, whichever answer was asked for.
struct RequestTree {
  TempTree tree;
  request::RequestSettings settings;

  // Node a merges cleanly and node n lists a class that does not exist, so answers covering all
  // nodes have to point at n. The classes directory is left empty.
  RequestTree() {
    tree.write("nodes/a.yml", "parameters: {}\n");
    tree.write("nodes/n.yml", "parameters: {}\nclasses:\n  - missing\n");
    tree.mkdir("classes");
    settings.options.storage.yaml_fs.inventory_base_uri = tree.root().string();
  }
  std::string file(const std::string& rel) const { return (tree / rel).string(); }
};

// Reduces results with different value types to one optional error, so that unlike calls fit in
// one table. Success becomes nullopt; the result is taken by value so its error can be moved out.
template <class T>
std::optional<request::NotedError> failure_of(Result<T, request::NotedError> result) {
  if (result.ok()) return std::nullopt;
  return std::move(result).error();
}

TEST(RequestErrors, EveryAnswerFailsWithTheNotesOfTheFailingNode) {
  RequestTree t;
  const std::vector<std::string> notes = {
      "while merging node 'n' (" + t.file("nodes/n.yml") + ")",
      "class 'missing' is listed in " + t.file("nodes/n.yml") + ":3 by the node",
  };
  // The run is repeated with no environment and with "dev", as the notes must be the same in both.
  for (const std::optional<std::string>& environment :
       {std::optional<std::string>(), std::optional<std::string>("dev")}) {
    // The settings are changed before the request is opened, and a new request is opened for each
    // environment.
    t.settings.pillarenv = environment;
    t.settings.allow_adapter_env_override = true;
    auto opened = request::Request::open(t.settings);
    ASSERT_TRUE(opened.ok());
    // The lambdas below capture r by reference, and r refers into opened, so they may only be
    // called inside this iteration.
    request::Request& r = opened.value();
    const std::vector<std::pair<std::string, std::function<std::optional<request::NotedError>()>>>
        answers = {
            {"pillar", [&] { return failure_of(r.pillar("n")); }},
            {"top", [&] { return failure_of(r.top("n")); }},
            {"top of every node", [&] { return failure_of(r.top_of_every_node()); }},
            {"pillar of every node", [&] { return failure_of(r.pillar_of_every_node()); }},
            {"merge_node", [&] { return failure_of(request::merge_node(r.inventory(), "n")); }},
        };
    for (const auto& [what, answer] : answers) {
      const std::string label = what + (environment ? " with an override" : "");
      std::optional<request::NotedError> failed = answer();
      ASSERT_TRUE(failed.has_value()) << label;
      EXPECT_EQ(failed->error.to_string(), "class 'missing' not found") << label;
      EXPECT_EQ(failed->notes, notes) << label;
    }
    // An unknown node has nothing to point at.
    std::optional<request::NotedError> ghost = failure_of(r.pillar("ghost"));
    ASSERT_TRUE(ghost.has_value());
    EXPECT_EQ(ghost->error.to_string(), "node 'ghost' not found");
    EXPECT_TRUE(ghost->notes.empty());
  }
}

// Opening a request can fail with two error types: a refused class mapping, or a noted error that
// says which setting or file is to blame.
TEST(RequestErrors, APreparationThatCannotLoadNamesTheSetting) {
  RequestTree t;
  {
    // A refused mapping text is not an inventory error and has no notes.
    request::RequestSettings mapped = t.settings;
    mapped.class_mappings = std::vector<std::string>{"*"};
    auto opened = request::Request::open(mapped);
    ASSERT_FALSE(opened.ok());
    // The error is a variant, so a null result here means that the other kind was returned.
    const auto* refused = std::get_if<request::InvalidClassMapping>(&opened.error());
    ASSERT_NE(refused, nullptr);
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // wording of the reason open.
    EXPECT_EQ(refused->to_string().rfind("invalid class_mapping '*': ", 0), 0u)
        << refused->to_string();
  }
  struct Case {
    std::function<void(request::RequestSettings&)> change;
    std::string text;
    std::vector<std::string> notes;
  };
  // This path is never created. It serves as a missing directory in one case and as a missing file
  // in the next.
  const std::string absent = t.file("absent");
  const std::vector<Case> cases = {
      {[&](request::RequestSettings& s) { s.options.storage.yaml_fs.inventory_base_uri = absent; },
       "error loading repository at '" + absent + "'",
       {"the inventory directory '" + absent +
        "' is named by the setting inventory_base_uri (--inventory-base-uri)"}},
      {[&](request::RequestSettings& s) {
         s.options.storage.storage_type = inventory::options::StorageType::YamlFile;
         s.options.storage.yaml_file.inventory_file = absent;
       },
       "error loading repository at '" + absent + "'",
       {"the inventory file '" + absent +
        "' is named by the setting inventory_file (--inventory-file)"}},
      {[&](request::RequestSettings&) {
         t.tree.write("classes/bad.yml", "parameters:\n  a: [1\n");
       },
       "error loading repository at '" + t.tree.root().string() + "'",
       {"in " + t.file("classes/bad.yml") + " at line 3, column 1"}},
  };
  for (const Case& c : cases) {
    // Each case works on its own copy, so a changed storage setting does not carry over to the
    // next.
    request::RequestSettings settings = t.settings;
    c.change(settings);
    auto opened = request::Request::open(settings);
    ASSERT_FALSE(opened.ok()) << c.text;
    const auto* noted = std::get_if<request::NotedError>(&opened.error());
    ASSERT_NE(noted, nullptr) << c.text;
    EXPECT_EQ(noted->error.to_string(), c.text);
    EXPECT_EQ(noted->notes, c.notes);
  }
}

// Recording the merge as callers get it: a querying node is merged again
// with the exports inventory, and the record is of that last merge alone
// (layers not heard twice); a failed exports build leaves the record of the
// first merge, with the build's error as the result.
TEST(RecordedMerge, EvaluatingQueriesRecordsTheLastMergeRun) {
  // Web exports ip and q asks for it. Both use class c, so their merges have the same number of
  // layers, though only q needs the exports.
  TreeInventory t({
      {"classes/c.yml", "parameters:\n  k: v\n"},
      {"nodes/web.yml", "classes: [c]\nexports:\n  ip: 1\n"},
      {"nodes/q.yml", "classes: [c]\nparameters:\n  ips: $[exports:ip]\n"},
  });
  auto layers_of = [](const prov::RecordedMerge& r) {
    std::vector<std::string> out;
    for (const prov::Layer& l : r.record.layers) out.push_back(prov::layer_name(l));
    return out;
  };
  const std::vector<std::string> one_merge = {"automatic parameters", "class 'c'", "node 'q'"};
  for (const char* node : {"web", "q"}) {
    // A new, empty cache for each node, so that its state afterwards shows whether this node's
    // merge built the exports.
    std::optional<inventory::inv_query::ExportsInventory> cache;
    prov::RecordedMerge r = prov::record_merge(t.inv, node, &cache);
    ASSERT_TRUE(r.result.ok()) << node;
    // Node q is merged twice but has to show the same counts as web, which is merged once. Records
    // of both runs joined together would double the layers.
    EXPECT_EQ(r.record.steps.size(), 1u) << node;
    EXPECT_EQ(layers_of(r).size(), one_merge.size()) << node;
    // The ordinary merge gets a cache of its own and builds the exports independently, so the
    // comparison also covers that step.
    std::optional<inventory::inv_query::ExportsInventory> answer_cache;
    auto answer = inventory::merge::merge_node_evaluating_queries(t.inv, node, answer_cache);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(inventory::value::Value::hash(r.result.value().parameters).debug(),
              inventory::value::Value::hash(answer.value().parameters).debug())
        << node;
    // The cache is filled only for the querying node; web leaves it empty.
    EXPECT_EQ(cache.has_value(), std::string(node) == "q") << node;
  }
  std::optional<inventory::inv_query::ExportsInventory> cache;
  prov::RecordedMerge q = prov::record_merge(t.inv, "q", &cache);
  EXPECT_EQ(layers_of(q), one_merge);
  // The query has been replaced by a hash from node name to exported value. Only web exports ip,
  // so it has one entry.
  EXPECT_EQ(q.result.value().parameters.find("ips")->debug(),
            "Hash({String(\"web\"): Integer(1)})");
  // Without the cache the record is of one plain merge: the query stays.
  prov::RecordedMerge plain = prov::record_merge(t.inv, "q", nullptr);
  EXPECT_EQ(layers_of(plain), one_merge);
  EXPECT_TRUE(plain.result.value().parameters.find("ips")->is<inventory::value::InvQuery>());

  // Node q is sound by itself, but evaluating its query needs the exports of all nodes, and bad
  // cannot be merged because of ${missing}.
  TreeInventory failing({
      {"nodes/q.yml", "parameters:\n  ips: $[exports:ip]\n"},
      {"nodes/bad.yml", "parameters:\n  x: ${missing}\n"},
  });
  std::optional<inventory::inv_query::ExportsInventory> none;
  prov::RecordedMerge f = prov::record_merge(failing.inv, "q", &none);
  ASSERT_FALSE(f.result.ok());
  // The error names bad, whose merge stopped the exports build, and not q, which was asked for.
  EXPECT_EQ(f.result.error().to_string(), "node 'bad' not found");
  // The record still describes q: its first merge had finished, so its layers and merged
  // parameters are kept, with the query unevaluated.
  EXPECT_EQ(layers_of(f), (std::vector<std::string>{"automatic parameters", "node 'q'"}));
  ASSERT_TRUE(f.record.merged_parameters.has_value());
  EXPECT_TRUE(f.record.merged_parameters->find("ips")->is<inventory::value::InvQuery>());
}

}  // namespace

// How much can be explained depends on when the merge stopped: at a missing class, while resolving
// references, or before it began because the node is unknown.
TEST(Explanation, AFailedMergeIsExplainedAsFarAsItGot) {
  TreeInventory t({
      {"classes/web.yml", "parameters:\n  url: http://${host}/\n"},
      {"nodes/n.yml", "classes: [web, gone]\n"},
      {"nodes/m.yml", "classes: [web]\nparameters:\n  y: 2\n"},
  });
  auto n = prov::explain_node(t.inv, "n", {});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().error.to_string(), "class 'gone' not found");
  ASSERT_TRUE(n.error().partial);
  const prov::Explanation& walked = *n.error().partial;
  EXPECT_FALSE(walked.complete);
  // The class that could not be found is listed too, with "not found" added to its reason.
  ASSERT_EQ(walked.classes.size(), 2u);
  EXPECT_EQ(walked.classes[1].reason,
            "listed by the node in " + t.file("nodes/n.yml") + ":1; not found");
  // The node's own layer is absent, since a node is merged after its classes and the walk ended at
  // "gone".
  EXPECT_EQ(walked.layers, (std::vector<std::string>{
                               "automatic parameters",
                               "class 'web' (" + t.file("classes/web.yml") + ")",
                           }));
  // Although web was merged and sets url, no parameters are given when the class walk was cut
  // short.
  EXPECT_TRUE(walked.parameters.empty());

  // Here all layers merge and the failure comes only when ${host} is resolved, so parameters are
  // available. The path leaves out y.
  auto m = prov::explain_node(t.inv, "m", {"url"});
  ASSERT_FALSE(m.ok());
  ASSERT_TRUE(m.error().partial);
  ASSERT_EQ(m.error().partial->parameters.size(), 1u);
  const prov::ParameterExplanation& url = m.error().partial->parameters[0];
  // The unresolved parameter shows its text as written, held as a plain string.
  EXPECT_EQ(prov::written_text(url.value), "http://${host}/");
  EXPECT_TRUE(url.value.is<inventory::value::String>());
  ASSERT_EQ(url.contributions.size(), 1u);
  EXPECT_EQ(url.contributions[0].rule, "not resolved: the merge failed");

  auto absent = prov::explain_node(t.inv, "zz", {});
  ASSERT_FALSE(absent.ok());
  // With an unknown node nothing was walked, so there is no partial explanation; callers must test
  // for it before dereferencing.
  EXPECT_FALSE(absent.error().partial);
}
