// The two repositories: naming rules of the directory tree (class names from
// paths with the init rule, node names with and without composition), which
// files the walk takes, skips or logs, what each error case carries, and the
// single-file format (the textual cut, header, name/type rules, uri forms).
// Every test works in a directory of its own that it removes afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "log_recorder.h"
#include "storage/file_system/classes_iterator.h"
#include "storage/file_system/definition_memo.h"
#include "storage/file_system/iterator.h"
#include "storage/file_system/nodes_iterator.h"
#include "storage/file_system/repository.h"
#include "storage/file_system/text_file.h"
#include "storage/file_system/yaml_file_repository.h"
#include "temp_tree.h"

namespace tessellon::storage::file_system {
namespace {

namespace fs = std::filesystem;
namespace opt = inventory::options;
using inventory::elements::Class;
using inventory::elements::Node;
using testing::LogRecorder;
using testing::TempTree;
using Kind = Error::Kind;

// Each expected log line starts with its target, so an event logged under a different one would
// not match. The walks over nodes and classes have a target each, and the loading events have a
// third.
constexpr std::string_view kNodesTarget = "tessellon::storage::file_system::nodes_iterator";
constexpr std::string_view kClassesTarget = "tessellon::storage::file_system::classes_iterator";
constexpr std::string_view kRepositoryTarget = "tessellon::storage::file_system::repository";

// Sets the base alone. The names of the nodes and classes directories stay at their defaults, and
// the tests rely on those by writing below "nodes/" and "classes/".
opt::YamlFsStorageOptions tree_options(const TempTree& tree) {
  opt::YamlFsStorageOptions o;
  o.inventory_base_uri = tree.root().string();
  return o;
}

// For options that create() accepts. EXPECT_TRUE records a failure but does not return, and the
// value is taken right after it, so the test of a refused base calls create() itself.
YamlFsRepository open(const opt::YamlFsStorageOptions& o) {
  auto repo = YamlFsRepository::create(o);
  EXPECT_TRUE(repo.ok());
  return std::move(repo).value();
}

// Drains a sequence: the names of its definitions, or after the first error
// item that error's description alone.
template <class Sequence>
std::vector<std::string> drain(Sequence sequence, std::vector<Error>* errors = nullptr) {
  std::vector<std::string> names;
  // An item is a Result inside an optional: an empty optional ends the sequence, while a failed
  // definition is still an item.
  while (auto item = sequence.next()) {
    if (!item->ok()) {
      // The function returns at the first error item, so one call adds at most one error here, and
      // the items after it are not visited.
      if (errors) errors->push_back(item->error());
      // The names gathered so far are dropped, so a walk that fails halfway cannot be mistaken for
      // one that listed the expected files.
      return {"error: " + item->error().describe()};
    }
    names.push_back(item->value().name);
  }
  return names;
}

// The order in which a file system lists a directory is not fixed, so lists of names and log
// events are compared sorted. The argument is a copy, and the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The only item of a sequence over a tree holding one definition file.
template <class T, class Sequence>
Result<T, Error> only_item(Sequence sequence) {
  auto item = sequence.next();
  EXPECT_TRUE(item.has_value());
  // The EXPECT above does not return, so an empty sequence is turned into an error of its own. The
  // caller's check of ok() then fails, and the empty optional is not dereferenced below.
  if (!item) return err(Error::io("", "no item"));
  // Asking again also shows that the sequence ends after its item, whether that item was a
  // definition or an error.
  EXPECT_FALSE(sequence.next().has_value()) << "more than one item";
  return std::move(*item);
}

// ---- directory tree: names --------------------------------------------------

TEST(DirectoryTreeNames, ClassNameComesFromThePathWithTheInitRule) {
  TempTree tree;
  // No file is written in this test: the names come from the path alone, whether or not anything
  // exists there.
  YamlFsRepository repo = open(tree_options(tree));
  struct Case {
    const char* rel;  // below the classes directory
    const char* name;
  };
  // Separators become dots, and a final "init" gives way to its directory: "a/b/init.yaml" loses
  // its extension, then "init", and leaves "a.b". At the top there is no directory to take the
  // name from, so "init.yml" stays "init". Dots in file names are not escaped, so "a.b.yml" gives
  // the name "a.b" as well.
  const Case cases[] = {
      {"web/server.yml", "web.server"},
      {"web/init.yml", "web"},
      {"base.yaml", "base"},
      {"init.yml", "init"},
      {"a/b/c.yaml", "a.b.c"},
      {"a/b/init.yaml", "a.b"},
      {"a.b.yml", "a.b"},
      {"init/init.yml", "init"},
      {"a/init/x.yml", "a.init.x"},
      {"a/init.d.yml", "a.init.d"},  // only the last extension goes: the stem is "init.d"
      {"a/initial.yml", "a.initial"},
      {"a/Init.yml", "a.Init"},  // the init rule is case-sensitive
      {".web.yml", ".web"},
      {"x/.hidden/y.yml", "x..hidden.y"},
  };
  for (const Case& c : cases) {
    auto name = repo.class_name(repo.classes_path() / c.rel);
    // gtest evaluates the streamed text only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(name.ok()) << c.rel << ": " << name.error().describe();
    EXPECT_EQ(name.value(), c.name) << c.rel;
  }
}

// Checks that a class name does not depend on how the base, the classes directory or the file is
// spelled, as long as the named components are the same.
TEST(DirectoryTreeNames, PathsCompareByNamedComponents) {
  TempTree tree;
  // Repeated and trailing separators and "." components inside a path do not
  // change which directory a file lies below.
  struct Case {
    std::string base, classes_uri;
    fs::path file;
    const char* name;
  };
  // The first two rows and the last vary the configured directories, the third varies the file. In
  // the third, "classes//a/./b.yml" has the named components classes, a and b.yml, so the part
  // below the directory is "a/b.yml" and the name is "a.b".
  const Case cases[] = {
      {tree.root().string() + "/", "classes/", tree / "classes/a/b.yml", "a.b"},
      {tree.root().string() + "/./", "./classes", tree / "classes/a.yml", "a"},
      {tree.root().string(), "classes", tree.root() / "classes//a/./b.yml", "a.b"},
      {tree.root().string() + "//", "classes", tree / "classes/init.yml", "init"},
  };
  for (const Case& c : cases) {
    opt::YamlFsStorageOptions o;
    o.inventory_base_uri = c.base;
    o.classes_uri = c.classes_uri;
    auto name = open(o).class_name(c.file);
    ASSERT_TRUE(name.ok()) << c.base << " " << c.file;
    EXPECT_EQ(name.value(), c.name) << c.base << " " << c.file;
  }
}

TEST(DirectoryTreeNames, ClassNameFailsOutsideTheClassesDirectoryOrWithoutAFileName) {
  TempTree tree;
  YamlFsRepository repo = open(tree_options(tree));
  struct Case {
    fs::path file;
    const char* message;
  };
  // The first three rows lie outside the classes directory. The last two do not, but they end in
  // nothing that can name a file: one is the directory itself, the other ends in "..".
  const Case cases[] = {
      {tree / "nodes/web.yml", "Path must be inside root"},
      {tree / "classesx/web.yml", "Path must be inside root"},  // a prefix of the text only
      {"/elsewhere/web.yml", "Path must be inside root"},
      {repo.classes_path(), "invalid path encountered looking for a file name"},
      {repo.classes_path() / "a/..", "invalid path encountered looking for a file name"},
  };
  for (const Case& c : cases) {
    auto name = repo.class_name(c.file);
    ASSERT_FALSE(name.ok()) << c.file;
    const Error& e = name.error();
    EXPECT_EQ(e.kind(), Kind::InvalidPath) << c.file;
    EXPECT_EQ(std::get<Error::InvalidPath>(e.payload).message, c.message) << c.file;
    // The error keeps the path as it was passed in, so "a/.." is reported with its ".." and the
    // caller can recognise its own argument.
    EXPECT_EQ(e.path, c.file.string());
  }
}

TEST(DirectoryTreeNames, NodeNameWithAndWithoutComposition) {
  TempTree tree;
  struct Case {
    const char* rel;  // below the nodes directory
    const char* plain;
    const char* composed;
  };
  // With composition the directories below the nodes directory join the name, so "a/b/c.d.yml"
  // gives "a.b.c.d", while the plain name is the file name without its last extension, "c.d". A
  // first component that starts with an underscore leaves the plain name in both modes.
  const Case cases[] = {
      {"web/www1.yml", "www1", "web.www1"},
      {"_archive/www2.yml", "www2", "www2"},
      {"db.yml", "db", "db"},
      {"x/y.yaml", "y", "x.y"},
      {"a/_b/c.yml", "c", "a._b.c"},  // only the first component hides the path
      {"_/c.yml", "c", "c"},
      {"a/b/c.d.yml", "c.d", "a.b.c.d"},
      {"init.yml", "init", "init"},  // no init rule for nodes
      {".web.yml", ".web", ".web"},
  };
  opt::YamlFsStorageOptions o = tree_options(tree);
  YamlFsRepository plain = open(o);
  // The options are changed after the first repository was opened from them. The expectations hold
  // only because a repository does not follow later changes to the options it was created from.
  o.compose_node_name = true;
  YamlFsRepository composed = open(o);
  for (const Case& c : cases) {
    auto p = plain.node_name(plain.nodes_path() / c.rel);
    auto q = composed.node_name(composed.nodes_path() / c.rel);
    ASSERT_TRUE(p.ok() && q.ok()) << c.rel;
    EXPECT_EQ(p.value(), c.plain) << c.rel;
    EXPECT_EQ(q.value(), c.composed) << c.rel;
    // The short name does not depend on the setting: a composing repository still gives the plain
    // form, so "web/www1.yml" is "web.www1" by name and "www1" for short.
    auto short_name = composed.short_node_name(composed.nodes_path() / c.rel);
    ASSERT_TRUE(short_name.ok());
    EXPECT_EQ(short_name.value(), c.plain) << c.rel;
  }
}

TEST(DirectoryTreeNames, NamesAgreeWhetherTheBaseIsPlainOrNot) {
  // A file the walk would list below a plain base is named from its text; a
  // base with a "." component or a trailing separator sends the same files
  // the component-wise way. Both must give every name alike.
  TempTree tree;
  // The list mixes init files, dots in directory and file names, hidden and underscore
  // directories, a directory name that is not valid UTF-8 and one that is valid but not ASCII. The
  // two ways of naming could differ on any of these.
  const char* const rels[] = {
      "web/server.yml", "init.yml",     "a/b/init.yaml",           "a.b/c.yml",
      "a/init.d.yml",   ".web.yml",     "x/.hidden/y.yml",         "_archive/w.yml",
      "a/_b/c.d.yml",   "x\xffy/z.yml", "\xc3\xa9t\xc3\xa9/n.yml",
  };
  // Takes the base as text, since its exact spelling is what the test varies; a path object might
  // be printed differently.
  auto repo_at = [&](std::string base, bool compose) {
    opt::YamlFsStorageOptions o;
    o.inventory_base_uri = std::move(base);
    o.compose_node_name = compose;
    return open(o);
  };
  for (bool compose : {false, true}) {
    YamlFsRepository plain = repo_at(tree.root().string(), compose);
    YamlFsRepository dotted = repo_at(tree.root().string() + "/.", compose);
    YamlFsRepository slashed = repo_at(tree.root().string() + "/", compose);
    for (const char* rel : rels) {
      // Every file is tried below both directories and asked for both kinds of name. Class names
      // below "nodes" have to fail, so the repositories are also compared on where they refuse a
      // name.
      for (const char* dir : {"classes", "nodes"}) {
        const fs::path file = tree.root() / dir / rel;
        // Carries the same "." component as the base of the dotted repository, the form a path has
        // when it is built by appending to that base.
        const fs::path dotted_file = tree.root() / "." / dir / rel;
        auto a = plain.class_name(file);
        auto b = dotted.class_name(dotted_file);
        auto c = slashed.class_name(file);
        // Success is compared before any value is read. Where all of them fail, agreeing on the
        // failure is enough and the errors are not compared.
        ASSERT_EQ(a.ok(), b.ok()) << rel;
        ASSERT_EQ(a.ok(), c.ok()) << rel;
        if (a.ok()) {
          EXPECT_EQ(a.value(), b.value()) << rel;
          EXPECT_EQ(a.value(), c.value()) << rel;
        }
        // For a file below "classes" the outcome depends on the mode: without composition it has a
        // node name, as it lies below the base, and with composition it has none. Both spellings
        // have to agree either way.
        auto n = plain.node_name(file);
        auto m = dotted.node_name(dotted_file);
        ASSERT_EQ(n.ok(), m.ok()) << rel;
        if (n.ok()) {
          EXPECT_EQ(n.value(), m.value()) << rel;
        }
        // Short names are required to succeed in both modes and below both directories, because
        // they need no part of the path relative to the nodes directory.
        auto s = plain.short_node_name(file);
        auto t = dotted.short_node_name(dotted_file);
        ASSERT_TRUE(s.ok() && t.ok()) << rel;
        EXPECT_EQ(s.value(), t.value()) << rel;
      }
    }
  }
}

TEST(DirectoryTreeNames, NodeNameErrorsNameTheFile) {
  TempTree tree;
  opt::YamlFsStorageOptions o = tree_options(tree);
  YamlFsRepository plain = open(o);
  o.compose_node_name = true;
  YamlFsRepository composed = open(o);

  struct Case {
    const YamlFsRepository* repo;
    fs::path file;
    const char* message;  // nullptr: the name is found
  };
  const fs::path inside_root = tree / "other/n.yml";  // below the base, not below nodes
  // Without composition a file only has to lie below the base. Composing needs the part below the
  // nodes directory, so the same "other/n.yml" is named "n" by one repository and refused by the
  // other, with a message of its own. The last two rows have no usable file name: one ends in a
  // separator, the other in "..".
  const Case cases[] = {
      {&plain, "/elsewhere/nodes/n.yml", "Path must be inside root"},
      {&composed, "/elsewhere/nodes/n.yml", "Path must be inside root"},
      {&plain, inside_root, nullptr},
      {&composed, inside_root, "Path must be inside nodes directory"},
      {&plain, tree.root() / "", "invalid path encountered looking for a file name"},
      {&plain, tree / "nodes/..", "invalid path encountered looking for a file name"},
  };
  for (const Case& c : cases) {
    auto name = c.repo->node_name(c.file);
    // A row without a message expects success, and the name is "n" in the one row of that sort.
    if (!c.message) {
      ASSERT_TRUE(name.ok()) << c.file;
      EXPECT_EQ(name.value(), "n");
      continue;
    }
    ASSERT_FALSE(name.ok()) << c.file;
    EXPECT_EQ(name.error().kind(), Kind::InvalidPath);
    EXPECT_EQ(std::get<Error::InvalidPath>(name.error().payload).message, c.message) << c.file;
    EXPECT_EQ(name.error().path, c.file.string());
  }
}

TEST(DirectoryTreeNames, AbsoluteNodesDirectoryOutsideTheBaseFailsEveryNode) {
  TempTree tree;
  tree.write("elsewhere/n.yml", "");
  opt::YamlFsStorageOptions o = tree_options(tree);
  // The base is a directory that is never created, a sibling of the one holding the node. The walk
  // finds the file through the absolute nodes directory, and naming it then fails against the
  // base.
  o.inventory_base_uri = (tree / "base").string();
  o.nodes_uri = (tree / "elsewhere").string();
  YamlFsRepository repo = open(o);
  // Appending an absolute path to the base replaces the base, which is how the nodes directory can
  // end up outside it.
  EXPECT_EQ(repo.nodes_path(), tree / "elsewhere");
  auto item = only_item<Node>(NodesIterator(repo));
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().kind(), Kind::InvalidPath);
  EXPECT_EQ(std::get<Error::InvalidPath>(item.error().payload).message, "Path must be inside root");
  EXPECT_EQ(item.error().path, (tree / "elsewhere/n.yml").string());
}

TEST(DirectoryTreeRepository, BaseIsMadeAbsoluteLexicallyAndSubPathsJoined) {
  // Relative bases are expected below the working directory, so it is read here rather than
  // written into the table.
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* base;
    const char* nodes;
    const char* classes;
    fs::path root, nodes_path, classes_path;
  };
  // The ".." in "/srv/../inv" has to survive: if "/srv" were a symbolic link, removing it from the
  // text would lead to a different directory. Creating a repository does not require its base to
  // exist, and an absolute nodes or classes directory stands as it is, whatever the base.
  const Case cases[] = {
      {"/srv/inv", "nodes", "classes", "/srv/inv", "/srv/inv/nodes", "/srv/inv/classes"},
      {"inv", "n", "c/d", cwd / "inv", cwd / "inv/n", cwd / "inv/c/d"},
      {"/srv/../inv", "nodes", "/abs/classes", "/srv/../inv", "/srv/../inv/nodes", "/abs/classes"},
      {"/missing/dir", "/abs/nodes", "classes", "/missing/dir", "/abs/nodes",
       "/missing/dir/classes"},
  };
  for (const Case& c : cases) {
    opt::YamlFsStorageOptions o;
    o.inventory_base_uri = c.base;
    o.nodes_uri = c.nodes;
    o.classes_uri = c.classes;
    YamlFsRepository repo = open(o);
    EXPECT_EQ(repo.root(), c.root) << c.base;
    EXPECT_EQ(repo.nodes_path(), c.nodes_path) << c.base;
    EXPECT_EQ(repo.classes_path(), c.classes_path) << c.base;
  }
}

