/*
 * Runs the interpolation calls on small hand-built trees and compares the outcome with expected
 * text: the debug form of the resolved value, or the error's message. Helpers wrap a root map in a
 * Hash that shares it, call interpolate with that same map as the place where references are
 * looked up, and render what comes back. Most tests are tables of named rows fed through these
 * helpers; others hold on to the value to check sharing, leftover walk state or warnings. The
 * later tests build very deep or fast-growing trees to pin where the nesting and answer-size
 * bounds end a call, the deep ones mostly on a thread with a small stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

#include "inventory/interpolation/interpolation.h"
#include "inventory/interpolation/walk.h"
#include "inventory/inv_query/exports_inventory.h"
#include "log/log.h"
#include "log_recorder.h"
#include "param_tree.h"

namespace ip = tessellon::inventory::interpolation;
namespace iq = tessellon::inventory::inv_query;
using tessellon::inventory::options::MergeConfig;
using namespace param_tree;
using v::Value;

namespace {

// Only the collect flag is set; the other options keep their defaults until the test changes them
// on the returned copy.
MergeConfig collecting(bool collect) {
  MergeConfig config;
  config.collect_resolve_errors = collect;
  return config;
}

// Interpolates the whole root the way a node merge does (a Hash sharing the
// root map) and renders the resolved map or the error text.
std::string resolve_all(const v::Map& root, const MergeConfig& config = {}) {
  // The value and the lookup map start as the same data, so a walk that edited in place would
  // change the targets of references it has yet to read.
  Value params = Value::hash(root);
  auto r = ip::interpolate(params, root, config);
  if (!r) return r.error().to_string();
  return params.debug();
}

// The same, rendering only the entry `key` of the result.
std::string resolve_entry(const v::Map& root, const char* key, const MergeConfig& config = {}) {
  // The whole root is resolved, not just `key`, so a failure in a sibling entry is returned in
  // place of the entry. Each row's other entries must therefore resolve as well.
  Value params = Value::hash(root);
  auto r = ip::interpolate(params, root, config);
  if (!r) return r.error().to_string();
  // A key that is gone after the walk shows as "(absent)", which fails the comparison with a
  // readable text instead of dereferencing null.
  const Value* found = params.get<v::Hash>().map->find(key);
  return found ? found->debug() : "(absent)";
}

// `expected` is compared with what resolve_entry returns, so it may hold an error text as well as
// a debug form.
struct EntryCase {
  const char* name;
  v::Map root;
  const char* key;
  std::string expected;
};

// What a reference turns into depends on where it stands. With a = 1, the text "${a}" alone
// becomes Integer(1) and keeps the target's kind, while "x${a}" has to stay a string and becomes
// String("x1").
TEST(Interpolation, ResolvesReferencesByTheirPlace) {
  const std::string hash_kv = "Hash({String(\"k\"): String(\"v\")})";
  // A nested reference is turned into text first, and that text is then split at its colons: k =
  // "x:y" makes ${a:${k}} walk a, x, y and reach 7. The two text forms differ for null: inside a
  // string it adds nothing, so "x${a}y" gives "xy", but inside a path it gives the key "Null".
  const EntryCase cases[] = {
      {"whole reference takes the integer", map({{"a", 1}, {"b", "${a}"}}), "b", "Integer(1)"},
      {"reference in a string renders decimal", map({{"a", 1}, {"b", "x${a}"}}), "b",
       "String(\"x1\")"},
      {"whole reference takes the hash", map({{"a", hash({{"k", "v"}})}, {"b", "${a}"}}), "b",
       hash_kv},
      {"hash in a string renders its debug form", map({{"a", hash({{"k", "v"}})}, {"b", "x${a}"}}),
       "b", "String(\"xHash({String(\\\"k\\\"): String(\\\"v\\\")})\")"},
      {"null in a string renders nothing", map({{"a", nullptr}, {"b", "x${a}y"}}), "b",
       "String(\"xy\")"},
      {"boolean in a string", map({{"a", boolean(true)}, {"b", "x${a}"}}), "b",
       "String(\"xtrue\")"},
      {"real keeps its text", map({{"a", real("1.50")}, {"b", "x${a}"}}), "b", "String(\"x1.50\")"},
      {"whole reference takes the real", map({{"a", real("1e3")}, {"b", "${a}"}}), "b",
       "Real(\"1e3\")"},
      {"list in a string renders its debug form", map({{"a", list({1})}, {"b", "x${a}"}}), "b",
       "String(\"xArray([Integer(1)])\")"},
      {"two references in one string", map({{"a", 1}, {"c", "z"}, {"b", "${a}-${c}"}}), "b",
       "String(\"1-z\")"},
      {"path into a hash", map({{"a", hash({{"b", 1}})}, {"c", "${a:b}"}}), "c", "Integer(1)"},
      {"a path splits at its colons, not at its keys",
       map({{"a:b", 1}, {"a", hash({{"b", 2}})}, {"c", "${a:b}"}}), "c", "Integer(2)"},
      {"a kept backslash before a colon splits there too",
       map({{"a\\", hash({{"b", 3}})}, {"a\\:b", 4}, {"c", "${a\\:b}"}}), "c", "Integer(3)"},
      {"a key long enough to be shared is found by its text",
       map({{"a_rather_long_key_name", hash({{"another_long_key_name", 5}})},
            {"c", "${a_rather_long_key_name:another_long_key_name}"}}),
       "c", "Integer(5)"},
      {"nested reference names the key",
       map({{"k", "b"}, {"a", hash({{"b", 2}})}, {"c", "${a:${k}}"}}), "c", "Integer(2)"},
      {"nested null renders as Null",
       map({{"k", nullptr}, {"a", hash({{"Null", 5}})}, {"c", "${a:${k}}"}}), "c", "Integer(5)"},
      {"nested integer renders decimal",
       map({{"k", 7}, {"a", hash({{"7", 5}})}, {"c", "${a:${k}}"}}), "c", "Integer(5)"},
      {"nested text x:y addresses two levels",
       map({{"k", "x:y"}, {"a", hash({{"x", hash({{"y", 7}})}})}, {"c", "${a:${k}}"}}), "c",
       "Integer(7)"},
      {"nested reference is itself resolved",
       map({{"k", "${j}"}, {"j", "b"}, {"a", hash({{"b", 3}})}, {"c", "${a:${k}}"}}), "c",
       "Integer(3)"},
      {"chain resolves to the end", map({{"a", "${b}"}, {"b", "${c}"}, {"c", 3}}), "a",
       "Integer(3)"},
      {"reference inside a list", map({{"a", 1}, {"l", list({"${a}", "x"})}}), "l",
       "Array([Integer(1), String(\"x\")])"},
      {"target's own references are resolved",
       map({{"a", list({"${b}"})}, {"b", 2}, {"c", "${a}"}}), "c", "Array([Integer(2)])"},
      {"references deep in a referenced hash",
       map({{"a", hash({{"x", hash({{"y", "${b}"}})}})}, {"b", "v"}, {"c", "${a}"}}), "c",
       "Hash({String(\"x\"): Hash({String(\"y\"): String(\"v\")})})"},
      {"empty path names the empty key", map({{"", 4}, {"a", "${}"}}), "a", "Integer(4)"},
      {"override marker is unwrapped", map({{"a", 1}, {"b", override_of("${a}")}}), "b",
       "Integer(1)"},
      {"constant marker is unwrapped", map({{"a", 1}, {"b", constant_of(hash({{"x", "${a}"}}))}}),
       "b", "Hash({String(\"x\"): Integer(1)})"},
      {"query stays without an inventory", map({{"q", "$[exports:ip]"}}), "q",
       "InvQuery(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: "
       "Value, "
       "value_path: Some([\"ip\"]), condition: None })"},
      {"deferred merge in the tree is finished",
       map({{"a", hash({{"y", 2}})}, {"d", deferred({"${a}", hash({{"x", 1}})})}}), "d",
       "Hash({String(\"y\"): Integer(2), String(\"x\"): Integer(1)})"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed.
  for (const EntryCase& c : cases) EXPECT_EQ(resolve_entry(c.root, c.key), c.expected) << c.name;
}

// With collecting on, missing references are gathered in walk order and reported together; with it
// off the first one ends the call. A single collected error keeps its plain text, without the
// "multiple resolve errors" heading. A cycle ends the call in either mode and hides what was
// collected before it.
TEST(Interpolation, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    v::Map root;
    bool collect;
    std::string expected;
  };
  // A cycle's text starts at the path that repeats. For a = ${b}, b = ${a}, the walk enters entry
  // a, follows b, then a, and meets b again: "b -> a -> b". The entry's own key is not on the
  // stack, only the reference paths followed, which is why a = ${a} reads "a -> a". For the same
  // reason c and x, which merely lead into a cycle, do not appear in its text.
  const Case cases[] = {
      {"missing reference", map({{"x", "${m}"}}), true, "reference not found: m"},
      {"missing references collected", map({{"x", "${m}"}, {"y", "${n}"}}), true,
       "multiple resolve errors:\n  reference not found: m\n  reference not found: n"},
      {"first missing reference without collecting", map({{"x", "${m}"}, {"y", "${n}"}}), false,
       "reference not found: m"},
      {"missing reference inside a string is collected",
       map({{"x", "a${m}b"}, {"y", list({"${n}"})}}), true,
       "multiple resolve errors:\n  reference not found: m\n  reference not found: n"},
      {"missing key under a hash", map({{"a", hash({{"b", 1}})}, {"c", "${a:c}"}}), true,
       "reference not found: a:c"},
      {"lists are not addressable", map({{"a", list({1, 2})}, {"c", "${a:0}"}}), true,
       "reference not found: a:0"},
      {"integer keys are not addressable",
       map({{"a", hash({{v::Key::integer(1), 5}})}, {"c", "${a:1}"}}), true,
       "reference not found: a:1"},
      {"path through a scalar", map({{"a", 1}, {"c", "${a:b}"}}), true, "reference not found: a:b"},
      {"empty piece of a nested path stays",
       map({{"k", "b:"}, {"a", hash({{"b", 1}})}, {"c", "${a:${k}}"}}), true,
       "reference not found: a:b:"},
      {"missing nested reference", map({{"a", hash({{"b", 1}})}, {"c", "${a:${k}}"}}), true,
       "reference not found: k"},
      {"missing nested reference without collecting", map({{"c", "${a:${k}}"}, {"d", "${m}"}}),
       false, "reference not found: k"},
      {"missing inner path of a nested reference", map({{"c", "${a:${k:${j}}}"}}), true,
       "reference not found: j"},
      {"two-step cycle", map({{"a", "${b}"}, {"b", "${a}"}}), true,
       "circular reference: b -> a -> b"},
      {"self reference", map({{"a", "${a}"}}), true, "circular reference: a -> a"},
      {"self reference inside a string", map({{"a", "x${a}"}}), true, "circular reference: a -> a"},
      {"entry below a cycle is not in the chain",
       map({{"c", "${x}"}, {"x", "${a}"}, {"a", "${b}"}, {"b", "${a}"}}), true,
       "circular reference: a -> b -> a"},
      {"cycle through a nested reference", map({{"a", "${${a}}"}}), true,
       "circular reference: a -> a"},
      {"cycle through a nested key", map({{"k", "${x:${k}}"}, {"x", hash({})}}), true,
       "circular reference: k -> k"},
      {"cycle wins over collected errors", map({{"x", "${m}"}, {"a", "${a}"}}), true,
       "circular reference: a -> a"},
      {"cycle inside a referenced hash", map({{"a", hash({{"x", "${b}"}})}, {"b", "${a:x}"}}), true,
       "circular reference: b -> a:x -> b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_all(c.root, collecting(c.collect)), c.expected) << c.name;
}

// The order matters to whoever reads the message: errors of the merged list follow those already
// held, so a comes before b and the cycle text last.
TEST(Interpolation, ErrorListCombinesInOrder) {
  ip::ResolveErrorList params;
  params.push(ip::Error::reference_not_found("a"));
  ip::ResolveErrorList exports;
  exports.push(ip::Error::reference_not_found("b"));
  exports.push(ip::Error::circular_reference("c -> c"));
  // Merging takes over the other list's contents, so `exports` must not be read after this.
  params.merge(std::move(exports));
  auto r = std::move(params).into_result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ip::Error::Kind::Multiple);
  // The merged errors form one flat list. Had the second list been kept as a nested group, the
  // count would be 2 instead of 3.
  EXPECT_EQ(r.error().errors().size(), 3u);
  EXPECT_EQ(r.error().to_string(),
            "multiple resolve errors:\n  reference not found: a\n  reference not found: b\n"
            "  circular reference: c -> c");
  // An empty list turns into success, so callers can convert it without checking first whether
  // anything was collected.
  EXPECT_TRUE(ip::ResolveErrorList().into_result());
}

// The root holds one entry for each shape the walk has to rewrite: a direct reference, a chain, a
// reference inside a hash and inside a list, and one under a marker. Each takes its own path
// through the code and could leak an edit into the shared map.
TEST(Interpolation, RootIsNeverChanged) {
  const v::Map root = map({{"a", "${b}"},
                           {"b", "${c}"},
                           {"c", 3},
                           {"h", hash({{"x", "${c}"}})},
                           {"l", list({"${c}"})},
                           {"m", override_of("${c}")}});
  // The text is taken before the call because the root shares its maps and lists with the value;
  // comparing the two afterwards could not show a change made to both.
  const std::string before = Value::hash(root).debug();
  Value params = Value::hash(root);
  ASSERT_TRUE(ip::interpolate(params, root, MergeConfig{}));
  EXPECT_EQ(Value::hash(root).debug(), before);
  EXPECT_EQ(
      params.debug(),
      "Hash({String(\"a\"): Integer(3), String(\"b\"): Integer(3), String(\"c\"): Integer(3), "
      "String(\"h\"): Hash({String(\"x\"): Integer(3)}), String(\"l\"): Array([Integer(3)]), "
      "String(\"m\"): Integer(3)})");
}

TEST(Interpolation, RootHeldOnlyByTheValueIsNeverChanged) {
  // The value is the only holder of the root map: edits must still copy.
  Value params = hash({{"a", "${b}"}, {"b", 2}, {"h", hash({{"x", "${b}"}})}});
  // The lookup map is a reference into the map that params holds, not a copy. The walk reads its
  // targets from here while it replaces entries in params.
  const v::Map& root = *params.get<v::Hash>().map;
  const Value keep_alive = params;  // so the root outlives the call for the check below
  const std::string before = keep_alive.debug();
  ASSERT_TRUE(ip::interpolate(params, root, MergeConfig{}));
  // The comparison reaches down to h's inner hash too, so an edit that copied only the top map and
  // wrote through to the nested one would be noticed.
  EXPECT_EQ(keep_alive.debug(), before);
  EXPECT_EQ(params.debug(),
            "Hash({String(\"a\"): Integer(2), String(\"b\"): Integer(2), String(\"h\"): "
            "Hash({String(\"x\"): Integer(2)})})");
}

// Checks identity, not equal content: same_as must hold between the handles in the result and
// those in the root. A walk that rebuilt subtrees without references would still print the same
// text but fail here.
TEST(Interpolation, UntouchedSubtreesStayShared) {
  const v::Map root = map({{"big", hash({{"x", list({1, 2})}, {"y", hash({{"z", "w"}})}})},
                           {"ref", "${big}"},
                           {"calm", list({1})}});
  Value params = Value::hash(root);
  // A second holder of the starting map, so the walk cannot take the map as its own and edit it in
  // place.
  const Value before = params;
  ASSERT_TRUE(ip::interpolate(params, root, MergeConfig{}));
  const v::Map& out = *params.get<v::Hash>().map;
  EXPECT_TRUE(out.find("big")->get<v::Hash>().map.same_as(root.find("big")->get<v::Hash>().map));
  // The reference takes over the target's own map instead of a copy of it. Referencing a large
  // subtree without references many times therefore does not multiply its maps.
  EXPECT_TRUE(out.find("ref")->get<v::Hash>().map.same_as(root.find("big")->get<v::Hash>().map));
  EXPECT_TRUE(
      out.find("calm")->get<v::Array>().items.same_as(root.find("calm")->get<v::Array>().items));

  // A tree without references is not copied at all.
  const v::Map quiet = map({{"a", hash({{"b", list({1})}})}});
  Value same = Value::hash(quiet);
  // Keeps the starting map alive and known, so the check after the call can tell "not touched"
  // from "replaced by an equal map".
  const Value held = same;
  ASSERT_TRUE(ip::interpolate(same, quiet, MergeConfig{}));
  EXPECT_TRUE(same.get<v::Hash>().map.same_as(held.get<v::Hash>().map));
}

TEST(Interpolation, CollectedMissingReferencesBecomeNullAndTheWalkGoesOn) {
  // With the list, missing references leave Null (whole) or nothing (inside a
  // string) while the rest resolves; the call still fails with every error.
  const v::Map root = map({{"a", 1}, {"x", "${m}"}, {"y", "p${n}q${a}"}});
  Value params = Value::hash(root);
  const MergeConfig config;
  // Carries the state of one walk, including the stack of reference paths being followed and the
  // nesting depth. It is built by hand here so that both can be looked at after the walk.
  ip::Resolution r(root, config);
  ip::ResolveErrorList errors;
  // The inner walk is called directly because it puts missing references in the list and still
  // reports Changed, which leaves the partly resolved value to inspect. A null list would ask for
  // the first error to be returned instead.
  ASSERT_EQ(ip::interpolate_value_inner(params, r, &errors, nullptr), ip::Walk::Changed);
  // For y, "p${n}q${a}" becomes "p", nothing for n, "q", then "1", hence "pq1". The walk went on
  // past the missing piece within the same string.
  EXPECT_EQ(
      params.debug(),
      "Hash({String(\"a\"): Integer(1), String(\"x\"): Null, String(\"y\"): String(\"pq1\")})");
  // The list's own text is just the indented lines; the "multiple resolve errors:" heading belongs
  // to the error made from it.
  EXPECT_EQ(errors.to_string(), "  reference not found: m\n  reference not found: n");
  // Both must be back at their starting values even after failures inside the walk. A path left
  // behind would make a later reference to it look like a cycle, and a leftover depth would bring
  // the nesting bound closer for later siblings.
  EXPECT_TRUE(r.stack.empty());
  EXPECT_EQ(r.depth, 0u);
}

// Empty pieces are real keys, not skipped: "a::b" walks a, then the empty key, then b, and finds
// 1. The empty path is one empty piece, so it finds the root entry 3. A path that goes on past a
// scalar, as "a:c:d" does past 2, finds nothing.
TEST(Interpolation, LookupPathSplitsAtEveryColon) {
  const v::Map root = map({{"a", hash({{"", hash({{"b", 1}})}, {"c", 2}})}, {"", 3}});
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"a:c", "Integer(2)"},
      {"a::b", "Integer(1)"},
      {"", "Integer(3)"},
      {"a:c:d", "(absent)"},
      {"a:", "Hash({String(\"b\"): Integer(1)})"},
      {"b", "(absent)"},
  };
  for (const Case& c : cases) {
    // The result points into the root, and null stands for "not found"; it must be tested before
    // it is used.
    const Value* found = ip::lookup_path(c.path, root);
    EXPECT_EQ(found ? found->debug() : "(absent)", c.expected) << c.path;
  }
}

// --- queries -----------------------------------------------------------

iq::ExportsInventory two_nodes() {
  // The nodes differ in role, so a test on role selects exactly one of them, while both have an ip
  // value and share the "base" that resolve_with_inventory passes along.
  iq::ExportsInventory inventory;
  inventory.insert("web1", iq::NodeInventory{map({{"ip", "10.0.0.1"}, {"role", "web"}}), "base"});
  inventory.insert("web2", iq::NodeInventory{map({{"ip", "10.0.0.2"}, {"role", "db"}}), "base"});
  return inventory;
}

// Does the same as resolve_all but with the two-node inventory at hand, which is what turns
// queries from values left in place into values evaluated.
std::string resolve_with_inventory(const v::Map& root, const MergeConfig& config = {}) {
  Value params = Value::hash(root);
  auto r = ip::interpolate_with_inventory(params, root, config, two_nodes(), "base");
  if (!r) return r.error().to_string();
  return params.debug();
}

TEST(Interpolation, QueriesEvaluateWithAnInventory) {
  struct Case {
    const char* name;
    v::Map root;
    std::string expected;
  };
  // In a string, an empty hash result renders as nothing but an empty list as "Array([])". A
  // string that holds a query keeps its references as text, so "${a} $[exports:nothing]" ends as
  // "${a} " and not "1 ". A query reached through a whole reference is evaluated, but one reached
  // through a nested reference is used in its debug form as a piece of the path, so the lookup of
  // that long key fails.
  const Case cases[] = {
      {"whole query", map({{"q", "$[exports:ip]"}}),
       "Hash({String(\"q\"): Hash({String(\"web1\"): String(\"10.0.0.1\"), String(\"web2\"): "
       "String(\"10.0.0.2\")})})"},
      {"list query in a string", map({{"q", "web: $[if exports:role == web]"}}),
       "Hash({String(\"q\"): String(\"web: Array([String(\\\"web1\\\")])\")})"},
      {"empty list renders its debug form", map({{"q", "x$[if exports:role == none]"}}),
       "Hash({String(\"q\"): String(\"xArray([])\")})"},
      {"empty hash renders nothing", map({{"q", "x$[exports:nothing]y"}}),
       "Hash({String(\"q\"): String(\"xy\")})"},
      {"references in a query string stay literal",
       map({{"a", 1}, {"q", "${a} $[exports:nothing]"}}),
       "Hash({String(\"a\"): Integer(1), String(\"q\"): String(\"${a} \")})"},
      {"self operand reads the unresolved root",
       map({{"r", "web"}, {"q", "$[if exports:role == self:r]"}}),
       "Hash({String(\"r\"): String(\"web\"), String(\"q\"): Array([String(\"web1\")])})"},
      {"a reference's target query is evaluated",
       map({{"t", "$[if exports:role == db]"}, {"q", "${t}"}}),
       "Hash({String(\"t\"): Array([String(\"web2\")]), String(\"q\"): "
       "Array([String(\"web2\")])})"},
      {"a nested reference's target query is not evaluated",
       map({{"t", "$[if exports:role == db]"}, {"q", "${x:${t}}"}}),
       "reference not found: x:InvQuery(InvQueryData { needs_all_envs: false, "
       "ignore_failed_render: false, "
       "query_type: ListTest, value_path: None, condition: Some(LogicTest { tests: [EqualityTest { "
       "left: "
       "ExportPath([\"role\"]), operator: Equal, right: Literal(String(\"db\")) }], operators: [] "
       "}) })"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_with_inventory(c.root), c.expected) << c.name;
}

TEST(Interpolation, FailingQueryEntriesAreDroppedOnlyWithAnInventory) {
  // The entry "svc" holds a query that may fail silently and a missing
  // reference: with an inventory it is removed from its parent hash.
  const v::Map root =
      map({{"a", 1},
           {"outer",
            hash({{"first", "${a}"},
                  {"svc", hash({{"hosts", "$[+ignoreerrors exports:ip]"}, {"port", "${missing}"}})},
                  {"last", 2}})}});
  // The whole "svc" entry goes, including its hosts query that could have been answered, while its
  // siblings "first" and "last" keep their places.
  EXPECT_EQ(
      resolve_with_inventory(root),
      "Hash({String(\"a\"): Integer(1), String(\"outer\"): Hash({String(\"first\"): Integer(1), "
      "String(\"last\"): Integer(2)})})");
  // Without an inventory no entry is dropped, so the same missing port fails the call.
  EXPECT_EQ(resolve_all(root), "reference not found: missing");

  // Without +ignoreerrors the failure stands, unless skip_failed_query_renders.
  const v::Map strict =
      map({{"svc", hash({{"hosts", "$[exports:ip]"}, {"port", "${missing}"}})}, {"b", 1}});
  EXPECT_EQ(resolve_with_inventory(strict), "reference not found: missing");
  MergeConfig skipping;
  skipping.skip_failed_query_renders = true;
  // The option gives a plain query the tolerance that +ignoreerrors gives a single one, and the
  // drop works for an entry directly under the root as well.
  EXPECT_EQ(resolve_with_inventory(strict, skipping), "Hash({String(\"b\"): Integer(1)})");

  // An entry without a query never gets this treatment.
  MergeConfig non_collecting = collecting(false);
  // Collecting is off and skipping is on, so the only thing left that keeps x from being dropped
  // is that it holds no query.
  non_collecting.skip_failed_query_renders = true;
  EXPECT_EQ(resolve_with_inventory(map({{"x", "${missing}"}}), non_collecting),
            "reference not found: missing");

  // A dropped entry's error is not collected either; the others still are.
  const v::Map mixed =
      map({{"svc", hash({{"hosts", "$[+ignoreerrors exports:ip]"}, {"port", "${m1}"}})},
           {"y", "${m2}"}});
  // One plain error, without the heading for several, shows that m1 left together with its entry.
  EXPECT_EQ(resolve_with_inventory(mixed), "reference not found: m2");
}

// --- deferred merges ----------------------------------------------------

std::string undefined(const char* path) {
  // Builds the full expected warning, with the log's prefix in front. The recorder's entries are
  // compared as whole strings, so any change of wording has to be made here too.
  return std::string("tessellon::inventory::interpolation: Reference '") + path +
         "' undefined (overwritten by later class)";
}

// The elements of a deferred merge are resolved and combined from left to right. A missing
// reference may be forgiven with a warning when a later element overwrites it anyway; constant and
// override markers decide whether a later value may take effect.
TEST(DeferredMerge, ElementsMergeInOrderWithMarkersAndTolerance) {
  struct Case {
    const char* name;
    v::Map root;  // holds the deferred merge under "d"
    // Decides what a plain value after a constant does. For constant 1 followed by 2, strict fails
    // the call and lenient drops the 2 and keeps 1.
    bool strict;
    // When on, a missing reference that a later scalar replaces gives a warning: "${missing}" then
    // 5 resolves to 5. When off, the same input fails.
    bool tolerate;
    bool collect;
    std::string expected;  // the resolved "d", or the error text
    // The warnings are compared as a list, so their number and order count; an empty list asserts
    // that nothing was logged.
    std::vector<std::string> warnings;
  };
  // "${missing}" then a hash first logs the warning, but the error comes back since a hash would
  // have merged with the missing value, not replaced it. An override gets past a constant but does
  // not unlock it: constant 1, override 3, plain 2 gives 3, with the 2 dropped. A constant that
  // was itself missing locks nothing, so the 2 after it is taken even under strict. The constant
  // errors end in "at " because the stack is empty when the walk starts at the entry itself.
  const Case cases[] = {
      {"reference then hash merge by the hash rules",
       map({{"a", hash({{"y", 2}})}, {"d", deferred({"${a}", hash({{"x", 1}})})}}),
       true,
       true,
       true,
       "Hash({String(\"y\"): Integer(2), String(\"x\"): Integer(1)})",
       {}},
      {"later scalar replaces the earlier",
       map({{"a", 1}, {"d", deferred({"${a}", "z"})}}),
       true,
       true,
       true,
       "String(\"z\")",
       {}},
      {"lists extend",
       map({{"a", list({1})}, {"d", deferred({"${a}", list({2})})}}),
       true,
       true,
       true,
       "Array([Integer(1), Integer(2)])",
       {}},
      {"tolerated missing reference before a scalar",
       map({{"d", deferred({"${missing}", 5})}}),
       true,
       true,
       true,
       "Integer(5)",
       {undefined("missing")}},
      {"tolerated missing reference comes back when the result is a hash",
       map({{"d", deferred({"${missing}", hash({{"x", 1}})})}}),
       true,
       true,
       true,
       "reference not found: missing",
       {undefined("missing")}},
      {"without tolerance a collected error still fails the call",
       map({{"d", deferred({"${missing}", 5})}}),
       true,
       false,
       true,
       "reference not found: missing",
       {}},
      {"without tolerance or collection the error is returned",
       map({{"d", deferred({"${missing}", 5})}}),
       true,
       false,
       false,
       "reference not found: missing",
       {}},
      {"the last element is never tolerated",
       map({{"d", deferred({1, "${missing}"})}}),
       true,
       true,
       true,
       "reference not found: missing",
       {}},
      {"not tolerated once the accumulator is a container",
       map({{"d", deferred({hash({{"x", 1}}), "${missing}", hash({{"y", 2}})})}}),
       true,
       true,
       false,
       "reference not found: missing",
       {}},
      {"every element missing leaves null",
       map({{"d", deferred({"${m1}", "${m2}"})}, {"e", 1}}),
       true,
       true,
       false,
       "reference not found: m2",
       {undefined("m1")}},
      {"an element stops at its first missing reference",
       map({{"d", deferred({list({"${m1}", "${m2}"}), 5})}}),
       true,
       true,
       true,
       "Integer(5)",
       {undefined("m1")}},
      {"a string element stops at its first missing reference",
       map({{"d", deferred({"${m1}${m2}", 5})}}),
       true,
       true,
       true,
       "Integer(5)",
       {undefined("m1")}},
      {"a later value after a constant, strict",
       map({{"d", deferred({constant_of(1), 2})}}),
       true,
       true,
       true,
       "constant parameter was modified at ",
       {}},
      {"a later value after a constant, lenient",
       map({{"d", deferred({constant_of(1), 2})}}),
       false,
       true,
       true,
       "Integer(1)",
       {}},
      {"a second constant after a constant, strict",
       map({{"d", deferred({constant_of(1), constant_of(2)})}}),
       true,
       true,
       true,
       "constant parameter was modified at ",
       {}},
      {"an override after a constant is taken",
       map({{"d", deferred({constant_of(1), override_of(3), 2})}}),
       false,
       true,
       true,
       "Integer(3)",
       {}},
      {"an override after a constant is taken, strict",
       map({{"d", deferred({constant_of(1), override_of(3)})}}),
       true,
       true,
       true,
       "Integer(3)",
       {}},
      {"an override replaces a hash whole",
       map({{"d", deferred({hash({{"x", 1}}), override_of(hash({{"y", 2}}))})}}),
       true,
       true,
       true,
       "Hash({String(\"y\"): Integer(2)})",
       {}},
      {"a plain value after an override merges",
       map({{"d", deferred({override_of(hash({{"y", 2}})), hash({{"x", 1}})})}}),
       true,
       true,
       true,
       "Hash({String(\"y\"): Integer(2), String(\"x\"): Integer(1)})",
       {}},
      {"a tolerated constant clears the constant flag",
       map({{"d", deferred({constant_of("${missing}"), 2})}}),
       true,
       true,
       true,
       "Integer(2)",
       {undefined("missing")}},
      {"kind mismatch is a type conflict",
       map({{"a", list({1})}, {"d", deferred({"${a}", hash({{"x", 1}})})}}),
       true,
       true,
       true,
       "type conflict while resolving references",
       {}},
      {"a cycle inside an element is never tolerated",
       map({{"c", "${c}"}, {"d", deferred({"${c}", 5})}}),
       true,
       true,
       true,
       "circular reference: c -> c",
       {}},
  };
  // The recorder has to exist before the call to catch its warnings, and each row gets a new one
  // so that warnings of one row do not show up in the next.
  for (const Case& c : cases) {
    tessellon::testing::LogRecorder warnings;
    MergeConfig config = collecting(c.collect);
    config.strict_constants = c.strict;
    config.tolerate_overwritten_missing_refs = c.tolerate;
    EXPECT_EQ(resolve_entry(c.root, "d", config), c.expected) << c.name;
    EXPECT_EQ(warnings.warnings(), c.warnings) << c.name;
  }
}

TEST(DeferredMerge, ASwallowedFailureLeavesNoPathOnTheStack) {
  // The tolerated failure of ${a} inside "d" must not leave "a" looking like
  // an ancestor: the later ${a} is a missing reference, not a cycle.
  tessellon::testing::LogRecorder warnings;
  // Stands for two separate failures: one from e, through a, and one from a itself. The failure
  // inside "d" or "svc" must add no third line.
  const std::string twice =
      "multiple resolve errors:\n  reference not found: missing\n  reference not found: missing";
  // The order of the entries matters: d comes first, follows a into the missing reference and
  // swallows the failure. Only if a was taken off the stack then can e follow it again without
  // being reported as a cycle.
  const v::Map root = map({{"d", deferred({"${a}", 5})}, {"e", "${a}"}, {"a", "${missing}"}});
  EXPECT_EQ(resolve_all(root), twice);
  EXPECT_EQ(resolve_all(root, collecting(false)), "reference not found: missing");

  // The same for an entry dropped because its query may fail silently.
  const v::Map dropped =
      map({{"svc", hash({{"hosts", "$[+ignoreerrors exports:ip]"}, {"port", "${a}"}})},
           {"e", "${a}"},
           {"a", "${missing}"}});
  // Here the failure is discarded higher up, when the entry is dropped, so the stack must be
  // restored on that way out too.
  EXPECT_EQ(resolve_with_inventory(dropped), twice);
}

TEST(DeferredMerge, ConstantViolationNamesTheReferencesBeingResolved) {
  // Reached through references, the location is the resolution stack joined
  // with ".".
  const v::Map root = map({{"d", deferred({constant_of(1), 2})}, {"e", "${d}"}, {"f", "${e}"}});
  // The value is a lone reference, so the walk starts at f and goes through e to d. Resolving the
  // whole root would meet d directly first and report an empty location.
  Value value = Value(v::Reference{{v::ReferencePathSegment::literal("f")}});
  auto r = ip::interpolate(value, root, MergeConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ip::Error::Kind::ConstantModified);
  // The location uses "." between the paths, unlike the " -> " of a cycle text.
  EXPECT_EQ(r.error().to_string(), "constant parameter was modified at f.e.d");
}

TEST(DeferredMerge, TypeConflictKeepsTheRecord) {
  // The record names the kinds and the references being resolved as its path.
  const v::Map root = map({{"a", list({1})}, {"d", deferred({"${a}", 3})}, {"e", "${d}"}});
  struct Case {
    const char* start;
    const char* record;
  };
  // The two starts give the same conflict at different places: from d the stack holds d alone,
  // from e it holds e and then d, joined with ":".
  for (const Case& c : {Case{"d", "cannot merge scalar into list, at d"},
                        Case{"e", "cannot merge scalar into list, at e:d"}}) {
    Value value = Value(v::Reference{{v::ReferencePathSegment::literal(c.start)}});
    auto r = ip::interpolate(value, root, MergeConfig{});
    ASSERT_FALSE(r);
    // An assertion that stops the test, since the conflict record read below belongs to errors of
    // this kind.
    ASSERT_EQ(r.error().kind(), ip::Error::Kind::TypeConflict);
    // The message stays general; the kinds and the path are found only in the record.
    EXPECT_EQ(r.error().to_string(), "type conflict while resolving references");
    EXPECT_EQ(r.error().conflict().to_string(), c.record) << c.start;
  }
}

// --- depth bound -------------------------------------------------------

// a0: ${a1}, a1: ${a2}, ..., the last link a plain integer.
v::Map reference_chain(std::size_t links) {
  // `links` counts the references, so the map has links + 1 entries. For 2 links: a0 is ${a1}, a1
  // is ${a2} and a2 is 1.
  v::Map root;
  for (std::size_t i = 0; i < links; ++i)
    root.insert_new(
        "a" + std::to_string(i),
        Value(v::Reference{{v::ReferencePathSegment::literal("a" + std::to_string(i + 1))}}));
  root.insert_new("a" + std::to_string(links), Value::integer(1));
  return root;
}

// `levels` nested hashes {x: {x: ... leaf}}, built from the bottom up.
Value nested_hash(std::size_t levels, Value leaf) {
  // `leaf` doubles as the tree built so far: each pass moves it under a new hash and takes that
  // hash as the next leaf. Nothing recurses, so depth costs no stack here, and zero levels give
  // back the leaf unchanged.
  for (std::size_t i = 0; i < levels; ++i) {
    v::Map m;
    m.insert_new("x", std::move(leaf));
    leaf = Value::hash(std::move(m));
  }
  return leaf;
}

// Follows "x" down with a loop rather than recursion, so measuring a tree of thousands of levels
// needs no stack of its own. nested_hash(3, leaf) with a scalar leaf measures 3; a hash without
// "x" still counts before the loop ends.
std::size_t hash_depth(const Value& value) {
  std::size_t depth = 0;
  const Value* at = &value;
  while (const auto* h = at->get_if<v::Hash>()) {
    ++depth;
    at = h->map->find("x");
    if (!at) break;
  }
  return depth;
}

// The stack the walk must fit in: 2 MB in an optimised build. Under
// AddressSanitizer every frame carries redzones, under ThreadSanitizer
// every call is instrumented, and both builds are less optimised, so the
// same depth needs several times the room there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSmallStackBytes = 16u << 20;
#else
// 2 << 20 is 2,097,152 bytes, an eighth of what the sanitizer builds get.
constexpr std::size_t kSmallStackBytes = 2u << 20;
#endif

// Runs `body` on a thread with a small stack (kSmallStackBytes).
template <class Body>
void on_small_stack(Body body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The size takes effect when the thread is created, so it has to be set in the attributes
  // beforehand.
  pthread_attr_setstacksize(&attr, kSmallStackBytes);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and receives the
  // body through the argument. A failing ASSERT inside the body leaves just the body; the
  // trampoline still returns normally.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<Body*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &body), 0);
  // The thread uses `body` by address from this frame, so the function must not return before the
  // thread has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// `at` is the path of the reference whose target crosses the bound, not the key of the entry where
// the walk began.
std::string bound_text(const std::string& at) {
  return "reference nesting deeper than " + std::to_string(ip::kMaxNestingDepth) + " levels at " +
         at;
}

TEST(InterpolationDepth, LongReferenceChainEndsInAnError) {
  on_small_stack([] {
    // The chain is far longer than the bound. The call must return an error while the small stack
    // still has room, instead of recursing to the end.
    const v::Map root = reference_chain(100'000);
    Value value = Value(v::Reference{{v::ReferencePathSegment::literal("a0")}});
    auto r = ip::interpolate(value, root, MergeConfig{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ip::Error::Kind::NestingTooDeep);
    // The starting value is level 1, a0 is level 2 and so a<k> is level k + 2. The first target
    // past the bound is thus a<bound - 1>, at level bound + 1.
    EXPECT_EQ(r.error().to_string(), bound_text("a" + std::to_string(ip::kMaxNestingDepth - 1)));
  });
}

TEST(InterpolationDepth, ChainsUpToTheBoundResolve) {
  // Every link is one level and the value holding the first reference is
  // one more: a chain one shorter than the bound still resolves.
  const v::Map root = reference_chain(ip::kMaxNestingDepth - 1);
  Value value = Value(v::Reference{{v::ReferencePathSegment::literal("a0")}});
  auto ok = ip::interpolate(value, root, MergeConfig{});
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(value.debug(), "Integer(1)");

  // One more link turns a<bound - 1> from an integer into a reference, which is the level too
  // many.
  const v::Map longer = reference_chain(ip::kMaxNestingDepth);
  Value fails = Value(v::Reference{{v::ReferencePathSegment::literal("a0")}});
  auto r = ip::interpolate(fails, longer, MergeConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), bound_text("a" + std::to_string(ip::kMaxNestingDepth - 1)));
}

TEST(InterpolationDepth, CyclesAreFoundAtEveryStackDepth) {
  // a0 -> a1 -> ... -> a(n-1) -> a(back): the cycle is found and named
  // whether the stack is shallow or deep.
  for (std::size_t n : {3u, 16u, 17u, 40u, 500u}) {
    // The last link jumps to the middle, so the cycle has a lead-in that must stay out of the
    // message. For n = 3, back is 1: a0 -> a1 -> a2 -> a1 is reported as "a1 -> a2 -> a1".
    const std::size_t back = n / 2;
    v::Map root;
    for (std::size_t i = 0; i < n; ++i)
      root.insert_new("a" + std::to_string(i),
                      Value(v::Reference{{v::ReferencePathSegment::literal(
                          "a" + std::to_string(i + 1 < n ? i + 1 : back))}}));
    std::string chain;
    for (std::size_t i = back; i < n; ++i) chain += "a" + std::to_string(i) + " -> ";
    chain += "a" + std::to_string(back);
    Value value = Value(v::Reference{{v::ReferencePathSegment::literal("a0")}});
    auto r = ip::interpolate(value, root, MergeConfig{});
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().to_string(), "circular reference: " + chain) << n;
  }
}

TEST(InterpolationDepth, NestedReferencePathsAreBounded) {
  // ${${${...${k}...}}}: every nested reference in a path counts one level.
  v::Segments segments{v::ReferencePathSegment::literal("k")};
  // Each pass wraps the path so far in one more nested reference, five more than the bound in
  // total, so the limit is crossed wherever the counting starts.
  for (std::size_t i = 0; i < ip::kMaxNestingDepth + 5; ++i)
    segments = v::Segments{v::ReferencePathSegment::nested(std::move(segments))};
  // k holds its own name, so each nested reference resolves to "k" and finds the same entry again.
  // No lookup can fail, which leaves the nesting bound as the one possible error.
  const v::Map root = map({{"k", "k"}});
  Value value = Value(v::Reference{std::move(segments)});
  auto r = ip::interpolate(value, root, MergeConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ip::Error::Kind::NestingTooDeep);
}

// Three trees of 990 levels, each holding at its bottom a reference to the
// next: the resolved value is nearly as deep as the bound allows.
v::Map deep_trees(std::size_t trees, std::size_t levels) {
  v::Map root;
  for (std::size_t t = 0; t < trees; ++t) {
    // Every tree but the last ends in a reference to the next one, so t0 expands into all of them
    // stacked; the last ends in 42.
    Value leaf =
        t + 1 < trees
            ? Value(v::Reference{{v::ReferencePathSegment::literal("t" + std::to_string(t + 1))}})
            : Value::integer(42);
    root.insert_new("t" + std::to_string(t), nested_hash(levels, std::move(leaf)));
  }
  return root;
}

TEST(InterpolationDepth, DeepestAcceptedTreesFitASmallStack) {
  on_small_stack([] {
    const std::size_t levels = 990;
    const std::size_t trees = 3;
    // Each tree costs its levels plus one for the reference at its bottom: 3 * 991 + 2 = 2,975.
    // The check stops the test with a clear reason if the bound is ever set lower than the trees
    // need.
    ASSERT_LT(trees * (levels + 1) + 2, ip::kMaxNestingDepth);
    const v::Map root = deep_trees(trees, levels);
    Value value = Value(v::Reference{{v::ReferencePathSegment::literal("t0")}});
    ASSERT_TRUE(ip::interpolate(value, root, MergeConfig{}));
    // Measures 3 * 990 = 2,970 hashes in one chain: the references between the trees take levels
    // during the walk but leave no hash behind.
    EXPECT_EQ(hash_depth(value), trees * levels);

    // The same trees combined by a deferred merge, with a string rendering
    // of the whole depth, still fit.
    const v::Map both =
        map({{"t", value},
             {"d", deferred({"${t}", nested_hash(levels * trees, Value::integer(7))})},
             {"s", "x${t}"}});
    // "t" already holds the resolved chain of 2,970 hashes. Under "d" it is merged with another
    // chain of the same depth, so the merge must go down through each level, and "s" makes the
    // debug rendering do the same.
    Value params = Value::hash(both);
    auto r = ip::interpolate(params, both, MergeConfig{});
    ASSERT_TRUE(r) << r.error().to_string();
    // Both chains use the key "x" at every level, so they merge into one of unchanged depth
    // instead of lying side by side.
    EXPECT_EQ(hash_depth(*params.get<v::Hash>().map->find("d")), trees * levels);
  });
}

TEST(InterpolationDepth, OneTreeTooManyCrossesTheBound) {
  on_small_stack([] {
    // The starting reference and three trees with the references at their bottoms take 1 + 3 * 991
    // = 2,974 levels. The fourth tree's 990 do not fit below that, so the error names t3.
    const v::Map root = deep_trees(4, 990);
    Value value = Value(v::Reference{{v::ReferencePathSegment::literal("t0")}});
    auto r = ip::interpolate(value, root, MergeConfig{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), bound_text("t3"));
  });
}

// p0 a list of four strings, p1 a list of four ${p0}, ... up to p<last>:
// p<k> expands to 4^(k+1) strings.
v::Map fan_out(int last) {
  v::Map root;
  root.insert_new("p0", list({"a", "b", "c", "d"}));
  for (int k = 1; k <= last; ++k) {
    // The reference is written as text, since the tree builders turn "${...}" in a string into a
    // reference.
    const std::string ref = "${p" + std::to_string(k - 1) + "}";
    root.insert_new("p" + std::to_string(k),
                    list({ref.c_str(), ref.c_str(), ref.c_str(), ref.c_str()}));
  }
  return root;
}

std::string too_large_text(const std::string& at) {
  return "answer too large: references expand it to more than " +
         std::to_string(ip::kMaxReferencedValues) + " values (at " + at + ")";
}

TEST(InterpolationAnswerSize, FanOutOfReferencesIsBounded) {
  // Up to p8 the references bring in 465,984 values: accepted.
  const v::Map fits = fan_out(8);
  // A reference counts what its expansion holds, less the one value it replaces. p1's four ${p0}
  // bring 4 * (5 - 1) = 16, p2's four ${p1} bring 4 * (21 - 1) = 80, and so on up to 349,520 for
  // p8; together that is 465,984.
  Value params = Value::hash(fits);
  auto ok = ip::interpolate(params, fits, MergeConfig{});
  ASSERT_TRUE(ok) << ok.error().to_string();
  // Looking at the outer list is enough here; rendering p8 would print 262,144 strings.
  EXPECT_EQ(params.get<v::Hash>().map->find("p8")->get<v::Array>().items->size(), 4u);

  // p9 alone would bring 1,398,096 more; p11 would be 16.7 million strings.
  for (bool collect : {false, true}) {
    // The result must be the same in both modes: too large an answer ends the call at once and is
    // not collected like a missing reference.
    const v::Map root = fan_out(11);
    Value all = Value::hash(root);
    auto r = ip::interpolate(all, root, collecting(collect));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ip::Error::Kind::AnswerTooLarge);
    // With a bound of 1,000,000, p0 to p8 leave 534,016. Element 0 of p9 uses 349,524 of that, and
    // the rest runs out inside element 1, nine lists down. The location is the root key followed
    // by the list indexes, counted through the references that were expanded on the way.
    EXPECT_EQ(r.error().to_string(), too_large_text("p9:1:2:0:1:3:0:1:3:1"));
  }
}

TEST(InterpolationAnswerSize, CountsOnlyWhatReferencesBringIn) {
  // A hash of 1,000 entries referenced 1,000 times brings in exactly the
  // bound; one reference more crosses it, at the entry holding it.
  v::Map big;
  for (int i = 0; i < 1000; ++i) big.insert_new("k" + std::to_string(i), Value::integer(i));
  v::Map root;
  root.insert_new("big", Value::hash(big));
  // The one-entry map is a short way to turn the text into a reference value; it is cloned out
  // because the map is a temporary.
  for (int i = 0; i < 1000; ++i)
    root.insert_new("r" + std::to_string(i), map({{"x", "${big}"}}).find("x")->clone());
  Value params = Value::hash(root);
  // 1,000 references bring in 1,000 entries each, the big hash itself taking the reference's
  // place: exactly 1,000,000, which is still accepted.
  auto ok = ip::interpolate(params, root, MergeConfig{});
  ASSERT_TRUE(ok) << ok.error().to_string();

  // The extra reference sits deeper, under a hash and in a list, so the expected location also
  // shows keys and an index together: "last:in:1".
  root.insert_new("last", hash({{"in", list({1, "${big}"})}}));
  Value more = Value::hash(root);
  auto r = ip::interpolate(more, root, MergeConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), too_large_text("last:in:1"));

  // Values written in the tree do not count, nor do references to scalars
  // (one value replaces one): 200,000 keys each referencing a string.
  v::Map wide;
  wide.insert_new("s", Value::string("text"));
  for (int i = 0; i < 200'000; ++i)
    wide.insert_new("w" + std::to_string(i), map({{"x", "${s}"}}).find("x")->clone());
  // Each of the 200,000 references swaps one value for one short string and so adds nothing to the
  // count, however many there are.
  Value w = Value::hash(wide);
  auto wide_ok = ip::interpolate(w, wide, MergeConfig{});
  ASSERT_TRUE(wide_ok) << wide_ok.error().to_string();
  EXPECT_EQ(w.get<v::Hash>().map->find("w199999")->debug(), "String(\"text\")");
}

TEST(InterpolationAnswerSize, StringsCountByTheirLength) {
  // p0 is 64 bytes; each level a string of four references to the level
  // below: p<k> is 64 * 4^k bytes. Inside a reference a string counts one
  // value per 64 bytes.
  v::Map root;
  root.insert_new("p0", Value::string(std::string(64, 'x')));
  // Every level is four times as long as the one below, so p12 would reach 64 * 4^12 bytes, a full
  // GiB. Counting strings as single values would let that through.
  for (int k = 1; k <= 12; ++k) {
    const std::string ref = "${p" + std::to_string(k - 1) + "}";
    root.insert_new("p" + std::to_string(k),
                    map({{"x", (ref + ref + ref + ref).c_str()}}).find("x")->clone());
  }
  Value params = Value::hash(root);
  auto r = ip::interpolate(params, root, MergeConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ip::Error::Kind::AnswerTooLarge);
  // p9 would be 16,777,216 bytes long. The location is the key alone, since the references stand
  // in a string and have no index.
  EXPECT_EQ(r.error().to_string(), too_large_text("p9"));
}

// Lists and maps without references are passed over whole, and what was
// found about them stays with them: the nesting bound still holds exactly
// where a level-by-level walk would meet it, and an edit makes the walk look
// again.
TEST(InterpolationSettled, PassingOverKeepsTheNestingBound) {
  on_small_stack([] {
    // Seen through u, the root hash is level 1, the reference level 2 and the tree adds its own:
    // 2,998 levels end at 3,000 and pass, 2,999 end at 3,001 and fail. Entry t itself is one level
    // shorter, so it passes in both cases.
    for (std::size_t levels : {2998u, 2999u}) {
      v::Map root;
      root.insert_new("t", nested_hash(levels, Value::integer(42)));
      root.insert_new("u", map({{"x", "${t}"}}).find("x")->clone());
      // Both passes share the maps of one root, so what the first learned about the tree is there
      // for the second, which must still give the same answer.
      for (int pass = 0; pass < 2; ++pass) {  // the second finds the first's answers
        Value params = Value::hash(root);
        auto r = ip::interpolate(params, root, MergeConfig{});
        if (levels == 2998u) {
          ASSERT_TRUE(r) << r.error().to_string();
          EXPECT_EQ(hash_depth(*params.get<v::Hash>().map->find("u")), levels);
        } else {
          ASSERT_FALSE(r);
          // The bound is crossed by following ${t}, so the error names that path and not the entry
          // u.
          EXPECT_EQ(r.error().to_string(), bound_text("t"));
        }
      }
    }
  });
}

TEST(InterpolationSettled, EditedTreeIsWalkedAgain) {
  const v::Map root = map({{"a", "x"}});
  Value tree = hash({{"k", hash({{"l", 1}})}});
  // This first call may note on the shared maps that they hold no references. The edit below must
  // make that note void.
  ASSERT_TRUE(ip::interpolate(tree, root, MergeConfig{}));  // nothing to resolve
  // The same lists and maps, edited in place (each held once) to hold a
  // reference: it must be resolved.
  v::Map& inner = tree.get<v::Hash>().map.make_unique().find("k")->get<v::Hash>().map.make_unique();
  // The new entry is placed two hashes down, so the outer map has to be looked at again as well,
  // not just the one that was edited.
  inner.insert("m", map({{"r", "${a}"}}).find("r")->clone());
  // The same tree is passed again. If the earlier finding still stood, the call would succeed and
  // leave ${a} in place, so the rendered text below is the real check.
  auto r = ip::interpolate(tree, root, MergeConfig{});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(
      tree.debug(),
      "Hash({String(\"k\"): Hash({String(\"l\"): Integer(1), String(\"m\"): String(\"x\")})})");
}

}  // namespace
