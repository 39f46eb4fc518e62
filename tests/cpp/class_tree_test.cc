// The class tree a merge walks: every class name the merge meets, under the
// class that includes it, with what the merge did with it, and the merge's
// error. Trees are compared in a compact form: one line per entry, two
// spaces per level, the name used, the written form when it differs, and
// the handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/class_mapping/class_mapping.h"
#include "inventory/inventory.h"
#include "inventory_fixture.h"
#include "provenance/class_tree.h"

using namespace tessellon;
using namespace tessellon::testing;
using inventory::Inventory;
using inventory::merge::ClassHandling;
using inventory::merge::ClassListing;

namespace {

const char* handling_name(ClassHandling h) {
  switch (h) {
    case ClassHandling::Merging: return "merging";
    case ClassHandling::AlreadyMerged: return "already merged";
    case ClassHandling::MissingSkipped: return "missing, skipped";
    case ClassHandling::InProgress: return "in progress";
    case ClassHandling::Missing: return "missing";
    case ClassHandling::Unresolved: return "unresolved";
  }
  return "?";
}

std::vector<std::string> dump(const provenance::ClassTree& tree) {
  std::vector<std::string> lines;
  for (const provenance::ClassTreeEntry& e : tree.entries) {
    std::string line(2 * e.depth, ' ');
    line += e.resolved ? *e.resolved : e.written;
    if (e.resolved && *e.resolved != e.written) line += " (" + e.written + ")";
    if (e.listing == ClassListing::Mapped) line += " mapped";
    line += std::string(": ") + handling_name(e.handling);
    lines.push_back(line);
  }
  if (tree.error) lines.push_back("error: " + tree.error->to_string());
  return lines;
}

std::vector<std::string> tree_of(const Inventory& inv, const std::string& node) {
  auto tree = provenance::class_tree(inv, node);
  if (!tree.ok()) return {"no tree: " + tree.error().to_string()};
  return dump(tree.value());
}

void add_mapping(Inventory& inv, const char* text) {
  auto mapping = inventory::class_mapping::ClassMapping::parse(text);
  ASSERT_TRUE(mapping.ok()) << text;
  inv.class_mappings.push_back(std::move(mapping).value());
}

}  // namespace

// A class reached twice (a diamond, and again from the node) is gone into
// once, where the merge merges it; relative names are shown resolved.
TEST(ClassTree, ADiamondIsWalkedOnceAndRelativeNamesResolve) {
  Inventory inv = make_inventory({
      .classes = {{"base", "parameters: {b: 1}"},
                  {"app.left", "classes: [base]"},
                  {"app.right", "classes: [base, .left]"},
                  {"app.top", "classes: [.left, .right]"}},
      .nodes = {{"n", "classes: [app.top, base]"}},
  });
  EXPECT_EQ(tree_of(inv, "n"), (std::vector<std::string>{
                                   "app.top: merging",
                                   "  app.left (.left): merging",
                                   "    base: merging",
                                   "  app.right (.right): merging",
                                   "    base: already merged",
                                   "    app.left (.left): already merged",
                                   "base: already merged",
                               }));
}

// Each entry's parent is the entry of the class that includes it.
TEST(ClassTree, ParentsAreTheIncludingEntries) {
  Inventory inv = make_inventory({
      .classes = {{"a", "classes: [b, c]"}, {"b", "classes: [c]"}, {"c", ""}},
      .nodes = {{"n", "classes: [a, c]"}},
  });
  auto tree = provenance::class_tree(inv, "n");
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> parents;
  for (const auto& e : tree.value().entries)
    parents.push_back(e.parent ? tree.value().entries[*e.parent].written : "-");
  // a (node), b (in a), c (in b), c (in a), c (node)
  EXPECT_EQ(parents, (std::vector<std::string>{"-", "a", "b", "a", "-"}));
}