TEST(DirectoryTreeRepository, EmptyBaseFailsWithIo) {
  opt::YamlFsStorageOptions o;
  o.inventory_base_uri = "";
  // Goes past open(), which expects success. With an empty base there is no path to report either,
  // so the error's path is empty too.
  auto repo = YamlFsRepository::create(o);
  ASSERT_FALSE(repo.ok());
  EXPECT_EQ(repo.error().kind(), Kind::Io);
  EXPECT_EQ(std::get<Error::Io>(repo.error().payload).message,
            "cannot make an empty path absolute");
  EXPECT_EQ(repo.error().path, "");
}

// ---- directory tree: the walk ---------------------------------------------------

// One tree with every kind of file the walk meets; the expectations differ
// only where nodes and classes differ (an undecodable extension).
void write_mixed_tree(const TempTree& tree, const char* dir) {
  // Of the eleven files five are definitions: a, b, c, d and ".web". Three are logged for both
  // kinds, ".yml" and "Makefile" are passed over in silence, and "bad.\xff" is logged for classes
  // only. The last one needs a file system that takes arbitrary bytes in names.
  std::string d = std::string(dir) + "/";
  tree.write(d + "a.yml", "");
  tree.write(d + "b.yaml", "");
  tree.write(d + "sub/deeper/c.yml", "");
  tree.write(d + ".hidden/d.yml", "");
  tree.write(d + ".web.yml", "");
  tree.write(d + ".yml", "");           // no extension: a dot file
  tree.write(d + "Makefile", "");       // no extension
  tree.write(d + "readme.txt", "");     // other extension: logged
  tree.write(d + "web.YML", "");        // case-sensitive: logged
  tree.write(d + "sub/e.yml.bak", "");  // the last extension counts
  tree.write(d + "bad.\xff", "");       // undecodable extension
}

