// Loading an inventory from either storage into the store: classes before
// nodes, the DEBUG events, later classes replacing earlier ones, duplicate
// nodes, the automatic parameters, the error display texts, and the cause
// chain that names the failing file and position.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "inventory/inventory.h"
#include "log_recorder.h"
#include "temp_tree.h"

namespace tessellon::inventory {
namespace {

namespace fs = std::filesystem;
using elements::Class;
using elements::Node;
using elements::Source;
using testing::LogRecorder;
using testing::TempTree;
namespace fsys = storage::file_system;

// Recorded events read as "target|level|message|fields", so these constants have to match the
// emitting side letter for letter. With a wrong target the filters would return empty lists, and
// the checks that expect no event would pass for the wrong reason.
constexpr std::string_view kTarget = "tessellon::inventory";
constexpr std::string_view kRepository = "tessellon::storage::file_system::repository";

// Only the base is set. The storage type and the sub-paths stay at their defaults, which the tests
// below rely on: a directory tree with "classes" and "nodes" under the base.
options::Options tree_options(const TempTree& tree) {
  options::Options o;
  o.storage.yaml_fs.inventory_base_uri = tree.root().string();
  return o;
}

// The storage type has to be set along with the file, because the default type reads a directory
// tree and would not look at yaml_file.
options::Options file_options(const fs::path& file) {
  options::Options o;
  o.storage.storage_type = options::StorageType::YamlFile;
  o.storage.yaml_file.inventory_file = file.string();
  return o;
}

// Names come out in the store's own iteration order and are left unsorted, so that the tests on
// replacing a class can check positions. Where the order of reading is not fixed, the caller wraps
// the result in sorted().
std::vector<std::string> class_names(const Inventory& inv) {
  std::vector<std::string> out;
  for (auto entry : inv.classes) out.push_back(entry.key);
  return out;
}

std::vector<std::string> node_names(const Inventory& inv) {
  std::vector<std::string> out;
  for (auto entry : inv.nodes) out.push_back(entry.key);
  return out;
}

// Works on its by-value copy, leaving the caller's list alone. It is meant for names loaded from a
// directory, since a directory walk promises no particular order of files.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The files named by the "loading class"/"loading node" events, in order.
std::vector<std::string> loaded_files(const LogRecorder& log, const std::string& what) {
  std::vector<std::string> out;
  // The prefix runs up to and including the opening quote of the path. Since "|path=" follows
  // `what` directly, "loading class" cannot match the "loading classes" event by accident.
  const std::string prefix = std::string(kRepository) + "|DEBUG|" + what + "|path=\"";
  // rfind with position 0 is a starts-with test. The substring then drops the prefix and the
  // closing quote: an event ending in loading class|path="/t/a.yml" yields /t/a.yml.
  for (const std::string& e : log.events())
    if (e.rfind(prefix, 0) == 0)
      out.push_back(e.substr(prefix.size(), e.size() - prefix.size() - 1));
  return out;
}

Class named_class(std::string name, std::string file) {
  Class c;
  c.name = std::move(name);
  c.source = Source::directory_tree(std::move(file));
  return c;
}

// Without a file the source stays unset and uri() is empty, which is how the tests build a node of
// unknown origin.
Node named_node(std::string name, std::optional<std::string> file) {
  Node n;
  n.name = std::move(name);
  if (file) n.source = Source::directory_tree(std::move(*file));
  return n;
}

// ---- the store --------------------------------------------------------------------------

TEST(InventoryStore, AddClassLaterWinsAndMovesToTheEnd) {
  // The second "a" does not take over the first one's place: the order goes from a, b, c to b, c,
  // a. The URI check shows that the later definition replaced the earlier one instead of being
  // dropped.
  Inventory inv;
  inv.add_class(named_class("a", "first"));
  inv.add_class(named_class("b", "b"));
  inv.add_class(named_class("c", "c"));
  inv.add_class(named_class("a", "second"));
  EXPECT_EQ(class_names(inv), (std::vector<std::string>{"b", "c", "a"}));
  ASSERT_NE(inv.get_class("a"), nullptr);
  EXPECT_EQ(inv.get_class("a")->uri(), "yaml_fs://second");
}

TEST(InventoryStore, AddNodeRefusesASecondNodeOfOneNameAndKeepsTheFirst) {
  struct Case {
    // nullopt stands for a node without a source; the error text then shows an empty pair of
    // quotes in its place.
    std::optional<std::string> first_file, second_file;
    const char* text;
  };
  const Case cases[] = {
      {"/inv/nodes/a/web.yml", "/inv/nodes/b/web.yml",
       "node 'web' defined in both 'yaml_fs:///inv/nodes/a/web.yml' and "
       "'yaml_fs:///inv/nodes/b/web.yml'"},
      {std::nullopt, "x", "node 'web' defined in both '' and 'yaml_fs://x'"},
      {"x", std::nullopt, "node 'web' defined in both 'yaml_fs://x' and ''"},
  };
  for (const Case& c : cases) {
    Inventory inv;
    ASSERT_TRUE(inv.add_node(named_node("web", c.first_file)).ok());
    // A node between the two "web" nodes makes the order telling: if the refused one had replaced
    // the first the way a class does, the names would read db, web.
    ASSERT_TRUE(inv.add_node(named_node("db", "db")).ok());
    auto added = inv.add_node(named_node("web", c.second_file));
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().kind(), Error::Kind::DuplicateNode);
    EXPECT_EQ(added.error().to_string(), c.text);
    EXPECT_EQ(node_names(inv), (std::vector<std::string>{"web", "db"}));
    // The conditional yields an optional, so a node without a file is expected to have no URI at
    // all, not an empty string. Comparing with first_file proves that the refused node left the
    // kept one untouched.
    EXPECT_EQ(inv.get_node("web")->uri(), c.first_file ? "yaml_fs://" + *c.first_file
                                                        : std::optional<std::string>());
  }
}

TEST(InventoryStore, LookupsAreExact) {
  Inventory inv;
  // The names differ from the failing lookups only in letter case or by a missing last character,
  // so neither case folding nor prefix matching could go unnoticed.
  inv.add_class(named_class("Web", ""));
  ASSERT_TRUE(inv.add_node(named_node("Node1", "")).ok());
  EXPECT_NE(inv.get_class("Web"), nullptr);
  EXPECT_EQ(inv.get_class("web"), nullptr);
  EXPECT_NE(inv.get_node("Node1"), nullptr);
  EXPECT_EQ(inv.get_node("node1"), nullptr);
  EXPECT_EQ(inv.get_node("Node"), nullptr);
}

TEST(AutomaticParameters, NameSplitAtTheFirstDotAndEnvironmentText) {
  struct Case {
    const char* name;
    const char* environment;
    const char* shortname;
  };
  // Only the first dot counts: "web1.example.com" gives the short name "web1". A leading dot
  // leaves nothing before it, so ".hidden" gives an empty short name, and a name without a dot is
  // its own short name. An empty environment is passed on as it is.
  const Case cases[] = {
      {"web1", "base", "web1"}, {"web1.example.com", "prod", "web1"},
      {".hidden", "prod", ""},  {"trailing.", "", "trailing"},
      {"", "base", ""},
  };
  for (const Case& c : cases) {
    value::Map m = create_automatic_parameters(c.name, types::Environment(c.environment));
    // Comparing the debug form of the whole map also pins the nesting, the order of the keys and
    // the absence of further keys, which single lookups would miss.
    EXPECT_EQ(
        value::Value::hash(m).debug(),
        std::string("Hash({String(\"_layrix_\"): Hash({String(\"name\"): Hash({String(\"full\"): "
                    "String(\"") +
            c.name + "\"), String(\"short\"): String(\"" + c.shortname +
            "\")}), String(\"environment\"): String(\"" + c.environment + "\")})})")
        << c.name;
  }
}

TEST(InventoryError, DisplayTexts) {
  struct Case {
    Error error;
    const char* text;
  };
  // to_string() gives the outermost message only: the "boom" of the first case is not in its text.
  // The location of a merge conflict is appended unchanged, so it has to bring its own ", at "; an
  // empty one leaves the sentence ending at the target's kind.
  const Case cases[] = {
      {Error::storage(fsys::Error::io("/inv/nodes/a.yml", "boom"), "/inv"),
       "error loading repository at '/inv'"},
      {Error::class_not_found("web"), "class 'web' not found"},
      {Error::node_not_found("db1"), "node 'db1' not found"},
      {Error::interpolation(interpolation::Error::reference_not_found("a:b")),
       "reference not found: a:b"},
      {Error::merge_conflict(value_merge::MergeConflict{"list", "dictionary", ", at a:b"}),
       "cannot merge list into dictionary, at a:b"},
      {Error::merge_conflict(value_merge::MergeConflict{"scalar", "list", ""}),
       "cannot merge scalar into list"},
      {Error::duplicate_node("n", "u1", "u2"), "node 'n' defined in both 'u1' and 'u2'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// ---- loading a directory tree --------------------------------------------------------------

TEST(LoadDirectoryTree, ClassesThenNodesWithTheirEvents) {
  TempTree tree;
  // The file names cover the naming rules: init.yml takes its directory's name (web), a nested
  // file joins the parts with dots (web.server), and .yaml counts like .yml. An empty file still
  // defines a class.
  tree.write("classes/web/init.yml", "parameters: {port: 80}\n");
  tree.write("classes/web/server.yml", "classes: [web]\n");
  tree.write("classes/base.yaml", "");
  tree.write("nodes/n1.yml", "classes: [web.server]\n");
  // A node is named after its file alone, so this one is "n2", while its path keeps the directory
  // as "site/n2".
  tree.write("nodes/site/n2.yml", "environment: prod\n");
  tree.write("nodes/notes.txt", "");
  LogRecorder log;
  auto inv = load(tree_options(tree));
  ASSERT_TRUE(inv.ok()) << inv.error().describe();
  EXPECT_EQ(sorted(class_names(inv.value())),
            (std::vector<std::string>{"base", "web", "web.server"}));
  EXPECT_EQ(sorted(node_names(inv.value())), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(inv.value().get_node("n2")->environment.str(), "prod");
  EXPECT_EQ(inv.value().get_node("n2")->path, "site/n2");

  const std::string base = tree.root().string();
  const std::string t(kTarget);
  // The full list is compared, so besides the order this also fixes that the load logs nothing
  // more under this target.
  EXPECT_EQ(log.events_of(kTarget), (std::vector<std::string>{
                                        t + "|DEBUG|loading classes|path=" + base + "/classes",
                                        t + "|DEBUG|loading nodes|path=" + base + "/nodes",
                                    }));
  // Every class file is read before "loading nodes", every node file after.
  const std::vector<std::string>& all = log.events();
  // The position of this event splits the log in two. Both sides of the check are iterators into
  // the same vector, so comparing them compares the order in which the events were recorded.
  auto nodes_at =
      std::find(all.begin(), all.end(), t + "|DEBUG|loading nodes|path=" + base + "/nodes");
  // Must stop the test here: with nodes_at at the end, the class checks in the loop would all pass
  // without saying anything.
  ASSERT_NE(nodes_at, all.end());
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->find("|loading class|") != std::string::npos) {
      EXPECT_LT(it, nodes_at) << *it;
    }
    if (it->find("|loading node|") != std::string::npos) {
      EXPECT_GT(it, nodes_at) << *it;
    }
  }
  // The counts give the loop above its weight. If the wording of the events changed, the loop
  // would find nothing to compare and pass; these two lines would fail.
  EXPECT_EQ(loaded_files(log, "loading class").size(), 3u);
  EXPECT_EQ(loaded_files(log, "loading node").size(), 2u);
  EXPECT_EQ(log.events_of("tessellon::storage::file_system::nodes_iterator"),
            (std::vector<std::string>{
                "tessellon::storage::file_system::nodes_iterator|DEBUG|ignoring file " + base +
                "/nodes/notes.txt"}));
}

TEST(LoadDirectoryTree, LongNamesAreSharedAcrossFilesAndAFileAfterTheLastIsStillSeen) {
  TempTree tree;
  // Three files use the same long name in three roles: as a key in two classes, as a key in a
  // node, and inside a reference. The checks below need it spelled alike in all of them.
  tree.write("classes/a.yml", "parameters: {a_parameter_with_a_long_name: 1}\n");
  tree.write("classes/b.yml",
             "parameters:\n  a_parameter_with_a_long_name: ${a_parameter_with_a_long_name}\n");
  tree.write("nodes/n1.yml", "parameters: {a_parameter_with_a_long_name: 2}\n");
  tree.write("nodes/z_notes.txt", "");
  LogRecorder log;
  // Texts are shared among the files read on the loading thread.
  options::Options one_thread = tree_options(tree);
  one_thread.threads = 1;
  auto inv = load(one_thread);
  ASSERT_TRUE(inv.ok()) << inv.error().describe();
  // The key's own text, as each map holds it.
  auto key_text = [](const value::Map& m) -> value::Text {
    // The key is found by equal characters, which says nothing about sharing; that is left to
    // same_as() on the returned Text. The Text is returned by value, so the check also relies on a
    // copy still counting as the same text.
    for (auto entry : m)
      if (entry.key.text() == "a_parameter_with_a_long_name") return entry.key.text();
    return {};
  };
  // These references point into the inventory held by `inv`, which therefore has to stay alive and
  // unchanged for the rest of the test.
  const value::Map& a = inv.value().get_class("a")->parameters;
  const value::Map& b = inv.value().get_class("b")->parameters;
  const value::Map& n1 = inv.value().get_node("n1")->parameters;
  EXPECT_TRUE(key_text(a).same_as(key_text(b)));
  EXPECT_TRUE(key_text(a).same_as(key_text(n1)));
  const value::Value& reference = *b.find("a_parameter_with_a_long_name");
  // Loading leaves the reference unresolved, since nothing is merged here. The assertion also has
  // to come before get<Reference>() on the next line, which assumes that kind.
  ASSERT_TRUE(reference.is<value::Reference>()) << reference.debug();
  EXPECT_TRUE(reference.get<value::Reference>().segments.begin()->text().same_as(key_text(a)));
  // The walk is read to its end: a file after the last node is still logged.
  EXPECT_EQ(log.events_of("tessellon::storage::file_system::nodes_iterator").size(), 1u);
}

TEST(LoadDirectoryTree, EmptyDirectoriesGiveAnEmptyInventory) {
  TempTree tree;
  // Both directories have to exist, even if empty: a missing one makes the load fail, as
  // MissingDirectoriesAndEmptyBase checks.
  tree.mkdir("classes");
  tree.mkdir("nodes");
  auto inv = load(tree_options(tree));
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv.value().classes.size(), 0u);
  EXPECT_EQ(inv.value().nodes.size(), 0u);
}

TEST(LoadDirectoryTree, SubPathsFromTheOptions) {
  TempTree tree;
  tree.write("c/x.yml", "");
  tree.write("elsewhere/n.yml", "");
  options::Options o = tree_options(tree);
  // Both sub-paths are taken relative to the base. The tree has no "classes" or "nodes" directory,
  // so falling back to the defaults would fail the load.
  o.storage.yaml_fs.classes_uri = "c";
  o.storage.yaml_fs.nodes_uri = "elsewhere";
  // Applies to a node whose file names no environment, as the empty n.yml does.
  o.storage.yaml_fs.default_environment = "dev";
  auto inv = load(o);
  ASSERT_TRUE(inv.ok()) << inv.error().describe();
  EXPECT_EQ(class_names(inv.value()), std::vector<std::string>{"x"});
  EXPECT_EQ(inv.value().get_node("n")->environment.str(), "dev");
}

TEST(LoadDirectoryTree, TwoClassFilesOfOneNameKeepTheOneReadLast) {
  TempTree tree;
  // Two ways to reach one name: a dot in the file name is kept and a directory separator becomes a
  // dot, so both files define "a.b".
  tree.write("classes/a.b.yml", "parameters: {from: dotted}\n");
  tree.write("classes/a/b.yml", "parameters: {from: nested}\n");
  tree.write("classes/c.yml", "");
  tree.mkdir("nodes");
  LogRecorder log;
  auto inv = load(tree_options(tree));
  ASSERT_TRUE(inv.ok());
  // Which of the two is read last depends on the directory walk, so the expected winner is taken
  // from the log of this very load instead of being fixed in the test.
  std::vector<std::string> read = loaded_files(log, "loading class");
  std::vector<std::string> read_ab;
  // Leaves out c.yml, so that read_ab holds just the competing pair in reading order and
  // read_ab[1] is the one that has to win.
  for (const std::string& f : read)
    if (f.find("/c.yml") == std::string::npos) read_ab.push_back(f);
  ASSERT_EQ(read_ab.size(), 2u);
  EXPECT_EQ(inv.value().classes.size(), 2u);
  EXPECT_EQ(inv.value().get_class("a.b")->uri(), "yaml_fs://" + read_ab[1]);
  // The replacing class sits where it was added, after whatever came before it.
  std::vector<std::string> order = class_names(inv.value());
  // Reading a.b, c, a.b ends as c, a.b, because the second a.b moves behind c. The other order
  // comes about only when c is read after both, so looking at the last file read is enough to
  // choose.
  bool c_read_last = read.back().find("/c.yml") != std::string::npos;
  EXPECT_EQ(order, c_read_last ? (std::vector<std::string>{"a.b", "c"})
                               : (std::vector<std::string>{"c", "a.b"}));
}

TEST(LoadDirectoryTree, TwoNodeFilesOfOneNameFailWithBothUris) {
  TempTree tree;
  tree.mkdir("classes");
  // By default the directory plays no part in a node's name, so both files define "y" and the load
  // fails, unlike with two classes of one name.
  tree.write("nodes/x/y.yml", "");
  tree.write("nodes/_old/y.yml", "");
  LogRecorder log;
  auto inv = load(tree_options(tree));
  ASSERT_FALSE(inv.ok());
  std::vector<std::string> read = loaded_files(log, "loading node");
  ASSERT_EQ(read.size(), 2u);
  // The node read first is the one already in the store and is named first. The reading order is
  // again taken from the log, as the walk does not promise one.
  EXPECT_EQ(inv.error().to_string(),
            "node 'y' defined in both 'yaml_fs://" + read[0] + "' and 'yaml_fs://" + read[1] + "'");

  // With composed names the two are different nodes.
  options::Options o = tree_options(tree);
  // Composed names take in the directories, giving "x.y" for x/y.yml. The directory "_old" with
  // its leading underscore is left out, so the other file stays plain "y".
  o.storage.yaml_fs.compose_node_name = true;
  auto composed = load(o);
  ASSERT_TRUE(composed.ok());
  EXPECT_EQ(sorted(node_names(composed.value())), (std::vector<std::string>{"x.y", "y"}));
}

TEST(LoadDirectoryTree, AFailingClassStopsTheLoadBeforeAnyNode) {
  TempTree tree;
  // A single text where a list of classes is required, so the file is valid YAML but not a valid
  // class.
  tree.write("classes/bad.yml", "classes: web\n");
  tree.write("nodes/n1.yml", "");
  LogRecorder log;
  auto inv = load(tree_options(tree));
  ASSERT_FALSE(inv.ok());
  EXPECT_EQ(inv.error().kind(), Error::Kind::Storage);
  EXPECT_EQ(inv.error().to_string(), "error loading repository at '" + tree.root().string() + "'");
  // Two separate checks: no node file was read, and the step itself was never announced. The one
  // event left under the target is "loading classes".
  EXPECT_TRUE(loaded_files(log, "loading node").empty());
  EXPECT_EQ(log.events_of(kTarget).size(), 1u) << "no \"loading nodes\" event";
}

TEST(LoadDirectoryTree, MissingDirectoriesAndEmptyBase) {
  TempTree tree;
  auto inv = load(tree_options(tree));  // no classes directory
  ASSERT_FALSE(inv.ok());
  // get_if returns null for another kind of error, so the assertion on the next line has to come
  // before `s` is used.
  const auto* s = inv.error().get_if<Error::Storage>();
  ASSERT_NE(s, nullptr);
  // The two paths differ on purpose: the outer one is the base of the inventory, the cause's path
  // is the directory that could not be read.
  EXPECT_EQ(s->path, tree.root().string());
  EXPECT_EQ(s->cause.kind(), fsys::Error::Kind::Io);
  EXPECT_EQ(s->cause.path, (tree / "classes").string());

  // With this directory in place the load gets past the classes, so the next failure has to come
  // from the nodes.
  tree.mkdir("classes");
  inv = load(tree_options(tree));  // no nodes directory
  ASSERT_FALSE(inv.ok());
  EXPECT_EQ(inv.error().get_if<Error::Storage>()->cause.path, (tree / "nodes").string());

  options::Options o;
  // An empty base is reported like an unreadable one, with an Io cause, and leaves the quotes in
  // the message empty.
  o.storage.yaml_fs.inventory_base_uri = "";
  inv = load(o);
  ASSERT_FALSE(inv.ok());
  EXPECT_EQ(inv.error().to_string(), "error loading repository at ''");
  EXPECT_EQ(inv.error().get_if<Error::Storage>()->cause.kind(), fsys::Error::Kind::Io);
}

// ---- the cause chain ------------------------------------------------------------------------

TEST(LoadErrorChain, SyntaxErrorNamesTheFileAndLine) {
  TempTree tree;
  // The fault is on the seventh line of the text, "    bad: x: y". Counting from 1, its second
  // colon is at column 11, which is the position expected below. Changing the text above or before
  // it means changing both numbers.
  const fs::path file = tree.write("classes/web/init.yml",
                                   "parameters:\n"
                                   "  web:\n"
                                   "    port: 80\n"
                                   "    hosts:\n"
                                   "      - a\n"
                                   "      - b\n"
                                   "    bad: x: y\n"
                                   "    next: x\n");
  tree.mkdir("nodes");
  auto inv = load(tree_options(tree));
  ASSERT_FALSE(inv.ok());
  const Error& e = inv.error();
  EXPECT_EQ(e.to_string(), "error loading repository at '" + tree.root().string() + "'");
  // The storage cause carries its detail in a variant; std::get throws if it holds something other
  // than a YAML error, which fails the test.
  const auto& yaml = std::get<parser::yaml::Error>(e.get_if<Error::Storage>()->cause.payload);
  EXPECT_EQ(yaml.kind, parser::yaml::Error::Kind::Syntax);
  EXPECT_EQ(yaml.position.line, 7u) << yaml.describe();
  const std::string chain = e.describe();
  // The chain has to begin with the same text as to_string(), followed by the separator. The last
  // check of this test cuts that much off and expects cause_text() to be exactly the rest.
  EXPECT_EQ(chain.rfind(e.to_string() + "\ncaused by: ", 0), 0u) << chain;
  EXPECT_NE(chain.find(file.string()), std::string::npos) << chain;
  EXPECT_NE(chain.find("mapping values are not allowed in this context at line 7, column 11"),
            std::string::npos)
      << chain;
  EXPECT_EQ(e.cause_text(),
            chain.substr(e.to_string().size() + std::string("\ncaused by: ").size()));
}

TEST(LoadErrorChain, DefinitionAndReaderFailuresNameTheFileAndTheCause) {
  struct Case {
    const char* what;
    const char* rel;
    const char* text;
    const char* cause;  // the end of the chain, after "file '<path>': "
  };
  // The directory in `rel` decides between a class and a node, and the name in the message comes
  // from the path, so classes/web/init.yml is class 'web'. Unknown keys are shown in normalised
  // form: True as 'true', Parameter as 'parameter'. Positions count from 1 and point at the
  // offending item: in "  ? [a]" the list starts at column 5, and "!!bool" at column 17 of its
  // line.
  const Case cases[] = {
      {"integer top-level key", "nodes/n1.yml", "5: x\n", "invalid node 'n1': unknown key '5'"},
      {"boolean top-level key", "classes/c.yml", "True: x\n",
       "invalid class 'c': unknown key 'true'"},
      {"null top-level key", "nodes/n1.yml", "null: x\n", "invalid node 'n1': unknown key 'null'"},
      {"unknown key", "classes/web/init.yml", "Parameter: {}\n",
       "invalid class 'web': unknown key 'parameter'"},
      {"float hash key", "classes/c.yml", "parameters:\n  1.5: x\n",
       "YAML error: cannot use Real(\"1.5\") as hash key at line 2, column 3"},
      {"sequence hash key", "nodes/n1.yml", "parameters:\n  ? [a]\n  : x\n",
       "YAML error: cannot use Array([String(\"a\")]) as hash key at line 2, column 5"},
      {"bad tagged value", "classes/c.yml", "parameters: {a: !!bool maybe}\n",
       "YAML error: cannot convert bad value to value at line 1, column 17"},
      {"two documents", "nodes/n1.yml", "a: 1\n---\nb: 2\n",
       "YAML error: more than one YAML document (the second starts at line 2, column 1)"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    // Both directories are created for every case, so that the written file is the only thing that
    // can make the load fail.
    tree.mkdir("classes");
    tree.mkdir("nodes");
    const fs::path file = tree.write(c.rel, c.text);
    auto inv = load(tree_options(tree));
    ASSERT_FALSE(inv.ok()) << c.what;
    EXPECT_EQ(inv.error().kind(), Error::Kind::Storage) << c.what;
    // The whole text is compared, so the chain has exactly these two levels and ends with the
    // cause.
    EXPECT_EQ(inv.error().describe(), "error loading repository at '" + tree.root().string() +
                                          "'\ncaused by: file '" + file.string() + "': " + c.cause)
        << c.what;
  }
}

// ---- loading a single file -----------------------------------------------------------------

TEST(LoadSingleFile, ClassesThenNodesWithTheEvent) {
  TempTree tree;
  // "type: node" makes n1 a node; the documents without a type become classes. The node comes
  // first in the file and names a class defined only later, which loading accepts. "base" appears
  // twice: the later one replaces the first and moves behind "other", leaving a = 2.
  const fs::path file = tree.write("inventory.yml",
                                   "# header\n"
                                   "---\n"
                                   "name: n1\n"
                                   "type: node\n"
                                   "classes: [base]\n"
                                   "---\n"
                                   "name: base\n"
                                   "parameters: {a: 1}\n"
                                   "---\n"
                                   "name: other\n"
                                   "---\n"
                                   "name: base\n"
                                   "parameters: {a: 2}\n");
  LogRecorder log;
  auto inv = load(file_options(file));
  ASSERT_TRUE(inv.ok()) << inv.error().describe();
  EXPECT_EQ(class_names(inv.value()), (std::vector<std::string>{"other", "base"}));
  EXPECT_EQ(value::Value::hash(inv.value().get_class("base")->parameters).debug(),
            "Hash({String(\"a\"): Integer(2)})");
  EXPECT_EQ(node_names(inv.value()), std::vector<std::string>{"n1"});
  // A single file is announced by one event, without the separate steps for classes and nodes that
  // a directory tree logs.
  EXPECT_EQ(log.events_of(kTarget),
            std::vector<std::string>{std::string(kTarget) +
                                     "|DEBUG|loading from YAML file|path=" + file.string()});
}

TEST(LoadSingleFile, DuplicateNodesAndErrors) {
  TempTree tree;
  const fs::path dup =
      tree.write("dup.yml", "h: 1\n---\nname: web\ntype: node\n---\nname: web\ntype: node\n");
  auto inv = load(file_options(dup));
  ASSERT_FALSE(inv.ok());
  // The URI is made of the file, the kind and the name, so two nodes of one name in one file have
  // the same URI and the message shows it twice.
  const std::string uri = "yaml_file://" + dup.string() + "#node:web";
  EXPECT_EQ(inv.error().to_string(), "node 'web' defined in both '" + uri + "' and '" + uri + "'");

  const fs::path bad = tree.write("bad.yml", "h: 1\n---\nname: web\n---\nname: [x\n");
  inv = load(file_options(bad));
  ASSERT_FALSE(inv.ok());
  EXPECT_EQ(inv.error().to_string(), "error loading repository at '" + bad.string() + "'");
  // The text is parsed from memory, so the cause does not know its file; the file is named by the
  // outer message alone.
  EXPECT_EQ(inv.error().get_if<Error::Storage>()->cause.path, "<memory>");
  EXPECT_NE(inv.error().describe().find("at line 6, column 1"), std::string::npos)
      << inv.error().describe();

  options::Options o = file_options(tree / "missing.yml");
  inv = load(o);
  ASSERT_FALSE(inv.ok());
  EXPECT_EQ(inv.error().to_string(),
            "error loading repository at '" + (tree / "missing.yml").string() + "'");
  EXPECT_EQ(inv.error().get_if<Error::Storage>()->cause.kind(), fsys::Error::Kind::Io);

  // A file of blank lines holds no definitions and loads as an empty inventory; it is not an
  // error, unlike the missing file above.
  const fs::path empty = tree.write("empty.yml", "\n\n");
  inv = load(file_options(empty));
  ASSERT_TRUE(inv.ok());
  EXPECT_EQ(inv.value().classes.size() + inv.value().nodes.size(), 0u);
}

}  // namespace
}  // namespace tessellon::inventory