// The merge's failures end the tree where the merge ends; the error is the
// merge's own.
TEST(ClassTree, TheTreeEndsWhereTheMergeFails) {
  inventory::options::MergeConfig only_optional;
  only_optional.ignore_class_notfound = true;
  only_optional.ignore_class_notfound_patterns = {"^opt\\."};
  only_optional.warn_on_ignored_class = false;
  only_optional.compile_regexps();
  struct Case {
    const char* name;
    Definitions definitions;
    inventory::options::MergeConfig config;
    std::vector<std::string> expected;
    bool failed_at_last_entry;
  };
  const std::vector<Case> cases = {
      {"a cycle closes where a class in progress is met again",
       {.classes = {{"x", "classes: [y]"}, {"y", "classes: [z]"}, {"z", "classes: [x]"}},
        .nodes = {{"n", "classes: [x]"}}},
       {},
       {"x: merging", "  y: merging", "    z: merging", "      x: in progress",
        "error: class inheritance cycle: x -> y -> z -> x"},
       true},
      {"the not-found patterns skip one missing class and not the other",
       {.classes = {{"a", "classes: [opt.extra, base, req.b]"}, {"base", ""}},
        .nodes = {{"n", "classes: [a, base]"}}},
       only_optional,
       {"a: merging", "  opt.extra: missing, skipped", "  base: merging", "  req.b: missing",
        "error: class 'req.b' not found"},
       true},
      {"a name whose reference does not resolve",
       {.classes = {{"a", ""}}, .nodes = {{"n", "classes: [a, 'role.${nope}']"}}},
       {},
       {"a: merging", "role.${nope}: unresolved", "error: class 'role.${nope}' not found"},
       true},
      {"a failure after the classes were walked",
       {.classes = {{"a", "parameters: {x: '${nope}'}"}}, .nodes = {{"n", "classes: [a]"}}},
       {},
       {"a: merging", "error: reference not found: nope"},
       false},
      {"a merge conflict while laying a class",
       {.classes = {{"a", "parameters: {x: [1]}"}, {"b", "parameters: {x: {k: 1}}"}},
        .nodes = {{"n", "classes: [a, b]"}}},
       {},
       {"a: merging", "b: merging", "error: cannot merge dictionary into list, at x"},
       false},
  };
  for (const Case& c : cases) {
    Inventory inv = make_inventory(c.definitions, c.config);
    auto tree = provenance::class_tree(inv, "n");
    ASSERT_TRUE(tree.ok()) << c.name;
    EXPECT_EQ(dump(tree.value()), c.expected) << c.name;
    EXPECT_EQ(tree.value().failed_at_last_entry(), c.failed_at_last_entry) << c.name;
  }
}

// Mapped classes come first, resolved against nothing merged yet; the
// node's own classes see the automatic parameters.
TEST(ClassTree, MappedClassesAndReferencesInNames) {
  Inventory inv = make_inventory({
      .classes = {{"common", ""}, {"role.web1", "classes: [common]"}},
      .nodes = {{"web1", "classes: ['role.${_layrix_:name:short}', common]"}},
  });
  add_mapping(inv, "* common");
  EXPECT_EQ(tree_of(inv, "web1"), (std::vector<std::string>{
                                      "common mapped: merging",
                                      "role.web1 (role.${_layrix_:name:short}): merging",
                                      "  common: already merged",
                                      "common: already merged",
                                  }));
  add_mapping(inv, "* role.${_layrix_:name:short}");
  EXPECT_EQ(tree_of(inv, "web1"), (std::vector<std::string>{
                                      "common mapped: merging",
                                      "role.${_layrix_:name:short} mapped: unresolved",
                                      "error: class 'role.${_layrix_:name:short}' not found",
                                  }));
}

TEST(ClassTree, AMissingNodeHasNoTree) {
  Inventory inv = make_inventory({.nodes = {{"n", ""}}});
  EXPECT_EQ(tree_of(inv, "m"), (std::vector<std::string>{"no tree: node 'm' not found"}));
  EXPECT_EQ(tree_of(inv, "n"), (std::vector<std::string>{}));
}