TEST(DirectoryTreeWalk, NodesTakeYmlAndYamlAtAnyDepthAndLogOtherExtensions) {
  TempTree tree;
  write_mixed_tree(tree, "nodes");
  YamlFsRepository repo = open(tree_options(tree));
  // The recorder has to exist before the walk starts, as the events are emitted while the sequence
  // is drained.
  LogRecorder log;
  // Composition is off, so the files in "sub/deeper" and ".hidden" show up as plain "c" and "d".
  EXPECT_EQ(sorted(drain(NodesIterator(repo))),
            (std::vector<std::string>{".web", "a", "b", "c", "d"}));
  const std::string nodes = repo.nodes_path().string();
  std::vector<std::string> ignored = log.events_of(kNodesTarget);
  // The whole list is compared, so an event for "Makefile", ".yml" or the undecodable extension
  // would fail the test just as a missing one would.
  EXPECT_EQ(sorted(ignored),
            sorted({
                std::string(kNodesTarget) + "|DEBUG|ignoring file " + nodes + "/readme.txt",
                std::string(kNodesTarget) + "|DEBUG|ignoring file " + nodes + "/web.YML",
                std::string(kNodesTarget) + "|DEBUG|ignoring file " + nodes + "/sub/e.yml.bak",
            }));
}

TEST(DirectoryTreeWalk, ClassesAlsoLogAnUndecodableExtension) {
  TempTree tree;
  write_mixed_tree(tree, "classes");
  YamlFsRepository repo = open(tree_options(tree));
  LogRecorder log;
  // Unlike plain node names, class names keep their directories: the same two files are
  // "sub.deeper.c" and ".hidden.d" here.
  EXPECT_EQ(sorted(drain(ClassesIterator(repo))),
            (std::vector<std::string>{".hidden.d", ".web", "a", "b", "sub.deeper.c"}));
  const std::string classes = repo.classes_path().string();
  EXPECT_EQ(
      sorted(log.events_of(kClassesTarget)),
      sorted({
          std::string(kClassesTarget) + "|DEBUG|ignoring file " + classes + "/readme.txt",
          std::string(kClassesTarget) + "|DEBUG|ignoring file " + classes + "/web.YML",
          std::string(kClassesTarget) + "|DEBUG|ignoring file " + classes + "/sub/e.yml.bak",
          std::string(kClassesTarget) + "|DEBUG|ignoring file " + classes + "/bad.\xEF\xBF\xBD",
      }));
}

TEST(DirectoryTreeWalk, DescendsIntoASubdirectoryBeforeTheRestOfItsParent) {
  TempTree tree;
  for (const char* rel : {"x1.yml", "x2.yml", "x3.yml", "d/y1.yml", "d/y2.yml", "d/e/z1.yml"})
    tree.write(std::string("nodes/") + rel, "");
  YamlFsRepository repo = open(tree_options(tree));
  std::vector<std::string> names = drain(NodesIterator(repo));
  ASSERT_EQ(names.size(), 6u);
  // The files of d (and of d/e) form one unbroken run.
  auto first =
      std::find_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != 'x'; });
  // If the directory is listed last, no x follows and this is the end of the list, so the run
  // still counts 3. A walk that put off "d/e" until after one of the x files would break the run,
  // for example y1, y2, x1, z1, which counts 2.
  auto last = std::find_if(first, names.end(), [](const std::string& n) { return n[0] == 'x'; });
  EXPECT_EQ(last - first, 3) << ::testing::PrintToString(names);
}

