/*
 * Checks how a node is merged from its classes, mapped classes, pillar data and own values, and
 * how queries over other nodes' exports are answered. A typical test writes its definitions as
 * short texts, turns them into an inventory with make_inventory, merges by node name and compares
 * the result as text. Several tests run one merge by two routes (alone or all at once, short-lived
 * or plain, observed or not) and demand equal output, so that a shortcut can't change an answer.
 * Tests that read the log create a LogRecorder before the merges they watch, since it hears events
 * only while it lives.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inventory/merge.h"
#include "inventory/value/block_memory.h"
#include "inventory_fixture.h"
#include "log/log.h"
#include "log_recorder.h"

using namespace tessellon;
using namespace tessellon::testing;
using inventory::Inventory;

namespace {

// Folds success and failure into one string, so a single EXPECT_EQ covers either. The "error: "
// prefix keeps a failure from passing for printed parameters.
std::string merged_params(const Inventory& inv, const std::string& node) {
  auto merged = inv.merge_node(node);
  if (!merged.ok()) return "error: " + merged.error().to_string();
  return debug_map(merged.value().parameters);
}

// Changes ignore_class_notfound alone, so what a test sees differ from a strict inventory comes
// from that one option.
inventory::options::MergeConfig ignoring_missing_classes() {
  inventory::options::MergeConfig config;
  config.ignore_class_notfound = true;
  config.compile_regexps();
  return config;
}

}  // namespace

// Walks a, which pulls in c first, then b, whose c is already merged, so the order is c, a, b. The
// three keys tell the cases apart: x ends as a and y as b because each includer overrides c, while
// z is left as c. Were c merged again ahead of b, x would fall back to c.
TEST(NodeMerge, SharedIncludeMergedOnceBeforeFirstIncluder) {
  Inventory inv = make_inventory({
      .classes = {{"a", "classes: [c]\nparameters: {x: a}"},
                  {"b", "classes: [c]\nparameters: {y: b}"},
                  {"c", "parameters: {x: c, y: c, z: c}"}},
      .nodes = {{"n", "classes: [a, b]"}},
  });
  auto merged = inv.merge_node("n");
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  EXPECT_EQ(joined(merged.value().classes), "c,a,b");
  const auto& p = merged.value().parameters;
  EXPECT_EQ(p.find("x")->to_string(), "a");
  EXPECT_EQ(p.find("y")->to_string(), "b");
  EXPECT_EQ(p.find("z")->to_string(), "c");
}

// A node with more classes than a linear search is kept for: every class
// once, in merge order, however often it is listed or included.
TEST(NodeMerge, LongClassListsKeepOrderWithoutRepeats) {
  // Every class appends its own name to the list `hits`. Lists are joined on merging, so `hits`
  // ends up as a record of which classes were laid, how often and in what order.
  std::vector<std::pair<std::string, std::string>> classes{
      {"shared", "parameters: {hits: [shared]}"}};
  std::string node_classes;
  // Built by hand alongside the definitions. c0 includes shared and s0, so both come before it,
  // and from then on each round adds s(i) and c(i): shared, s0, c0, s1, c1 and so on, 81 names in
  // all.
  std::vector<std::string> expected{"shared"};
  for (int i = 0; i < 40; ++i) {
    const std::string c = "c" + std::to_string(i), s = "s" + std::to_string(i);
    classes.push_back({s, "classes: [shared]\nparameters: {hits: [" + s + "]}"});
    // Each class also lists its predecessor again, already merged by then.
    std::string includes = "shared, " + s + (i > 0 ? ", c" + std::to_string(i - 1) : "");
    classes.push_back({c, "classes: [" + includes + "]\nparameters: {hits: [" + c + "]}"});
    node_classes += (i ? ", " : "") + c;
    expected.push_back(s);
    expected.push_back(c);
  }
  // Ends the node's list with names merged long before, one of each kind, so that repeats in the
  // node's own list are tried as well as repeats among includes.
  node_classes += ", c5, s7, shared";
  Inventory inv =
      make_inventory({.classes = classes, .nodes = {{"n", "classes: [" + node_classes + "]"}}});
  auto merged = inv.merge_node("n");
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  EXPECT_EQ(merged.value().classes, expected);
  // Each class's parameters were merged exactly once.
  std::string hits;
  // The class list alone would not show a class whose parameters were laid twice under one entry.
  // The items of `hits` do, since a second merge would append the name again.
  for (const auto& item :
       *merged.value().parameters.find("hits")->get<inventory::value::Array>().items)
    hits += (hits.empty() ? "" : ",") + item.to_string();
  std::string order;
  for (const std::string& c : expected) order += (order.empty() ? "" : ",") + c;
  EXPECT_EQ(hits, order);
}

// A plain value is replaced by the later layer while a list grows. base gives k and [1], web
// replaces k and appends 2, and the node, laid after its classes, appends 3.
TEST(NodeMerge, MergeOrderAndParametersOverrideInOrder) {
  Inventory inv = make_inventory({
      .classes = {{"base", "parameters: {k: base, list: [1]}"},
                  {"web", "classes: [base]\nparameters: {k: web, list: [2]}"}},
      .nodes = {{"n", "classes: [web]\nparameters: {list: [3]}"}},
  });
  auto merged = inv.merge_node("n");
  ASSERT_TRUE(merged.ok());
  const auto& p = merged.value().parameters;
  EXPECT_EQ(p.find("k")->to_string(), "web");
  EXPECT_EQ(p.find("list")->debug(), "Array([Integer(1), Integer(2), Integer(3)])");
}

// The leading dot stands for the includer's own prefix: in a.b the name .x means a.x. The expected
// class list holds both the resolved name and the name as it was written, ahead of the includer.
TEST(NodeMerge, RelativeClassNamesResolveAgainstTheIncluder) {
  Inventory inv = make_inventory({
      .classes = {{"a.b", "classes: [.x]"}, {"a.x", "parameters: {found: yes}"}},
      .nodes = {{"n", "classes: [a.b]"}},
  });
  auto merged = inv.merge_node("n");
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  EXPECT_EQ(joined(merged.value().classes), "a.x,.x,a.b");
  EXPECT_EQ(merged.value().parameters.find("found")->to_string(), "yes");
}

// In the strict inventory the failure two levels down (n, a, b) comes back naming just the missing
// class, without the path to it. In the lenient one the missing name is skipped with one warning
// but still appears in the class list, after a2, although the node lists it first.
TEST(NodeMerge, MissingClasses) {
  Definitions defs{
      .classes = {{"a", "classes: [b]"}, {"b", "classes: [deep.missing]"}},
      .nodes = {{"n", "classes: [a]"}, {"m", "classes: [absent, a2]"}},
  };
  Inventory strict = make_inventory(defs);
  EXPECT_EQ(merged_params(strict, "n"), "error: class 'deep.missing' not found");

  LogRecorder logs;
  // Added after the strict inventory was made and before the lenient one is, so that node m has
  // one class that exists beside the one that doesn't.
  defs.classes.push_back({"a2", "parameters: {ok: 1}"});
  Inventory lenient = make_inventory(defs, ignoring_missing_classes());
  auto merged = lenient.merge_node("m");
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(joined(merged.value().classes), "a2,absent");
  EXPECT_EQ(
      logs.warnings(),
      std::vector<std::string>{"tessellon::inventory::merge: Class not found: 'absent'. Skipped!"});
}

// A node's class name may refer to the automatic parameters: for node n, _layrix_:name:short is n,
// so the name becomes role.n. The same text inside class inc fails for node m, because the
// automatic parameters are not among what inc's own includes supplied.
TEST(NodeMerge, ReferencedClassNames) {
  Inventory inv = make_inventory({
      .classes = {{"role.n", "parameters: {picked: yes}"},
                  {"inc", "classes: ['role.${_layrix_:name:short}']"}},
      .nodes = {{"n", "classes: ['role.${_layrix_:name:short}']"}, {"m", "classes: [inc]"}},
  });
  auto n = inv.merge_node("n");
  ASSERT_TRUE(n.ok()) << n.error().to_string();
  EXPECT_EQ(joined(n.value().classes), "role.n,role.${_layrix_:name:short}");
  // A class's includes see only what its own earlier includes brought in.
  EXPECT_EQ(merged_params(inv, "m"), "error: class 'role.${_layrix_:name:short}' not found");

  // Unresolvable names fail even when missing classes may be skipped.
  Inventory lenient =
      make_inventory({.nodes = {{"n", "classes: ['x${nope}']"}}}, ignoring_missing_classes());
  // The option to skip missing classes covers names that resolve to no class. Here the name itself
  // can't be worked out, so the merge fails and the error shows the reference as written.
  EXPECT_EQ(merged_params(lenient, "n"), "error: class 'x${nope}' not found");
}

// The mapping "web* mapped" matches web1, so mapped is laid before own although the node lists it
// second, and its second mention adds nothing. That is why own has the last word on v.
TEST(NodeMerge, MappedClassesComeFirstAndOnce) {
  Inventory inv = make_inventory({
      .classes = {{"mapped", "parameters: {_layrix_: {name: bogus, extra: kept}, v: mapped}"},
                  {"own", "parameters: {v: own}"}},
      .nodes = {{"web1", "classes: [own, mapped]"}},
  });
  auto mapping = inventory::class_mapping::ClassMapping::parse("web* mapped");
  ASSERT_TRUE(mapping.ok());
  inv.class_mappings.push_back(std::move(mapping).value());
  auto merged = inv.merge_node("web1");
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  EXPECT_EQ(joined(merged.value().classes), "mapped,own");
  EXPECT_EQ(merged.value().parameters.find("v")->to_string(), "own");
  // The automatic parameters are laid over what mapped put under _layrix_: the bogus name gives
  // way to the real one, while the unrelated key extra survives. The hash is compared as text, so
  // the order of its keys is part of the expectation.
  EXPECT_EQ(merged.value().parameters.find("_layrix_")->debug(),
            "Hash({String(\"extra\"): String(\"kept\"), String(\"name\"): Hash({String(\"full\"): "
            "String(\"web1\"), String(\"short\"): String(\"web1\")}), String(\"environment\"): "
            "String(\"base\")})");
}

// An empty environment counts as not set and leaves the one gathered so far. For node empty, d
// gives dev, then p, reached through q, gives prod, and the empty values of q and of the node
// itself change nothing. A name that is set wins over the classes, so own ends as mine.
TEST(NodeMerge, EnvironmentSettling) {
  Inventory inv = make_inventory({
      .classes = {{"p", "environment: prod"},
                  {"q", "environment: ''\nclasses: [p]"},
                  {"d", "environment: dev"}},
      .nodes = {{"empty", "environment: ''\nclasses: [d, q]"},
                {"own", "environment: mine\nclasses: [p]"}},
  });
  auto empty = inv.merge_node("empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().environment.str(), "prod");
  EXPECT_EQ(inv.merge_node("own").value().environment.str(), "mine");
}

// Class b negates db, which a had added, and db stays out even though the node lists it again
// later. The remaining names keep the order in which they were first added.
TEST(NodeMerge, ApplicationsMergeWithNegation) {
  Inventory inv = make_inventory({
      .classes = {{"a", "applications: [web, db]"}, {"b", "applications: [~db, cache]"}},
      .nodes = {{"n", "classes: [a, b]\napplications: [db, own]"}},
  });
  auto merged = inv.merge_node("n");
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(joined(merged.value().applications.items()), "web,cache,own");
}

// The error names the ring alone. In the third case the walk enters through top, which is no part
// of the cycle, so the message starts at a, the class met for the second time.
TEST(NodeMerge, InheritanceCyclesAreErrors) {
  struct Case {
    Definitions defs;
    // Held without the "error: " that merged_params puts in front, which the loop below adds.
    std::string error;
  };
  const Case cases[] = {
      {{.classes = {{"a", "classes: [a]"}}, .nodes = {{"n", "classes: [a]"}}},
       "class inheritance cycle: a -> a"},
      {{.classes = {{"a", "classes: [b]"}, {"b", "classes: [a]"}},
        .nodes = {{"n", "classes: [a]"}}},
       "class inheritance cycle: a -> b -> a"},
      {{.classes = {{"top", "classes: [a]"},
                    {"a", "classes: [b]"},
                    {"b", "classes: [c]"},
                    {"c", "classes: [a]"}},
        .nodes = {{"n", "classes: [top]"}}},
       "class inheritance cycle: a -> b -> c -> a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(merged_params(make_inventory(c.defs), "n"), "error: " + c.error);

  // A ring deeper than the walk scans for classes in progress: found all the
  // same, and named from where it closes.
  Definitions ring{.nodes = {{"n", "classes: [top]"}}};
  // The ring is r0 to r49, and the modulo sends r49 back to r0, since (49 + 1) % 50 is 0. The
  // expected text therefore lists all fifty names once and then r0 again.
  ring.classes.push_back({"top", "classes: [r0]"});
  std::string chain;
  const int length = 50;
  for (int i = 0; i < length; ++i) {
    ring.classes.push_back({"r" + std::to_string(i),
                            "classes: [r" + std::to_string((i + 1) % length) + "]"});
    chain += "r" + std::to_string(i) + " -> ";
  }
  EXPECT_EQ(merged_params(make_inventory(ring), "n"),
            "error: class inheritance cycle: " + chain + "r0");
}

// Each class includes the next, so c0 can't be laid until the other 19999 are. A walk that used a
// native call per level would need that many nested calls, so keep the walk free of recursion by
// include depth.
TEST(NodeMerge, DeepInheritanceChainDoesNotExhaustTheStack) {
  Definitions defs;
  const int depth = 20000;
  for (int i = 0; i < depth; ++i)
    defs.classes.push_back({"c" + std::to_string(i),
                            i + 1 < depth ? "classes: [c" + std::to_string(i + 1) +
                                                "]\nparameters: {v: " + std::to_string(i) + "}"
                                          : "parameters: {v: last}"});
  defs.nodes.push_back({"n", "classes: [c0]"});
  Inventory inv = make_inventory(defs);
  auto merged = inv.merge_node("n");
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged.value().classes.size(), static_cast<std::size_t>(depth));
  // The deepest class is laid first and sets v to last. Every class above it overrides v with its
  // own number, and c0 comes at the end, leaving 0.
  EXPECT_EQ(merged.value().parameters.find("v")->to_string(), "0");
}

// Pins how errors of parameters and exports are reported together. With one error on each side
// only the one in the parameters is given. With two on each side all four are listed, parameters
// first. An error in the exports alone is reported by itself.
TEST(NodeMerge, InterpolationErrorsCombine) {
  Inventory one_each =
      make_inventory({.nodes = {{"n", "parameters: {a: '${m1}'}\nexports: {b: '${m2}'}"}}});
  EXPECT_EQ(merged_params(one_each, "n"), "error: reference not found: m1");
  Inventory two_each = make_inventory(
      {.nodes = {
           {"n", "parameters: {a: '${p1}', b: '${p2}'}\nexports: {c: '${e1}', d: '${e2}'}"}}});
  EXPECT_EQ(
      merged_params(two_each, "n"),
      "error: multiple resolve errors:\n  reference not found: p1\n  reference not found: p2\n"
      "  reference not found: e1\n  reference not found: e2");
  Inventory exports_only = make_inventory({.nodes = {{"n", "exports: {c: '${e1}'}"}}});
  EXPECT_EQ(merged_params(exports_only, "n"), "error: reference not found: e1");
}

// The path in the message leads to the value where the two kinds meet: x is a dictionary on both
// sides, and only y is a list in the class and a dictionary in the node. The second check shows
// that node names are matched with regard to case.
TEST(NodeMerge, ConflictsAndUnknownNodes) {
  Inventory inv = make_inventory({
      .classes = {{"a", "parameters: {x: {y: [1]}}"}},
      .nodes = {{"n", "classes: [a]\nparameters: {x: {y: {z: 1}}}"}},
  });
  EXPECT_EQ(merged_params(inv, "n"), "error: cannot merge dictionary into list, at x:y");
  EXPECT_EQ(merged_params(inv, "N"), "error: node 'N' not found");
}

// The class's map h is extended by the node and also read through the reference r, so a merge that
// wrote into shared storage would leave y, or a resolved r, behind in the class. Merging twice
// also catches damage that only shows when the first result is built upon.
TEST(NodeMerge, DefinitionsAreNotChanged) {
  Inventory inv = make_inventory({
      .classes = {{"a", "parameters: {h: {x: 1}, r: '${h}'}"}},
      .nodes = {{"n", "classes: [a]\nparameters: {h: {y: 2}}"}},
  });
  std::string before = debug_map(inv.get_class("a")->parameters);
  ASSERT_TRUE(inv.merge_node("n").ok());
  ASSERT_TRUE(inv.merge_node("n").ok());
  EXPECT_EQ(debug_map(inv.get_class("a")->parameters), before);
}

// A short-lived merge answers exactly as a plain one (parameters, exports,
// errors), with and without an exports inventory; its blocks are cut from
// slabs and every slab it took is given back once its node is dropped.
TEST(NodeMerge, ShortLivedMergesAnswerAlikeAndGiveBackTheirSlabs) {
  namespace value = inventory::value;
  // Six hundred entries, each with its own map, list and text, make the merge large enough to need
  // more than one slab, which the count further down relies on.
  std::string many = "parameters:\n  many:\n";
  for (int i = 0; i < 600; ++i)
    many += "    entry_number_" + std::to_string(i) + ": {own: '${long_text} " + std::to_string(i) +
            "', list: [a, '${base:x}']}\n";
  Inventory inv = make_inventory({
      .classes = {{"base", "parameters: {long_text: a text longer than any inline one, "
                           "base: {x: 1, deep: {y: '${long_text}'}}, l: [1, 2]}"},
                  {"many", many},
                  {"over", "parameters: {base: {x: 2, deep: {z: 3}}, l: [3], "
                           "d: '${base:deep}', ~l: [4]}\nexports: {ip: '${base:x}'}"}},
      .nodes = {{"n", "classes: [base, many, over]\nparameters: {q: '$[exports:ip]'}"},
                {"m", "classes: [base, over]"}},
  });
  // Built once from the same inventory and passed by pointer to several merges, so it has to
  // outlive each call of `answer` that uses it.
  auto exports = inv.build_inventory_map();
  ASSERT_TRUE(exports.ok()) << exports.error().to_string();
  // Returns text, not the merged node, so the node and the slabs its values lie in are dropped
  // before the caller compares anything.
  const auto answer = [](const Inventory& in, const std::string& node,
                         inventory::merge::MergeSetup setup) {
    auto merged = in.merge_node(node, setup);
    if (!merged.ok()) return "error: " + merged.error().to_string();
    return debug_map(merged.value().parameters) + "\n" + debug_map(merged.value().exports);
  };
  // Node n holds a query, which stays unanswered without the exports inventory and is evaluated
  // with it. Node m holds none, so both kinds of node go through both settings.
  for (const std::string node : {"n", "m"}) {
    EXPECT_EQ(answer(inv, node, {.short_lived = true}), answer(inv, node, {})) << node;
    EXPECT_EQ(answer(inv, node, {.exports_inventory = &*exports, .short_lived = true}),
              answer(inv, node, {.exports_inventory = &*exports}))
        << node;
  }
  Inventory failing = make_inventory({
      .classes = {{"broken", "parameters: {long_text: a text longer than any inline one, "
                             "bad: '${nowhere}', l: ['${long_text}']}"}},
      .nodes = {{"f", "classes: [broken]"}},
  });
  EXPECT_EQ(answer(failing, "f", {.short_lived = true}), answer(failing, "f", {}));
  // rfind with position 0 can match only at the start of the string. The check is needed because
  // the comparison above would also pass if both merges wrongly succeeded.
  EXPECT_EQ(answer(failing, "f", {.short_lived = true}).rfind("error: ", 0), 0u);

  // The comparisons above hold for any build and have run by now. Only the slab counts below
  // depend on slabs being used, so the skip comes here and not at the top.
  if (!value::slab_detail::kSlabsUsed) GTEST_SKIP() << "blocks come from the heap in this build";
  // Taken after the short-lived merges above, so the slab this thread keeps for cutting is already
  // in the count and doesn't show up as a leak later.
  const std::size_t before = value::slab_detail::slabs_in_use();
  {
    auto merged = inv.merge_node("n", {.short_lived = true});
    ASSERT_TRUE(merged.ok());
    // Asks for at least two slabs more than before. With only one, the check after the scope
    // couldn't tell whether a merge gives back every slab or just its last.
    EXPECT_GT(value::slab_detail::slabs_in_use(), before + 1);
  }
  EXPECT_EQ(value::slab_detail::slabs_in_use(), before);
  {
    // A merge without the short_lived setting must leave the count alone even while its node is
    // still alive.
    auto merged = inv.merge_node("n");
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(value::slab_detail::slabs_in_use(), before);
  }
}

// The exports inventory is built from short-lived merges whose exports are
// copied out of their slabs: once built it holds none of their slabs (the
// merged maps, lists and texts of its exports were copied), and each node's
// exports are those of merging the node alone.
TEST(NodeMerge, TheExportsInventoryKeepsNoSlabOfItsMerges) {
  namespace value = inventory::value;
  // The exports mix what has to be copied out of a slab: a map and a list joined from two classes,
  // a text made from a reference, and a nested list. The long text is there so that it needs a
  // block of its own.
  Definitions defs{
      .classes = {{"base", "parameters: {long_text: a text longer than any inline one}\n"
                           "exports: {m: {a: 1}, l: [x], t: 'from ${long_text}', s: [1, [2]]}"},
                  {"over", "classes: [base]\n"
                           "exports: {m: {b: '${long_text}'}, l: ['${long_text}']}"}}};
  for (int i = 0; i < 300; ++i)
    defs.nodes.push_back({"node" + std::to_string(i),
                          "classes: [over]\nparameters: {name: a node of a rather long name " +
                              std::to_string(i) + "}\nexports: {own: '${name}', deep: {m: {c: [" +
                              std::to_string(i) + ", '${long_text}']}}}"});
  Inventory inv = make_inventory(defs);
  // The thread keeps a slab to cut from once it has cut one.
  ASSERT_TRUE(inv.merge_node("node0", {.short_lived = true}).ok());
  const std::size_t before = value::slab_detail::slabs_in_use();
  auto built = inv.build_inventory_map();
  ASSERT_TRUE(built.ok()) << built.error().to_string();
  if (value::slab_detail::kSlabsUsed) {
    // Compared while `built` is still alive. If any of its exports pointed into a merge's slab,
    // that slab would still be in use and the count would be higher.
    EXPECT_EQ(value::slab_detail::slabs_in_use(), before);
  }
  ASSERT_EQ(built.value().size(), defs.nodes.size());
  // Comparing slab counts says nothing about the copies' contents, so every node's exports are
  // also checked against a separate plain merge.
  for (const auto& [name, text] : defs.nodes) {
    auto alone = inv.merge_node(name);
    ASSERT_TRUE(alone.ok()) << name;
    EXPECT_EQ(debug_map(built.value().find(name)->exports), debug_map(alone.value().exports))
        << name;
  }
}

// The exports inventory and queries evaluated during a second merge.
TEST(Queries, ExportsInventoryAndEvaluation) {
  // web2 lives in prod while the other nodes stay in the default environment, base, and db1
  // exports no ip. These two differences decide which nodes each of the four queries picks up.
  Inventory inv = make_inventory({
      .nodes = {{"web1", "exports: {ip: 10.0.0.1, role: web}"},
                {"web2", "environment: prod\nexports: {ip: 10.0.0.2, role: web}"},
                {"db1", "exports: {role: db}"},
                {"q",
                 "parameters: {ips: '$[exports:ip]', all: '$[+allenvs exports:ip]', "
                 "webs: '$[if exports:role == web]', text: 'n=$[if exports:role == db]'}"}},
  });
  auto exports = inv.build_inventory_map();
  ASSERT_TRUE(exports.ok());
  // Node q is counted too, although it exports nothing: each merged node gets an entry.
  EXPECT_EQ(exports.value().size(), 4u);
  auto merged = inv.merge_node_with_inventory("q", exports.value());
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  const auto& p = merged.value().parameters;
  // A query sees only nodes of the asker's environment, so web2 is out, and a node lacking the
  // asked export, like db1, is left out without an error. With +allenvs, web2 joins in.
  EXPECT_EQ(p.find("ips")->debug(), "Hash({String(\"web1\"): String(\"10.0.0.1\")})");
  EXPECT_EQ(
      p.find("all")->debug(),
      "Hash({String(\"web1\"): String(\"10.0.0.1\"), String(\"web2\"): String(\"10.0.0.2\")})");
  // A query with only a condition gives a list of the names of matching nodes. web2 matches by
  // role but is in another environment.
  EXPECT_EQ(p.find("webs")->debug(), "Array([String(\"web1\")])");
  // Inside a longer string the answer is inserted in its printed form, so the result is a String
  // and not an Array.
  EXPECT_EQ(p.find("text")->debug(), "String(\"n=Array([String(\\\"db1\\\")])\")");
  // Without the exports inventory queries stay as they are.
  EXPECT_TRUE(inv.merge_node("q").value().parameters.find("ips")->is<inventory::value::InvQuery>());
  EXPECT_TRUE(inventory::merge::holds_inv_query(inv.merge_node("q").value()));
  EXPECT_FALSE(inventory::merge::holds_inv_query(inv.merge_node("web1").value()));
}

// Whether a merged node holds a query skips the lists and maps the walk
// remembered as settled; a query added under, appended to or reached
// through such a shared map is still found, after other nodes' merges
// settled the classes' maps, and the answer agrees with a walk of every
// value.
TEST(Queries, HoldsQueryFindsQueriesBesideAndBelowSettledMaps) {
  // Each node places its query differently with respect to the maps of class plain: below one, in
  // an item added to its list, beside a reference to one, or in the exports. The node last brings
  // in a reference but no query, to show that a change to a settled map is not by itself taken for
  // one.
  Inventory inv = make_inventory({
      .classes = {{"base", "parameters: {config: {a: {b: 1}, c: [x, y]}, list: [1, 2], "
                           "src: {deep: {q: '$[exports:ip]'}}, text: plain}"},
                  {"plain", "parameters: {config: {a: {b: 2}}, list: [3], more: {k: {v: 1}}}"}},
      .nodes = {{"first", "classes: [plain]"},
                {"nested", "classes: [plain]\nparameters: {config: {a: {peers: '$[exports:ip]'}}}"},
                {"appended", "classes: [plain]\nparameters: {list: [{deep: ['ip=$[exports:ip]']}]}"},
                {"referenced", "classes: [plain]\nparameters: {copy: {of: '${more}', q: [1, {x: '$[exports:ip]'}]}}"},
                {"in_exports", "classes: [plain]\nexports: {m: {n: ['$[exports:ip]']}}"},
                {"through_class", "classes: [base]"},
                {"last", "classes: [plain]\nparameters: {more: {k: {w: '${list}'}}}"}},
  });
  // The order matters, because all merges share one inventory and each may leave maps remembered
  // as settled for the next. first runs again at the end to show that the queries of other nodes
  // have not rubbed off on it.
  const struct {
    const char* node;
    bool holds;
  } cases[] = {{"first", false},     {"nested", true},        {"appended", true}, {"referenced", true},
               {"in_exports", true}, {"through_class", true}, {"last", false},    {"first", false}};
  for (const auto& c : cases) {
    auto merged = inv.merge_node(c.node);
    ASSERT_TRUE(merged.ok()) << c.node << ": " << merged.error().to_string();
    bool walked = false;
    for (auto e : merged.value().parameters) walked = walked || e.value.has_inv_query();
    for (auto e : merged.value().exports) walked = walked || e.value.has_inv_query();
    EXPECT_EQ(inventory::merge::holds_inv_query(merged.value()), c.holds) << c.node;
    EXPECT_EQ(walked, c.holds) << c.node;
  }
}

// A node that fails while the exports inventory is built is reported as not found, with the true
// reason only in cause_text. With skip_failed_nodes the build succeeds, the bad node has no entry,
// and one warning tells of it.
TEST(Queries, FailedNodeDuringBuild) {
  Definitions defs{
      .nodes = {{"good", "exports: {ip: 1}"}, {"bad", "parameters: {x: '${missing}'}"}}};
  Inventory strict = make_inventory(defs);
  auto built = strict.build_inventory_map();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().to_string(), "node 'bad' not found");
  // The real cause travels with it.
  ASSERT_TRUE(built.error().cause_text().has_value());
  EXPECT_NE(built.error().cause_text()->find("reference not found: missing"), std::string::npos);

  LogRecorder logs;
  inventory::options::MergeConfig skipping;
  skipping.skip_failed_nodes = true;
  Inventory lenient = make_inventory(defs, skipping);
  auto partial = lenient.build_inventory_map();
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial.value().size(), 1u);
  EXPECT_EQ(logs.warnings(),
            std::vector<std::string>{
                "tessellon::inventory: Ignoring failed node 'bad' during inventory build"});
}

// Four layers meet here, in the order mapped class, pillar, automatic parameters, own class. p is
// set by the first two, so the pillar wins it. k is also set by own, which comes later and wins.
// The pillar's _layrix_ name is replaced by the automatic one.
TEST(NodeMerge, PillarDataSitsBetweenMappedClassesAndAutomaticParameters) {
  Inventory inv = make_inventory({
      .classes = {{"mapped", "parameters: {p: mapped, k: mapped}"},
                  {"own", "parameters: {k: own}"}},
      .nodes = {{"n", "classes: [own]"}},
  });
  auto mapping = inventory::class_mapping::ClassMapping::parse("* mapped");
  ASSERT_TRUE(mapping.ok());
  inv.class_mappings.push_back(std::move(mapping).value());
  inv.pillar_data = read_document("{p: pillar, k: pillar, _layrix_: {name: forged}}")
                        .get<inventory::value::Hash>()
                        .map.take();
  auto merged = inv.merge_node("n");
  ASSERT_TRUE(merged.ok()) << merged.error().to_string();
  const auto& p = merged.value().parameters;
  EXPECT_EQ(p.find("p")->to_string(), "pillar");
  EXPECT_EQ(p.find("k")->to_string(), "own");
  EXPECT_EQ(p.find("_layrix_")->debug(),
            "Hash({String(\"name\"): Hash({String(\"full\"): String(\"n\"), String(\"short\"): "
            "String(\"n\")}), "
            "String(\"environment\"): String(\"base\")})");

  // Without automatic parameters the pillar's value stays.
  inv.merge_config.add_automatic_parameters = false;
  // The same inventory is merged again with just the option changed, so the option takes effect at
  // merge time and needs no new inventory.
  EXPECT_EQ(inv.merge_node("n").value().parameters.find("_layrix_")->debug(),
            "Hash({String(\"name\"): String(\"forged\")})");
}

TEST(Queries, EveryNodeMergedOnceQueryingNodesAgain) {
  Inventory inv = make_inventory({
      .nodes = {{"a", "exports: {ip: 1}"},
                {"q", "parameters: {ips: '$[exports:ip]'}"},
                {"b", "exports: {ip: 2}"}},
  });
  std::vector<std::string> order;
  inventory::merge::EveryNodeSink sink;
  // `position` is the node's place in the inventory, not a count of deliveries. A querying node
  // arrives after the others, so a caller that wants inventory order has to sort by it.
  sink.take = [&](std::size_t position, const std::string& key, inventory::elements::Node node) {
    order.push_back(std::to_string(position) + ":" + key);
    if (key == "q") {
      // Node b comes after q in the inventory, yet its ip is in the answer: queries are answered
      // once all nodes' exports are known.
      EXPECT_EQ(node.parameters.find("ips")->debug(),
                "Hash({String(\"a\"): Integer(1), String(\"b\"): Integer(2)})");
    }
  };
  ASSERT_TRUE(inventory::merge::merge_every_node(inv, sink).ok());
  // Nodes without queries as they are merged, then the querying ones.
  EXPECT_EQ(order, (std::vector<std::string>{"0:a", "2:b", "1:q"}));

  // A failing node fails as node by node: its own error before any querying
  // node, the exports build's error (with the cause) after one.
  struct Case {
    Definitions defs;
    std::string error;
  };
  // Both cases hold the same two nodes in opposite order, so the difference in the error comes
  // from the order alone.
  const Case cases[] = {
      {{.nodes = {{"bad", "parameters: {x: '${m}'}"}, {"q", "parameters: {i: '$[exports:ip]'}"}}},
       "reference not found: m"},
      {{.nodes = {{"q", "parameters: {i: '$[exports:ip]'}"}, {"bad", "parameters: {x: '${m}'}"}}},
       "node 'bad' not found"},
  };
  for (const Case& c : cases) {
    Inventory failing = make_inventory(c.defs);
    inventory::merge::EveryNodeSink quiet;
    quiet.take = [](std::size_t, const std::string&, inventory::elements::Node) {};
    auto r = inventory::merge::merge_every_node(failing, quiet);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

// Nodes asking the same questions from different environments, with
// different parameters behind `self:` operands, and inside strings: merged
// all at once (answers shared between askers, on one thread or several),
// each comes out as merging it alone gives it.
TEST(Queries, SharedAnswersAreEachAskersOwn) {
  // The twelve nodes vary on separate cycles. Every third is in prod, roles alternate, every
  // fourth exports its port as a string instead of a number, and the even ones ask queries. An
  // answer wrongly shared between two askers would therefore differ from the one merged alone.
  std::vector<std::pair<std::string, std::string>> nodes;
  const char* const roles[] = {"web", "db"};
  for (int n = 0; n < 12; ++n) {
    const std::string env = n % 3 == 0 ? "prod" : "base";
    const std::string role = roles[n % 2];
    std::string text = "environment: " + env + "\nexports: {ip: 10.0.0." + std::to_string(n) +
                       ", role: " + role + ", port: " + (n % 4 == 0 ? "'80'" : "80") + "}\n";
    if (n % 2 == 0) {
      // `wanted` alternates among the askers: nodes 0, 4 and 8 want web, nodes 2, 6 and 10 want
      // db. In prod (0 and 6) as in base, both values occur, so the same query text with
      // `self:wanted` has different right answers within one environment.
      text += "parameters:\n  wanted: " + std::string(roles[(n / 2) % 2]) + "\n";
      text += "  ips: '$[exports:ip]'\n";
      text += "  every: '$[+allenvs exports:ip]'\n";
      text += "  mine: '$[if exports:role == self:wanted]'\n";
      text += "  ports: '$[if exports:port == 80]'\n";
      text += "  said: 'peers: $[exports:role if exports:role == web]'\n";
    }
    nodes.push_back({"n" + std::to_string(n), text});
  }
  Inventory inv = make_inventory({.nodes = nodes});
  std::map<std::string, std::string> alone;
  for (auto entry : inv.nodes) {
    // Declared inside the loop so that every node starts without an exports inventory and shares
    // no answer with the node before it.
    std::optional<inventory::inv_query::ExportsInventory> exports;
    auto merged = inventory::merge::merge_node_evaluating_queries(inv, entry.key, exports);
    ASSERT_TRUE(merged.ok()) << merged.error().to_string();
    alone[entry.key] = merged_dump(merged.value());
  }
  for (std::size_t threads : {1u, 2u}) {
    std::map<std::string, std::string> together;
    inventory::merge::EveryNodeSink sink;
    sink.take = [&](std::size_t, const std::string& key, inventory::elements::Node node) {
      together[key] = merged_dump(node);
    };
    ASSERT_TRUE(inventory::merge::merge_every_node(inv, sink, threads).ok());
    EXPECT_EQ(together, alone) << threads << " threads";
  }
}

namespace {

// A random inventory of classes that include each other (shared bases,
// diamonds, names taken from parameters, missing classes when they are
// ignored), and nodes listing a few of them, repeats included.
Inventory random_inventory(unsigned seed, bool ignore_missing) {
  // A small generator of its own makes the inventory depend on the seed alone, so a failing seed
  // can be run again. Unsigned arithmetic wraps by definition, and the higher bits are used. With
  // seed 1 the first state is 1103527590, shifted down to 16838, so next(4) gives 2 and c0 draws
  // two includes.
  unsigned state = seed;
  auto next = [&](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const int kClasses = 24;
  std::vector<std::pair<std::string, std::string>> classes;
  for (int i = 0; i < kClasses; ++i) {
    const std::string c = "c" + std::to_string(i);
    std::string includes;
    auto add = [&](const std::string& name) { includes += (includes.empty() ? "" : ", ") + name; };
    const int count = static_cast<int>(next(4));
    // The last class has no later class to include. Without the second condition it would call
    // next(0), a division by zero.
    for (int k = 0; k < count && i + 1 < kClasses; ++k) {
      // Picks only classes after i, which rules out cycles. For i = 22 the draw is next(1), which
      // is 0, so j is 23, the last class.
      const int j = i + 1 + static_cast<int>(next(static_cast<unsigned>(kClasses - i - 1)));
      // Now and then by a name an included class's parameters give.
      if (next(4) == 0 && !includes.empty())
        add("'${pick" + std::to_string(j) + "}'");
      else
        add("c" + std::to_string(j));
      if (next(3) == 0) add("c" + std::to_string(j));  // listed twice
    }
    // Such a class is not defined anywhere. It is added only when missing classes are ignored,
    // since otherwise the nodes reaching it would fail for that reason.
    if (ignore_missing && next(5) == 0) add("gone" + std::to_string(i));
    std::string text = "classes: [" + includes + "]\n";
    text += "applications: [app" + std::to_string(i) +
            (next(3) == 0 ? ", ~app" + std::to_string(next(kClasses)) : "") + "]\n";
    if (next(4) == 0) text += "environment: env" + std::to_string(i) + "\n";
    // Six keys are shared among 24 classes, so the classes' entries in `common` often collide and
    // the order of merging decides the value.
    const std::string own_key = "k" + std::to_string(next(6));
    text += "parameters:\n  hits: [" + c + "]\n  common: {" + own_key + ": " + c + "}\n";
    text += "  p" + std::to_string(i) + ": " + c + "\n";
    // Every class defines all the pick parameters with the same values, so any include that brings
    // in parameters is enough to resolve a name like ${pick7}, which is then c7.
    for (int j = 0; j < kClasses; ++j)
      text += "  pick" + std::to_string(j) + ": c" + std::to_string(j) + "\n";
    // References into both a key of the class's own and the shared map, so a class taken over from
    // another node's merge would show a stale value here if its references had been resolved too
    // early.
    text += "  seen: ${p" + std::to_string(i) + "}-${common:" + own_key + "}\n";
    text += "exports:\n  e" + std::to_string(i) + ": ${p" + std::to_string(i) + "}\n";
    classes.push_back({c, text});
  }
  std::vector<std::pair<std::string, std::string>> nodes;
  for (int n = 0; n < 16; ++n) {
    std::string listed;
    const int count = 1 + static_cast<int>(next(5));
    // Draws from all classes without checking for repeats, so a node may list one class twice or
    // list a class that another of its classes includes.
    for (int k = 0; k < count; ++k) listed += (k ? ", c" : "c") + std::to_string(next(kClasses));
    nodes.push_back({"n" + std::to_string(n),
                     "classes: [" + listed + "]\nparameters: {own: n" + std::to_string(n) + "}"});
  }
  inventory::options::MergeConfig config;
  config.ignore_class_notfound = ignore_missing;
  config.warn_on_ignored_class = ignore_missing;
  // A name taken from parameters fails where the class that gives it was
  // merged before: such nodes are left out and compared by their errors.
  config.skip_failed_nodes = true;
  config.compile_regexps();
  return make_inventory({.classes = classes, .nodes = nodes}, std::move(config));
}

}  // namespace

// Merging every node at once takes over whole classes merged for earlier
// nodes; every node must come out exactly as merging it alone gives it (or
// fail with the same error), and the exports inventory hold exactly those
// merges' exports.
TEST(NodeMerge, EveryNodeAtOnceEqualsEachNodeAlone) {
  // Counted over all seeds and checked at the end. Without them, a change to the generator could
  // leave only trivial inventories and the comparisons would still pass.
  std::size_t merged_nodes = 0, failed_nodes = 0, missing_warnings = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const bool ignore_missing = seed % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed));
    Inventory inv = random_inventory(seed, ignore_missing);
    LogRecorder logs;
    std::map<std::string, std::string> alone;
    // The reference answers are made first, one merge per node with nothing shared through a memo.
    // Failures are stored as text in the same map, so one comparison covers results and errors.
    for (auto entry : inv.nodes) {
      auto merged = inv.merge_node(entry.key);
      alone[entry.key] =
          merged.ok() ? merged_dump(merged.value()) : "error: " + merged.error().to_string();
      ++(merged.ok() ? merged_nodes : failed_nodes);
    }
    // Skipped missing classes are logged for every node as merging it alone does.
    const std::vector<std::string> alone_events = logs.events_of("tessellon::inventory::merge");
    // A sink that keeps no value of the nodes gets them from short-lived
    // merges, alike.
    for (const bool keeps_values : {true, false}) {
      SCOPED_TRACE(keeps_values ? "keeping values" : "keeping none");
      // Drops the events of the previous run. alone_events is a copy, so it is not affected.
      logs.clear();
      std::map<std::string, std::string> together;
      inventory::merge::EveryNodeSink sink;
      sink.keeps_values = keeps_values;
      sink.take = [&](std::size_t, const std::string& key, inventory::elements::Node node) {
        together[key] = merged_dump(node);
      };
      // With skip_failed_nodes a failed node doesn't end the run but arrives here instead of at
      // `take`. The same "error: " form is used as in `alone`.
      sink.skipped = [&](const std::string& key, const inventory::Error& error) {
        together[key] = "error: " + error.to_string();
      };
      ASSERT_TRUE(inventory::merge::merge_every_node(inv, sink).ok());
      EXPECT_EQ(together, alone);
      EXPECT_EQ(logs.events_of("tessellon::inventory::merge"), alone_events);
    }
    missing_warnings += alone_events.size();

    auto exports = inv.build_inventory_map();
    ASSERT_TRUE(exports.ok());
    for (auto entry : inv.nodes) {
      const auto* built = exports.value().find(entry.key);
      auto merged = inv.merge_node(entry.key);
      // A node must have an entry in the exports inventory exactly when merging it alone succeeds.
      // An entry for a failed node is as wrong as a missing one for a good node.
      ASSERT_EQ(built != nullptr, merged.ok()) << entry.key;
      if (built) {
        EXPECT_EQ(debug_map(built->exports), debug_map(merged.value().exports)) << entry.key;
      }
    }
  }
  // The cases cover both outcomes.
  EXPECT_GT(merged_nodes, 100u);
  // The 40 seeds give 16 nodes each, 640 merges in all, so these lower bounds leave much room for
  // a change in the generator's draws.
  EXPECT_GT(failed_nodes, 10u);
  EXPECT_GT(missing_warnings, 10u);
}

namespace {

// A merge as the observer hears it, one line per call.
class HeardSteps final : public inventory::merge::MergeObserver {
 public:
  std::vector<std::string> lines;

  // `resolved` is null when the name's references could not be worked out, so it is tested before
  // it is read.
  void class_listed(inventory::merge::ClassListing, const inventory::elements::Class*, std::size_t,
                    const std::string& written, const std::string* resolved) override {
    lines.push_back("listed " + written +
                    (resolved ? " as " + *resolved : std::string(" unresolved")));
  }
  // Records the layer's own parameters, which makes both the order of layers and their contents
  // part of a comparison. Exports and sources are not recorded.
  void layer(inventory::merge::LayerKind, std::string_view name,
             const std::optional<inventory::elements::Source>&,
             const inventory::value::Map& parameters, const inventory::value::Map&) override {
    lines.push_back("layer " + std::string(name) + " " + debug_map(parameters));
  }
  void merged(const inventory::value::Map& parameters, const inventory::value::Map&) override {
    lines.push_back("merged " + debug_map(parameters));
  }
  void merging_again() override { lines.push_back("again"); }
};

// plain exports an ip and asks nothing, while q asks for it. That is the smallest inventory in
// which one node needs a second merge and the other doesn't.
Definitions querying_inventory() {
  return {.classes = {{"c", "parameters: {k: v}"}},
          .nodes = {{"plain", "classes: [c]\nexports: {ip: 1}"},
                    {"q", "classes: [c]\nparameters: {ips: '$[exports:ip]'}"}}};
}

}  // namespace

// Merging as callers hand nodes out: a node whose values hold a query is
// merged a second time with the exports inventory, built once into the
// cache; an observer hears the first merge, then merging_again, then the
// second.
TEST(QueryMerge, SecondMergeOnlyForQueriesAndTheObserverHearsBoth) {
  Inventory inv = make_inventory(querying_inventory());
  // Gives the lines of a single merge without an exports inventory, the yardstick for what is
  // expected below.
  auto once = [&](const char* name) {
    HeardSteps heard;
    EXPECT_TRUE(inv.merge_node(name, {.observer = &heard}).ok());
    return heard.lines;
  };
  struct Case {
    const char* node;
    bool builds_exports;
    std::string ips;
  };
  const Case cases[] = {
      {"plain", false, "none"},
      {"q", true, "Hash({String(\"plain\"): Integer(1)})"},
  };
  for (const Case& c : cases) {
    std::optional<inventory::inv_query::ExportsInventory> cache;
    HeardSteps heard;
    auto merged = inventory::merge::merge_node_evaluating_queries(inv, c.node, cache, &heard);
    ASSERT_TRUE(merged.ok()) << c.node << ": " << merged.error().to_string();
    const inventory::value::Value* ips = merged.value().parameters.find("ips");
    EXPECT_EQ(ips ? ips->debug() : "none", c.ips) << c.node;
    EXPECT_EQ(cache.has_value(), c.builds_exports) << c.node;
    std::vector<std::string> expected = once(c.node);
    // The second merge is expected to sound exactly like the first, its "merged" line included.
    // That line still shows the query, so `merged` is heard before queries are answered.
    if (c.builds_exports) {
      expected.push_back("again");
      std::vector<std::string> second = once(c.node);
      expected.insert(expected.end(), second.begin(), second.end());
    }
    EXPECT_EQ(heard.lines, expected) << c.node;

    // Without an observer the answer is the same.
    std::optional<inventory::inv_query::ExportsInventory> unobserved;
    // Gets an empty cache of its own. With the one filled above, this call would not build the
    // exports inventory itself.
    auto answer = inventory::merge::merge_node_evaluating_queries(inv, c.node, unobserved);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(merged_dump(answer.value()), merged_dump(merged.value())) << c.node;
  }
}

TEST(QueryMerge, AGivenCacheIsUsedAndAFailedBuildIsTheResult) {
  Inventory inv = make_inventory(querying_inventory());
  std::optional<inventory::inv_query::ExportsInventory> cache;
  // The cache is filled by hand with a node the inventory doesn't have. The answer names only that
  // node and not plain, which shows that a cache with a value is used as it is and not rebuilt.
  cache.emplace();
  inventory::value::Map other;
  other.insert_new(inventory::value::Key("ip"), inventory::value::Value::integer(9));
  // The environment has to be base, the one q is in, or the query would pass over this entry.
  cache->insert_new("elsewhere", inventory::inv_query::NodeInventory{other, "base"});
  auto merged = inventory::merge::merge_node_evaluating_queries(inv, "q", cache);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged.value().parameters.find("ips")->debug(),
            "Hash({String(\"elsewhere\"): Integer(9)})");

  Definitions failing = querying_inventory();
  failing.nodes.push_back({"bad", "parameters: {x: '${missing}'}"});
  Inventory strict = make_inventory(failing);
  std::optional<inventory::inv_query::ExportsInventory> empty;
  HeardSteps heard;
  auto failed = inventory::merge::merge_node_evaluating_queries(strict, "q", empty, &heard);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "node 'bad' not found");
  // After a failed build the cache stays empty, so a later call with it does not take a partial
  // inventory for a finished one.
  EXPECT_FALSE(empty.has_value());
  // The observer heard the first merge only.
  EXPECT_EQ(std::count(heard.lines.begin(), heard.lines.end(), "again"), 0);
  EXPECT_EQ(heard.lines.back().rfind("merged ", 0), 0u);
}

// A merge by name with a memo fills it, and takes over what it kept; while
// an observer listens the memo is left alone, so that every class is heard.
TEST(NodeMerge, TheMemoIsFilledUnlessAnObserverListens) {
  // Without automatic parameters nothing in the merged values depends on the node's name, so the
  // results of n1 and n2 can be compared with each other.
  inventory::options::MergeConfig config;
  config.add_automatic_parameters = false;
  Inventory inv = make_inventory(
      {
          .classes = {{"base", "parameters: {a: 1}"}, {"c", "classes: [base]\nparameters: {b: 2}"}},
          .nodes = {{"n1", "classes: [c]"}, {"n2", "classes: [c]"}},
      },
      config);
  // Sized by the inventory's class table, since entries are found by a class's place in it. The
  // memo belongs to this one inventory.
  inventory::merge::ClassMergeMemo memo(inv.classes.places());
  HeardSteps heard;
  auto observed = inv.merge_node("n1", {.observer = &heard, .memo = &memo});
  ASSERT_TRUE(observed.ok());
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(std::count(heard.lines.begin(), heard.lines.end(), "listed base as base"), 1);

  auto first = inv.merge_node("n1", {.memo = &memo});
  ASSERT_TRUE(first.ok());
  // c is kept; base, which includes no class, is laid where it is listed
  // and never kept.
  ASSERT_EQ(memo.size(), 1u);
  EXPECT_NE(memo.find(inv.classes.place_of(inv.get_class("c"))), nullptr);
  auto taken_over = inv.merge_node("n2", {.memo = &memo});
  // n2 lists the same class as n1, so c's finished merge can come from the memo. The comparisons
  // below show that this gives what n1 got by merging it in full.
  ASSERT_TRUE(taken_over.ok());
  // The same merge whichever way it went (the names aside).
  for (const auto* n : {&observed.value(), &first.value()})
    EXPECT_EQ(merged_dump(*n).substr(2), merged_dump(taken_over.value()).substr(2));
  // The dump starts with the node's name, two characters here, which is what substr(2) cuts off
  // above. It is followed by environment, classes, applications (none), parameters and exports.
  EXPECT_EQ(merged_dump(taken_over.value()),
            "n2 | base | base,c |  | Hash({String(\"a\"): Integer(1), String(\"b\"): Integer(2)}) "
            "| Hash({})");
}

// Of merges finishing one class at once, the first keeps its entry and every
// other is handed that one; only kept classes use up the room.
TEST(NodeMerge, TheMemoKeepsTheFirstEntryOfAClass) {
  using Memo = inventory::merge::ClassMergeMemo;
  // Covers class places 0 to 2 with room for two entries, so running out of room can be reached
  // with a class still waiting.
  Memo memo(3, 2);
  Memo::Entry first, second;
  first.acc.environment = "first";
  second.acc.environment = "second";
  const Memo::Entry* kept = memo.keep(1, std::move(first));
  // The pointer handed back is the one from the first call and its contents are unchanged, so a
  // merge holding it is not disturbed by a later one finishing the same class.
  EXPECT_EQ(memo.keep(1, std::move(second)), kept);
  EXPECT_EQ(kept->acc.environment, "first");
  EXPECT_EQ(memo.find(1), kept);
  EXPECT_EQ(memo.find(0), nullptr);
  EXPECT_EQ(memo.find(3), nullptr);  // past the class table
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_FALSE(memo.may_keep(1));  // kept already
  EXPECT_FALSE(memo.may_keep(3));  // a class added after the memo was made
  // Shows that the second keep(1) used no room. Had it been counted, both entries would be taken
  // and class 2 turned away.
  EXPECT_TRUE(memo.may_keep(2));
  memo.keep(2, Memo::Entry{});
  EXPECT_FALSE(memo.may_keep(0));  // no room left

  Memo shared(1);
  // Given its full size before the threads start, so each thread writes to a slot of its own and
  // nothing is moved. The index t is captured by value, because the loop goes on changing it while
  // the threads run.
  std::vector<const Memo::Entry*> handed(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < handed.size(); ++t)
    threads.emplace_back([&, t] { handed[t] = shared.keep(0, Memo::Entry{}); });
  for (std::thread& thread : threads) thread.join();
  for (const Memo::Entry* entry : handed) EXPECT_EQ(entry, shared.find(0));
  EXPECT_EQ(shared.size(), 1u);
}

// A class that includes none is laid where it is listed when no observer
// listens; the answer (or the error) is the one a frame of its own gives.
TEST(NodeMerge, AClassIncludingNoneMergesAsThroughAFrameOfItsOwn) {
  struct Case {
    const char* name;
    Definitions defs;
  };
  // Each case is merged by both routes and only the two results are compared. No case states its
  // expected answer, so a change that affects both routes alike has to be caught by the other
  // tests.
  const Case cases[] = {
      {"a leaf's environment, or the unnamed one, is the receiver's",
       {.classes = {{"env", "environment: prod\nparameters: {a: 1}"},
                    {"plain", "parameters: {b: 2}"},
                    {"top", "classes: [env, plain]"}},
        .nodes = {{"n", "classes: [top]"}}}},
      {"applications with negations",
       {.classes = {{"x", "applications: [a, ~b, c]"},
                    {"y", "applications: [b, ~a]"},
                    {"top", "classes: [x]\napplications: [d]"}},
        .nodes = {{"n", "classes: [top, y]\napplications: [~c]"}}}},
      {"prefixed keys take a frame",
       {.classes = {{"base", "parameters: {k: [1], m: {x: 1}}"},
                    {"over", "parameters: {~k: [2], =m: {y: 2}}"},
                    {"top", "classes: [base, over]"}},
        .nodes = {{"n", "classes: [top]"}}}},
      {"a leaf listed again is merged once",
       {.classes = {{"leaf", "parameters: {l: [x]}"},
                    {"a", "classes: [leaf]\nparameters: {l: [a]}"},
                    {"b", "classes: [leaf, a]\nparameters: {l: [b]}"}},
        .nodes = {{"n", "classes: [leaf, b, leaf]"}}}},
      {"a leaf's conflict is the same error",
       {.classes = {{"list", "parameters: {k: [1]}"},
                    {"hash", "parameters: {k: {a: 1}}"}},
        .nodes = {{"n", "classes: [list, hash]"}}}},
      {"references into leaves",
       {.classes = {{"leaf", "parameters: {a: {b: 1}, c: '${a:b}'}"},
                    {"top", "classes: [leaf]\nparameters: {d: '${c}-${a:b}'}"}},
        .nodes = {{"n", "classes: [top]"}}}},
  };
  for (const Case& c : cases) {
    Inventory inv = make_inventory(c.defs);
    HeardSteps heard;  // a listener takes every class through a frame of its own
    auto framed = inv.merge_node("n", {.observer = &heard});
    auto laid = inv.merge_node("n");
    // Compared first, so that the branches below read a value only where there is one. The list
    // and hash case is there to fail by both routes, and its error text must match.
    ASSERT_EQ(framed.ok(), laid.ok()) << c.name;
    if (framed.ok())
      EXPECT_EQ(merged_dump(laid.value()), merged_dump(framed.value())) << c.name;
    else
      EXPECT_EQ(laid.error().to_string(), framed.error().to_string()) << c.name;
  }
}

namespace {

// The class steps of a merge as the observer hears them, one line per call.
class HeardClassSteps final : public inventory::merge::MergeObserver {
 public:
  std::vector<std::string> lines;

  void class_listed(inventory::merge::ClassListing, const inventory::elements::Class*, std::size_t,
                    const std::string& written, const std::string*) override {
    lines.push_back("listed " + written);
  }
  void class_handled(inventory::merge::ClassHandling handling) override {
    using H = inventory::merge::ClassHandling;
    // Indexed by the enumerator's number, so the texts must stand in the order of the enum. The
    // assertion stops the build if a value is inserted before Unresolved, which would shift the
    // texts.
    const char* names[] = {"merging",     "already merged", "missing, skipped",
                           "in progress", "missing",        "unresolved"};
    static_assert(static_cast<int>(H::Unresolved) == 5);
    lines.push_back(std::string("  ") + names[static_cast<int>(handling)]);
  }
  void layer(inventory::merge::LayerKind kind, std::string_view name,
             const std::optional<inventory::elements::Source>&, const inventory::value::Map&,
             const inventory::value::Map&) override {
    // Layers of other kinds, such as the node's own values, leave no line, so the expected lists
    // hold class steps only.
    if (kind == inventory::merge::LayerKind::Class) lines.push_back("layer " + std::string(name));
  }
  void merged(const inventory::value::Map&, const inventory::value::Map&) override {}
};

}  // namespace

// Every class name heard is followed at once by what the walk did with it;
// only a class being merged is followed by its includes, then its layer.
TEST(NodeMerge, TheObserverHearsHowEachClassNameIsHandled) {
  struct Case {
    const char* name;
    Definitions definitions;
    std::vector<std::string> expected;
  };
  // In the first case b is merged inside a, so its layer comes before a's, and the node's own
  // mention of b is then only noted. In the cases that fail, the cycle and the unresolved name,
  // the lines stop at the failing step and no layer follows.
  const std::vector<Case> cases = {
      {"merged, then met again",
       {.classes = {{"a", "classes: [b]"}, {"b", ""}}, .nodes = {{"n", "classes: [a, b]"}}},
       {"listed a", "  merging", "listed b", "  merging", "layer b", "layer a", "listed b",
        "  already merged"}},
      {"a cycle",
       {.classes = {{"a", "classes: [b]"}, {"b", "classes: [a]"}},
        .nodes = {{"n", "classes: [a]"}}},
       {"listed a", "  merging", "listed b", "  merging", "listed a", "  in progress"}},
      {"missing, skipped",
       {.classes = {{"a", "classes: [gone]"}}, .nodes = {{"n", "classes: [a]"}}},
       {"listed a", "  merging", "listed gone", "  missing, skipped", "layer a"}},
      {"unresolved",
       {.nodes = {{"n", "classes: ['${nope}']"}}},
       {"listed ${nope}", "  unresolved"}},
  };
  for (const Case& c : cases) {
    // Every case runs with missing classes ignored. Two of the merges fail even so, and their
    // results are dropped, since the steps heard up to that point are what is compared.
    Inventory inv = make_inventory(c.definitions, ignoring_missing_classes());
    HeardClassSteps heard;
    (void)inv.merge_node("n", {.observer = &heard});
    EXPECT_EQ(heard.lines, c.expected) << c.name;
  }
  // The same kind of missing name without the option is heard as "missing" and not "missing,
  // skipped", and the merge fails.
  Inventory strict = make_inventory({.nodes = {{"n", "classes: [gone]"}}});
  HeardClassSteps heard;
  EXPECT_FALSE(strict.merge_node("n", {.observer = &heard}).ok());
  EXPECT_EQ(heard.lines, (std::vector<std::string>{"listed gone", "  missing"}));
}