TEST(DirectoryTreeWalk, ExtensionsAreTakenAsPathObjectsTakeThem) {
  // The walk classifies files by their path text; the answer is the one a
  // path object's extension() gives, which the walk once used.
  for (const char* text :
       {"a.yml", "dir/a.yaml", "dir.d/a", "dir/.yml", "dir/..yml", "dir/a.", "dir/a.b.yml",
        "/srv/inv/nodes/n.YML", ".", "..", "dir/.", "dir/..", "", "a", "/", "dir/a.tar.gz",
        "dir/\xff.y\xffml", "x/.hidden.yml"}) {
    // Adds the text to each failure message, as the checks below would not show which entry they
    // were on.
    SCOPED_TRACE(text);
    // The dot has to be in the last component and must not be its first character: "dir.d/a" and
    // "dir/.yml" have no extension, while "dir/..yml" has ".yml" and "dir/a." has just ".".
    // Comparing native() compares raw bytes, so invalid UTF-8 has to come through unchanged.
    EXPECT_EQ(extension_of(text), fs::path(text).extension().native());
    EXPECT_EQ(has_definition_extension(text), fs::path(text).extension() == ".yml" ||
                                                  fs::path(text).extension() == ".yaml");
  }
}

TEST(DirectoryTreeWalk, SymbolicLinksAreNotFollowed) {
  TempTree tree;
  // Would show up as an additional class if the walk entered the directory link made below.
  tree.write("elsewhere/inner.yml", "");
  tree.write("elsewhere/target.yml", "parameters: {from: target}\n");
  tree.mkdir("classes");
  tree.symlink(tree / "elsewhere", "classes/linkdir");  // a directory link: not entered
  // The name comes from the link and not from what it points to, so the class is "file" and not
  // "target".
  tree.symlink(tree / "elsewhere/target.yml", "classes/file.yml");
  YamlFsRepository repo = open(tree_options(tree));
  // A link to a file is reported as itself and read through.
  EXPECT_EQ(drain(ClassesIterator(repo)), (std::vector<std::string>{"file"}));

  // A directory link that carries a definition's extension is read as a
  // file, which fails.
  tree.symlink(tree / "elsewhere", "classes/dir.yml");
  // The walk may meet "file.yml" before or after the failing link. drain() drops the names once an
  // error comes, so the test looks at the error alone and does not depend on the order.
  std::vector<Error> errors;
  std::vector<std::string> names = drain(ClassesIterator(repo), &errors);
  // A missing error is reported here instead of being indexed, since errors[0] on an empty vector
  // is undefined.
  if (errors.empty())
    ADD_FAILURE() << "no error: " << ::testing::PrintToString(names);
  else {
    EXPECT_EQ(errors[0].kind(), Kind::Io);
    EXPECT_EQ(errors[0].path, (repo.classes_path() / "dir.yml").string());
  }
}

TEST(DirectoryTreeWalk, MissingDirectoryIsOneIoItemNamingIt) {
  TempTree tree;
  tree.mkdir("classes");
  YamlFsRepository repo = open(tree_options(tree));
  // A directory that exists but is empty gives no items and no error, in contrast to the missing
  // one below.
  EXPECT_EQ(drain(ClassesIterator(repo)), std::vector<std::string>{});
  NodesIterator nodes(repo);
  auto item = nodes.next();
  ASSERT_TRUE(item.has_value());
  ASSERT_FALSE(item->ok());
  EXPECT_EQ(item->error().kind(), Kind::Io);
  EXPECT_EQ(item->error().path, repo.nodes_path().string());
  EXPECT_EQ(std::get<Error::Io>(item->error().payload).code, std::errc::no_such_file_or_directory);
  // The sequence ends after the error, so a loop that goes on past error items still terminates.
  EXPECT_FALSE(nodes.next().has_value());
}

// ---- directory tree: reading definitions ---------------------------------------------

TEST(DirectoryTreeRead, NodeCarriesUriShortNameAndPath) {
  TempTree tree;
  const fs::path file = tree.write("nodes/web/www1.yml", "classes: [base]\nenvironment: prod\n");
  opt::YamlFsStorageOptions o = tree_options(tree);
  // Only the name depends on the setting; the uri, the short name and the path have to be the same
  // in both passes.
  for (bool compose : {false, true}) {
    o.compose_node_name = compose;
    // The repository is a temporary. It lives until the end of this full expression, which covers
    // the whole walk inside only_item().
    auto node = only_item<Node>(NodesIterator(open(o)));
    ASSERT_TRUE(node.ok()) << node.error().describe();
    const Node& n = node.value();
    EXPECT_EQ(n.name, compose ? "web.www1" : "www1");
    EXPECT_EQ(n.uri(), "yaml_fs://" + file.string());
    EXPECT_EQ(n.uri()->substr(0, 12), "yaml_fs:///" + file.string().substr(1, 1))
        << "an absolute path gives three slashes";
    EXPECT_EQ(n.short_name, "www1");
    // The path is relative to the nodes directory and has lost its extension, but it keeps its
    // separators where a composed name has dots.
    EXPECT_EQ(n.path, "web/www1");
    EXPECT_EQ(n.classes, std::vector<std::string>{"base"});
    EXPECT_EQ(n.environment.str(), "prod");
  }
}

TEST(DirectoryTreeRead, ClassCarriesUriAndNothingOfTheNodeFields) {
  TempTree tree;
  const fs::path file = tree.write("classes/web/init.yml", "parameters: {port: 80}\n");
  auto cls = only_item<Class>(ClassesIterator(open(tree_options(tree))));
  ASSERT_TRUE(cls.ok()) << cls.error().describe();
  // The init rule shortens the name only; the uri still names the whole file, "init.yml" included.
  EXPECT_EQ(cls.value().name, "web");
  EXPECT_EQ(cls.value().uri(), "yaml_fs://" + file.string());
  EXPECT_EQ(inventory::value::Value::hash(cls.value().parameters).debug(),
            "Hash({String(\"port\"): Integer(80)})");
}

TEST(DirectoryTreeRead, EmptyNodeFileGetsTheDefaultEnvironmentOnly) {
  TempTree tree;
  tree.write("nodes/n.yml", "# nothing but a comment\n");
  tree.write("nodes/m.yml", "environment:\n");  // explicit null: "base"
  opt::YamlFsStorageOptions o = tree_options(tree);
  // Chosen to differ from "base", so that a file without the key and a file with an explicit null
  // can be told apart by the result.
  o.default_environment = "prod";
  YamlFsRepository repo = open(o);
  for (const char* name : {"n", "m"}) {
    auto node = repo.load_node(repo.nodes_path() / (std::string(name) + ".yml"));
    ASSERT_TRUE(node.ok()) << node.error().describe();
    const Node& n = node.value();
    EXPECT_EQ(n.environment.str(), std::string(name) == "n" ? "prod" : "base");
    EXPECT_TRUE(n.classes.empty());
    EXPECT_TRUE(n.applications.empty());
    EXPECT_EQ(n.parameters.size(), 0u);
    EXPECT_EQ(n.exports.size(), 0u);
  }
}

TEST(DirectoryTreeRead, StringsGoThroughReferenceDetection) {
  TempTree tree;
  // The single quotes keep YAML from reading the braces as a mapping, so the reference text
  // arrives as a plain string.
  tree.write("classes/c.yml", "parameters: {a: '${b:c}', d: 'x ${e} y'}\n");
  auto cls = only_item<Class>(ClassesIterator(open(tree_options(tree))));
  ASSERT_TRUE(cls.ok());
  // A string that is a reference from end to end becomes a Reference, with one part for each step
  // between the colons. With text around it the string becomes a StringWithReference, whose
  // literals keep their spaces: "x " and " y".
  EXPECT_EQ(inventory::value::Value::hash(cls.value().parameters).debug(),
            "Hash({String(\"a\"): Reference([Literal(\"b\"), Literal(\"c\")]), "
            "String(\"d\"): StringWithReference([Literal(\"x \"), Reference([Literal(\"e\")]), "
            "Literal(\" y\")])})");
}

TEST(DirectoryTreeRead, LoadingEmitsTheFileEventWithTheDebugFormOfThePath) {
  TempTree tree;
  const fs::path cls = tree.write("classes/web.yml", "");
  const fs::path node = tree.write("nodes/n1.yml", "");
  YamlFsRepository repo = open(tree_options(tree));
  // Created after the files and the repository, so that nothing but the two loads below can be
  // recorded.
  LogRecorder log;
  ASSERT_TRUE(repo.load_class(cls).ok());
  ASSERT_TRUE(repo.load_node(node).ok());
  const std::string t(kRepositoryTarget);
  // The complete list is compared, in order: each load emits one event and nothing else is logged.
  // The path is a quoted field of its own, not part of the message.
  EXPECT_EQ(log.events(), (std::vector<std::string>{
                              t + "|DEBUG|loading class|path=\"" + cls.string() + "\"",
                              t + "|DEBUG|loading node|path=\"" + node.string() + "\"",
                          }));
}

// One load through the memo: every class and node it gives, in walk order.
struct MemoLoad {
  std::vector<Class> classes;
  std::vector<Node> nodes;
};

// Runs one load in the order the memo's calls have here: the offers first, then begin_load(), both
// walks, and end_load(). Without an argument nothing is offered, as on a first load. Both walks
// use the same memo, so its counts cover classes and nodes together.
MemoLoad load_through(DefinitionMemo& memo, const YamlFsRepository& repo,
                      const MemoLoad* offered = nullptr) {
  if (offered) {
    for (const Class& c : offered->classes) memo.offer(c);
    for (const Node& n : offered->nodes) memo.offer(n);
  }
  memo.begin_load();
  MemoLoad load;
  // Handing over the memo is what lets this walk take back offered definitions; the other tests
  // leave it out and get every definition from its file.
  ClassesIterator classes(repo, &memo);
  while (auto item = classes.next()) load.classes.push_back(std::move(*item).value());
  NodesIterator nodes(repo, &memo);
  while (auto item = nodes.next()) load.nodes.push_back(std::move(*item).value());
  memo.end_load(true);
  return load;
}

// A load through the memo keeps classes and nodes apart: the next load,
// offered what the first gave, takes both kinds back without reading a file
// (a node with its repository fields), and a walk then finds every file
// where the load met it.
TEST(DirectoryTreeRead, BothKindsComeBackThroughTheMemo) {
  TempTree tree;
  tree.write("classes/c.yml", "parameters: {k: 1}\n");
  tree.write("nodes/sub/n.yml", "classes: [c]\n");
  opt::YamlFsStorageOptions o = tree_options(tree);
  o.compose_node_name = true;
  YamlFsRepository repo = open(o);
  DefinitionMemo memo;
  // Lives outside the loop because the second pass offers what the first one gave.
  MemoLoad last;
  for (int load = 0; load < 2; ++load) {
    // The first pass has nothing to offer and reads both files. The second offers both
    // definitions, so the count below has to stay at 2: it adds up over the memo's life and does
    // not restart with each load.
    MemoLoad now = load_through(memo, repo, load == 0 ? nullptr : &last);
    ASSERT_EQ(now.classes.size(), 1u);
    EXPECT_EQ(now.classes[0].name, "c");
    ASSERT_EQ(now.nodes.size(), 1u);
    const Node& node = now.nodes[0];
    EXPECT_EQ(node.name, "sub.n");
    EXPECT_EQ(node.short_name, "n");
    EXPECT_EQ(node.path, "sub/n");
    EXPECT_EQ(node.classes, std::vector<std::string>{"c"});
    EXPECT_EQ(memo.files_read(), 2u) << "load " << load;
    // Moved only after all the checks, since node refers into now.
    last = std::move(now);
  }
  std::vector<DefinitionMemo::StaleFile> stale;
  // Nothing was written after the loads, so a fresh walk has to agree with the memo, and the memo
  // has one entry for each of the two files.
  EXPECT_EQ(memo.check(repo, stale), DefinitionMemo::Verdict::Unchanged);
  EXPECT_EQ(memo.files_held(), 2u);
}

// The memo holds no definition of its own: a file is taken back only from
// what is offered (or set aside) for it, and only while it matches its
// reading; anything else is read, whatever was offered.
TEST(DirectoryTreeRead, TheMemoReadsWhatNobodyOffersOrWhatChanged) {
  struct Case {
    const char* what;
    // Runs between the two loads and may change the files, what the first load gave, or the memo
    // itself. Whatever is left in the first load's result is then offered to the second.
    std::function<void(const TempTree&, MemoLoad&, DefinitionMemo&)> between;
    std::size_t reads;    // by the second load
    std::string c_value;  // parameter k of class c after it
  };
  // Each row starts from one class and one node, so a row that leaves the node alone can cause at
  // most one read. The changed file is one byte longer ("22" for "1"), so its size gives the
  // change away even if its time stamp did not. In the last row "other.yml" does not exist; the
  // offer fails to match "c.yml", which is therefore read again.
  const std::vector<Case> cases = {
      {"nothing offered", [](const TempTree&, MemoLoad& first, DefinitionMemo&) { first = {}; }, 2,
       "1"},
      {"a changed file",
       [](const TempTree& t, MemoLoad&, DefinitionMemo&) {
         t.write("classes/c.yml", "parameters: {k: 22}\n");
       },
       1, "22"},
      {"the class set aside, not offered",
       [](const TempTree&, MemoLoad& first, DefinitionMemo& memo) {
         memo.set_aside(std::move(first.classes[0]));
         first.classes.clear();
       },
       0, "1"},
      {"an offer naming another file",
       [](const TempTree& t, MemoLoad& first, DefinitionMemo&) {
         first.classes[0].source = inventory::elements::Source::directory_tree((t / "classes/other.yml").string());
       },
       1, "1"},
  };
  for (const Case& c : cases) {
    // Each row gets a tree and a memo of its own, so the read count starts from zero every time.
    TempTree tree;
    tree.write("classes/c.yml", "parameters: {k: 1}\n");
    tree.write("nodes/n.yml", "classes: [c]\n");
    YamlFsRepository repo = open(tree_options(tree));
    DefinitionMemo memo;
    MemoLoad first = load_through(memo, repo);
    c.between(tree, first, memo);
    MemoLoad second = load_through(memo, repo, &first);
    // The 2 are the reads of the first load, which had no offers; the rest belongs to the second.
    EXPECT_EQ(memo.files_read(), 2u + c.reads) << c.what;
    ASSERT_EQ(second.classes.size(), 1u) << c.what;
    EXPECT_EQ(inventory::value::Value::hash(second.classes[0].parameters).debug(),
              "Hash({String(\"k\"): Integer(" + c.c_value + ")})")
        << c.what;
    // However a definition came back, by an offer, set aside or read again, the memo ends up with
    // one entry for each file and none for the path named in the wrong offer.
    EXPECT_EQ(memo.files_held(), 2u) << c.what;
  }
}

// Files read within a clock tick of their stamp keep their bytes; settling
// compares them again and forgets them once the tick lies behind, but a file
// changed meanwhile keeps its reading for the check to find.
TEST(DirectoryTreeRead, SettlingForgetsTheBytesOfFilesThatStillMatch) {
  TempTree tree;
  tree.write("classes/c.yml", "parameters: {k: 1}\n");
  tree.write("nodes/n.yml", "classes: [c]\n");
  YamlFsRepository repo = open(tree_options(tree));
  DefinitionMemo memo;
  load_through(memo, repo);
  // A second write within the same tick could leave size and stamp as they were, so for files this
  // fresh only the bytes can prove that nothing changed.
  ASSERT_EQ(memo.readings_with_bytes(), 2u);  // just written
  memo.settle();
  EXPECT_EQ(memo.readings_with_bytes(), 2u);  // still within the tick
  ::usleep(static_cast<useconds_t>(kStampTickNs / 1000 + 100'000));
  // The sleep above lasts one tick, converted from nanoseconds to microseconds, plus 100 ms of
  // margin, so the first stamps now lie behind. With an equal size this change shows only in the
  // stamp and the bytes.
  tree.write("classes/c.yml", "parameters: {k: 2}\n");  // same size, new stamp
  memo.settle();
  // The node file still matches and its bytes are forgotten; the class file does not, so its
  // reading is kept. That takes the count from 2 to 1.
  EXPECT_EQ(memo.readings_with_bytes(), 1u);
  std::vector<DefinitionMemo::StaleFile> stale;
  EXPECT_EQ(memo.check(repo, stale), DefinitionMemo::Verdict::Stale);
  // Only the changed file is listed, and the settling has not hidden it.
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_TRUE(stale[0].is_class);
  // Still the two reads of the load: the comparisons made by settle() and check() are not counted.
  EXPECT_EQ(memo.files_read(), 2u);
}

// ---- directory tree: every error case with its file ---------------------------------

struct ErrorCase {
  const char* what;
  const char* rel;  // the one definition file of the tree
  // A view is enough here because the table's texts are string literals, which outlive every case.
  std::string_view bytes;
  Kind kind;
  std::string detail;  // what the payload must show (see payload_detail)
};

// The part of an error's payload a case states: the message of Io, YamlRead
// and InvalidPath, "offset" for Utf8, "name: description" for definitions.
std::string payload_detail(const Error& e) {
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. std::get throws if an error's kind and payload do not belong together,
  // which fails the test as well.
  switch (e.kind()) {
    case Kind::Io: return std::get<Error::Io>(e.payload).message;
    case Kind::YamlRead: return std::get<parser::yaml::Error>(e.payload).describe();
    case Kind::Utf8: return std::to_string(std::get<Error::Utf8>(e.payload).valid_up_to);
    case Kind::InvalidPath: return std::get<Error::InvalidPath>(e.payload).message;
    case Kind::ClassParse: {
      // Including the name lets a case check the naming too: "classes/web/server.yml" has to
      // report "web.server", and "nodes/web/n1.yml" the plain "n1".
      const auto& c = std::get<inventory::elements::class_parser::Error>(e.payload);
      return c.name + ": " + c.error.describe();
    }
    case Kind::NodeParse: {
      const auto& n = std::get<inventory::elements::node_parser::Error>(e.payload);
      return n.name + ": " + n.error.describe();
    }
  }
  return {};
}

TEST(DirectoryTreeErrors, EveryCaseCarriesTheFilesPath) {
  // Positions count from 1 and Utf8 offsets from 0. The bad tag follows the five characters "  a:
  // ", hence column 6; the Latin-1 byte follows the 22 bytes of "parameters: {name: Jos". Text
  // that is not acceptable YAML gives YamlRead, and a document with the wrong content gives
  // ClassParse or NodeParse. Top-level keys that are not strings count as unknown keys and are
  // shown in their text form, so "~" appears as 'null'.
  const ErrorCase cases[] = {
      {"two documents", "nodes/n.yml", "a: 1\n---\nb: 2\n", Kind::YamlRead,
       "more than one YAML document (the second starts at line 2, column 1)"},
      {"syntax", "classes/web/init.yml", "a: [1, 2\n", Kind::YamlRead,
       "did not find expected ',' or ']' while parsing a flow sequence at line 2, column 1"},
      {"float key", "classes/c.yml", "parameters:\n  1.5: x\n", Kind::YamlRead,
       "cannot use Real(\"1.5\") as hash key at line 2, column 3"},
      {"bad tagged value", "nodes/n.yml", "parameters:\n  a: !!int abc\n", Kind::YamlRead,
       "cannot convert bad value to value at line 2, column 6"},
      {"latin-1", "classes/c.yml", "parameters: {name: Jos\xe9}\n", Kind::Utf8, "22"},
      {"unknown class key", "classes/web/server.yml", "parameter: {}\n", Kind::ClassParse,
       "web.server: unknown key 'parameter'"},
      {"class not a mapping", "classes/c.yml", "- a\n", Kind::ClassParse,
       "c: the document is not a mapping"},
      {"node list not a list", "nodes/web/n1.yml", "classes: web\n", Kind::NodeParse,
       "n1: 'classes' must be a list of strings"},
      {"node environment", "nodes/n1.yml", "environment: [a]\n", Kind::NodeParse,
       "n1: 'environment' must be a string, not a list"},
      {"integer top-level key", "nodes/n1.yml", "5: x\n", Kind::NodeParse, "n1: unknown key '5'"},
      {"boolean top-level key", "classes/c.yml", "true: x\n", Kind::ClassParse,
       "c: unknown key 'true'"},
      {"null top-level key", "classes/c.yml", "~: x\n", Kind::ClassParse, "c: unknown key 'null'"},
  };
  for (const ErrorCase& c : cases) {
    TempTree tree;
    tree.mkdir("classes");
    tree.mkdir("nodes");
    const fs::path file = tree.write(c.rel, c.bytes);
    YamlFsRepository repo = open(tree_options(tree));
    std::vector<Error> errors;
    // The first directory of the path decides which of the two walks has to meet the file.
    if (std::string(c.rel).rfind("nodes/", 0) == 0)
      drain(NodesIterator(repo), &errors);
    else
      drain(ClassesIterator(repo), &errors);
    // Stops the test before errors[0] is used when the walk gave no error.
    ASSERT_EQ(errors.size(), 1u) << c.what;
    const Error& e = errors[0];
    EXPECT_EQ(e.kind(), c.kind) << c.what;
    EXPECT_EQ(e.path, file.string()) << c.what;
    EXPECT_EQ(payload_detail(e), c.detail) << c.what;
    // The text meant for the user has to name the file too, not only the path field.
    EXPECT_NE(e.describe().find(file.string()), std::string::npos)
        << c.what << ": " << e.describe();
  }
}

TEST(DirectoryTreeErrors, Utf8ErrorKeepsTheRawBytesAndIsDescribedWithItsPlace) {
  TempTree tree;
  const std::string bytes = "a: 1\nb: caf\xe9\n";
  const fs::path file = tree.write("classes/c.yml", bytes);
  YamlFsRepository repo = open(tree_options(tree));
  auto cls = repo.load_class(file);
  ASSERT_FALSE(cls.ok());
  const auto& u = std::get<Error::Utf8>(cls.error().payload);
  EXPECT_EQ(u.bytes, bytes);
  EXPECT_EQ(u.valid_up_to, 11u);
  EXPECT_EQ(cls.error().describe(),
            "file '" + file.string() + "': invalid UTF-8 at byte 11 (line 2, column 7)");
}

TEST(DirectoryTreeErrors, KeyCheckingFollowsTheRepositorySetting) {
  TempTree tree;
  const fs::path file = tree.write("classes/c.yml", "parameters: {a-b: 1, nested: {c-d: 2}}\n");
  opt::YamlFsStorageOptions o = tree_options(tree);
  // The same file loads when checking is left at its default, so the failure below comes from the
  // setting and not from the file.
  EXPECT_TRUE(open(o).load_class(file).ok());
  o.check_parameter_keys = true;
  auto cls = open(o).load_class(file);
  ASSERT_FALSE(cls.ok());
  EXPECT_EQ(cls.error().kind(), Kind::ClassParse);
  const auto& c = std::get<inventory::elements::class_parser::Error>(cls.error().payload);
  EXPECT_EQ(c.error.kind, inventory::elements::parser::Error::Kind::InvalidKey);
  // The nested "c-d" would be refused as well, but the error names one key, and that is the outer
  // one.
  EXPECT_EQ(c.error.detail, "a-b");
}

TEST(DirectoryTreeErrors, UnreadableFileIsIo) {
  TempTree tree;
  YamlFsRepository repo = open(tree_options(tree));
  // Never written, and neither is its directory; the system's error code has to come through in
  // the payload.
  const fs::path missing = tree / "classes/gone.yml";
  auto text = repo.load(missing);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind(), Kind::Io);
  EXPECT_EQ(text.error().path, missing.string());
  EXPECT_EQ(std::get<Error::Io>(text.error().payload).code, std::errc::no_such_file_or_directory);
}

// Entries that are not regular files fail at once: a FIFO without a writer
// would block the open, a device behind a link would be read without end.
TEST(DirectoryTreeErrors, SpecialFilesAreIoAndNeverBlock) {
  TempTree tree;
  YamlFsRepository repo = open(tree_options(tree));
  const fs::path fifo = tree / "nodes/pipe.yml";
  // mkfifo() does not create missing directories, and in this test nothing else has made "nodes"
  // yet.
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading this one would never reach an end, so the kind of file has to be found out before any
  // content is read.
  const fs::path zero = tree.symlink("/dev/zero", "nodes/zero.yml");
  // Reading this one would give an empty text, which is a valid empty definition, so without the
  // check it would pass unnoticed.
  const fs::path null = tree.symlink("/dev/null", "classes/null.yml");
  for (const fs::path& p : {fifo, zero, null}) {
    auto text = repo.load(p);
    ASSERT_FALSE(text.ok()) << p;
    EXPECT_EQ(text.error().kind(), Kind::Io) << p;
    // The error names the link itself and not the device it leads to.
    EXPECT_EQ(text.error().path, p.string());
    EXPECT_EQ(std::get<Error::Io>(text.error().payload).message, "not a regular file") << p;
  }
  // Each named for what it is.
  EXPECT_EQ(repo.load(fifo).error().describe(),
            "FIFO '" + fifo.string() + "': I/O error: not a regular file");
  EXPECT_EQ(repo.load(zero).error().describe(),
            "device '" + zero.string() + "': I/O error: not a regular file");
}

// What an entry that cannot be read is, in the error's text: the walk's
// directories, and what a definition's name leads to when not a file.
TEST(DirectoryTreeErrors, AnUnreadableEntryIsNamedForWhatItIs) {
  TempTree tree;
  tree.write("nodes/n.yml", "parameters: {}\n");
  fs::create_directories(tree / "sub");
  const fs::path to_directory = tree.symlink(tree / "sub", "classes/dir.yml");
  const fs::path to_nothing = tree.symlink(tree / "gone.yml", "classes/gone.yml");
  // The link points to itself, so following it can never arrive anywhere.
  const fs::path loop = tree.symlink(tree / "classes/loop.yml", "classes/loop.yml");
  YamlFsRepository repo = open(tree_options(tree));
  struct Case {
    fs::path path;
    std::string text;
  };
  // The first words tell what the entry itself is, and for a link also what it leads to where that
  // can be found out; the loop leads nowhere definite and has no such addition. A path with
  // nothing at all behind it is called a file, in contrast to a link whose target is missing.
  const Case cases[] = {
      {tree / "sub", "directory '" + (tree / "sub").string() + "': I/O error: Is a directory"},
      {to_directory,
       "symbolic link '" + to_directory.string() + "' to a directory: I/O error: Is a directory"},
      {to_nothing, "symbolic link '" + to_nothing.string() +
                       "' to nothing: I/O error: No such file or directory"},
      {loop, "symbolic link '" + loop.string() + "': I/O error: Too many levels of symbolic links"},
      {tree / "nodes/absent.yml",
       "file '" + (tree / "nodes/absent.yml").string() + "': I/O error: No such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(repo.load(c.path).error().describe(), c.text) << c.path;
}

TEST(DirectoryTreeErrors, PathTextReplacesInvalidUtf8) {
  struct Case {
    std::string raw, text;
  };
  // "\xc3" opens a two-byte sequence, but "(" cannot continue it, so only the first byte is
  // replaced and "(" stays. Two invalid bytes in a row give two replacement characters, and valid
  // text beyond ASCII is left alone.
  const Case cases[] = {
      {"/a/b.yml", "/a/b.yml"},
      {"/a/\xff.yml", "/a/\xEF\xBF\xBD.yml"},
      {"/a/\xc3(x", "/a/\xEF\xBF\xBD(x"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
      {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_text(fs::path(c.raw)), c.text);
}

// ---- single file ---------------------------------------------------------------------------

TEST(SingleFileCut, CutsAtEveryLineBreakFollowedByThreeHyphens) {
  struct Case {
    std::string text;
    std::vector<std::string> sections;
  };
  // The cut takes the line break and the three hyphens and leaves the rest, so "\nx" keeps the
  // break that ended the hyphens' line. Hyphens at the very start of the text go as well. In
  // "h\n---\n---\nx" the second cut begins where the first ended, which leaves an empty section
  // between them.
  const Case cases[] = {
      {"a: 1", {"a: 1"}},
      {"h\n---\nx", {"h", "\nx"}},
      {"---\nh\n---\nx", {"\nh", "\nx"}},
      {"h\n--- name: a\n", {"h", " name: a\n"}},  // the rest of the line starts the next section
      {"h\n----\nx", {"h", "-\nx"}},
      {"h\n------\nx", {"h", "\nx"}},       // six hyphens: the next section's three go too
      {"h\r\n---\r\nx", {"h\r", "\r\nx"}},  // the carriage return stays behind
      {"h\n--\nx", {"h\n--\nx"}},
      {"h\n ---\nx", {"h\n ---\nx"}},                               // not at the start of the line
      {"h: |\n  text\n---\n  more", {"h: |\n  text", "\n  more"}},  // even inside a block scalar
      {"h\n---", {"h", ""}},
      {"h\n---\n---\nx", {"h", "", "\nx"}},
  };
  for (const Case& c : cases) {
    // The sections are views into the case's text, which has to outlive them; the comparison below
    // copies them into strings.
    std::vector<std::string_view> got = cut_sections(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.sections)
        << ::testing::PrintToString(c.text);
  }
}

struct SingleFile {
  // Declared before the file because the constructor writes into the tree, and the tree removes
  // its directory when the fixture goes away.
  TempTree tree;
  fs::path file;
  explicit SingleFile(std::string_view bytes) { file = tree.write("inventory.yml", bytes); }
  // Opens a new repository each time, so one fixture can be loaded under different settings.
  Result<Definitions, Error> load(std::string default_env = "base", bool check_keys = false) const {
    opt::YamlFileStorageOptions o;
    o.inventory_file = file.string();
    o.default_environment = std::move(default_env);
    o.check_parameter_keys = check_keys;
    auto repo = YamlFileRepository::create(o);
    EXPECT_TRUE(repo.ok());
    return repo.value().load();
  }
};

std::string summary(const Definitions& d) {
  // Lists all classes and then all nodes, a line each, with "-" for a missing uri. It shows the
  // order within each kind but not how the two were mixed in the file.
  std::string out;
  for (const Class& c : d.classes) out += "class " + c.name + " " + c.uri().value_or("-") + "\n";
  for (const Node& n : d.nodes) out += "node " + n.name + " " + n.uri().value_or("-") + "\n";
  return out;
}

TEST(SingleFileLoad, HeaderAndNonDefinitionSectionsYieldNothing) {
  // Sections like these are skipped, which is different from failing: each load has to succeed and
  // give no definitions.
  const char* texts[] = {
      "",
      " \n\t\n  ",
      "a: 1\nname: web\n",          // a single mapping is the header
      "name: web\n---\n",           // the header only, and an empty section
      "h: 1\n---\n- a\n- b\n",      // a list
      "h: 1\n---\nother: x\n",      // no name
      "h: 1\n---\nname: 5\n",       // not a string
      "h: 1\n---\nname: '${a}'\n",  // holds a reference
      "h: 1\n---\nname: 'x${a}y'\n",
      "h: 1\n---\nName: web\n",  // keys compare exactly
      "h: 1\n---\nname: [web]\n",
      "h: 1\n---\nname:\n",
  };
  for (const char* text : texts) {
    SingleFile f(text);
    auto defs = f.load();
    ASSERT_TRUE(defs.ok()) << text << ": " << defs.error().describe();
    EXPECT_EQ(summary(defs.value()), "") << text;
  }
}

TEST(SingleFileLoad, NamedSectionsBecomeClassesAndNodesInFileOrder) {
  // The text opens with hyphens, so "version: 1" is the header and not a second section. Nodes and
  // classes alternate on purpose, and one separator has a trailing space, which still cuts.
  SingleFile g(
      "---\n"
      "version: 1\n"
      "---\n"
      "name: web\n"
      "type: node\n"
      "classes: [base]\n"
      "---\n"
      "name: base\n"
      "parameters: {a: 1}\n"
      "---\n"
      "name: db.init\n"
      "--- \n"
      "name: db1\n"
      "type: node\n"
      "environment: prod\n");
  auto defs = g.load("dev");
  ASSERT_TRUE(defs.ok()) << defs.error().describe();
  const std::string base = "yaml_file://" + g.file.string();
  // Each kind keeps the order of the file. "db.init" is taken as written, since the init rule
  // belongs to paths. The fragment holds kind and name, which keeps the uris of definitions from
  // the same file apart.
  EXPECT_EQ(summary(defs.value()), "class base " + base + "#class:base\n" + "class db.init " +
                                       base + "#class:db.init\n" + "node web " + base +
                                       "#node:web\n" + "node db1 " + base + "#node:db1\n");
  const Node& web = defs.value().nodes[0];
  EXPECT_EQ(web.classes, std::vector<std::string>{"base"});
  EXPECT_EQ(web.environment.str(), "dev");  // the default environment
  // The short name and the path come from a node's place in a directory tree, so a node from a
  // single file has neither.
  EXPECT_FALSE(web.short_name.has_value());
  EXPECT_FALSE(web.path.has_value());
  EXPECT_EQ(defs.value().nodes[1].environment.str(), "prod");
  EXPECT_EQ(inventory::value::Value::hash(defs.value().classes[0].parameters).debug(),
            "Hash({String(\"a\"): Integer(1)})");
}

TEST(SingleFileLoad, RelativeFileIsMadeAbsoluteForTheUri) {
  TempTree tree;
  tree.write("inv.yml", "h: 1\n---\nname: n\ntype: node\n");
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so no assertion that could leave the test
  // may stand between this line and its restoration.
  fs::current_path(tree.root());
  opt::YamlFileStorageOptions o;
  o.inventory_file = "inv.yml";
  auto repo = YamlFileRepository::create(o);
  // A failed create() is passed on as the load's own error instead of being asserted here, so that
  // the working directory is restored in either case.
  auto defs = repo.ok() ? repo.value().load() : Result<Definitions, Error>(err(repo.error()));
  fs::current_path(cwd);
  ASSERT_TRUE(defs.ok());
  // Checked after the working directory was changed back: the path was fixed while the tree was
  // current and does not follow later changes.
  EXPECT_EQ(repo.value().file_path(), tree / "inv.yml");
  EXPECT_EQ(defs.value().nodes.at(0).uri(), "yaml_file://" + (tree / "inv.yml").string() + "#node:n");
}

TEST(SingleFileErrors, SectionErrorsNameMemoryAndFileErrorsNameTheFile) {
  struct Case {
    const char* what;
    std::string_view bytes;
    Kind kind;
    const char* path;  // "<memory>", or nullptr for the file's own path
    std::string detail;
  };
  const Case cases[] = {
      {"syntax in the third section", "h: 1\n---\nname: a\n---\nname: [b\n", Kind::YamlRead,
       "<memory>",
       "did not find expected ',' or ']' while parsing a flow sequence at line 6, column 1"},
      {"syntax in the header", "h: [\n---\nname: a\n", Kind::YamlRead, "<memory>",
       "did not find expected node content while parsing a flow node at line 2, column 1"},
      {"float key", "h: 1\n---\nname: a\nparameters: {1.5: x}\n", Kind::YamlRead, "<memory>",
       "cannot use Real(\"1.5\") as hash key at line 4, column 14"},
      {"class with a type", "h: 1\n---\nname: base\ntype: class\n", Kind::ClassParse, "<memory>",
       "base: unknown key 'type'"},
      {"type compared exactly", "h: 1\n---\nname: web\ntype: Node\n", Kind::ClassParse, "<memory>",
       "web: unknown key 'type'"},
      {"node with a bad key", "h: 1\n---\nname: web\ntype: node\nparameter: {}\n", Kind::NodeParse,
       "<memory>", "web: unknown key 'parameter'"},
      {"latin-1", "h: 1\n---\nname: caf\xe9\n", Kind::Utf8, nullptr, "18"},
  };
  for (const Case& c : cases) {
    SingleFile f(c.bytes);
    auto defs = f.load();
    ASSERT_FALSE(defs.ok()) << c.what;
    EXPECT_EQ(defs.error().kind(), c.kind) << c.what;
    EXPECT_EQ(defs.error().path, c.path ? std::string(c.path) : f.file.string()) << c.what;
    EXPECT_EQ(payload_detail(defs.error()), c.detail) << c.what;
  }
}

TEST(SingleFileErrors, KeyCheckingAndMissingFile) {
  SingleFile f("h: 1\n---\nname: c\nparameters: {a-b: 1}\n");
  // The first load shows that the key is accepted by default, so only the setting can cause the
  // failure that follows.
  ASSERT_TRUE(f.load().ok());
  auto checked = f.load("base", true);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(payload_detail(checked.error()),
            "c: invalid key 'a-b' (key checking allows letters, digits and '_')");

  opt::YamlFileStorageOptions o;
  o.inventory_file = (f.tree / "missing.yml").string();
  // A missing file does not stop create(); the error comes from load(), the first step that needs
  // the content.
  auto missing = YamlFileRepository::create(o).value().load();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), Kind::Io);
  EXPECT_EQ(missing.error().path, o.inventory_file);

  o.inventory_file = "";
  // An empty path is refused earlier, when it would have to be made absolute, with the same
  // message as an empty base of the directory tree.
  auto empty = YamlFileRepository::create(o);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(payload_detail(empty.error()), "cannot make an empty path absolute");
}

}  // namespace
}  // namespace tessellon::storage::file_system
