/*
 * Pins down how two inventory values, or two ordered hashes, are combined: which side wins, when
 * the merge is put off as a deferred merge, when it fails and with what text, and in which order
 * keys come out. Short builders make the inputs and the expected results, and helpers turn a
 * result or a conflict into one string, so a table can check both endings the same way. Comparing
 * debug text covers content and key order but cannot tell a shared subtree from an equal copy, so
 * the sharing tests compare storage through same_as or addresses. Each test builds its own values
 * and depends on no other.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inventory/options/merge_options.h"
#include "inventory/value/inv_query.h"
#include "inventory/value_merge/value_merge.h"

namespace v = tessellon::inventory::value;
namespace vm = tessellon::inventory::value_merge;
using tessellon::inventory::options::MergeConfig;
using v::Key;
using v::Value;

namespace {

Value I(std::int64_t i) { return Value::integer(i); }
Value S(std::string s) { return Value::string(std::move(s)); }
// The elements of an initializer list are const, so L and DM copy each item in. A named value
// passed here therefore stays held by the caller as well.
Value L(std::initializer_list<Value> items) { return Value::array(v::ValueList(items)); }
Value DM(std::initializer_list<Value> items) { return Value::deferred(v::ValueList(items)); }
Value Over(Value inner) { return Value::override_marker(std::move(inner)); }
Value Const(Value inner) { return Value::constant_marker(std::move(inner)); }

// Entries are inserted one at a time in the order written, which is what lets an expected map
// state a key order. Keys go in with their text as given: "~a" stays "~a" until a merge resolves
// it.
v::Map M(std::initializer_list<std::pair<Key, Value>> entries) {
  v::Map m;
  for (auto& [k, val] : entries) m.insert(k, val);
  return m;
}
Value H(std::initializer_list<std::pair<Key, Value>> entries) { return Value::hash(M(entries)); }

// The path becomes a single literal segment and is not split. For the merge rules this is an
// unresolved value, so laying it over a list or a hash defers instead of conflicting.
Value Ref(std::string path) {
  return Value(v::Reference{{v::ReferencePathSegment::literal(std::move(path))}});
}
// A literal followed by one reference. Although it contains a reference, the rules treat it as a
// scalar: over the list [1] it conflicts, where a bare Ref would defer, and over the integer 1 it
// simply replaces.
Value SWR(std::string before, std::string path) {
  return Value(v::StringWithReference{
      {v::ReferencePart::literal(std::move(before)),
       v::ReferencePart::reference({v::ReferencePathSegment::literal(std::move(path))})}});
}
// Sets nothing but value_path, a list of one name; the other query fields keep their defaults. The
// merge tests depend on the kind of value, not on what the query would find.
Value Q(std::string path) {
  tessellon::inventory::inv_query::InvQueryData data;
  data.value_path = std::vector<std::string>{std::move(path)};
  return Value(v::InvQuery{v::QueryBox(std::move(data))});
}
// The query counterpart of SWR, but the rules do not treat the two alike: over the list [1] this
// one gives a deferred merge of both, whereas SWR gives "cannot merge scalar into list".
Value SWQ(std::string before, std::string path) {
  tessellon::inventory::inv_query::InvQueryData data;
  data.value_path = std::vector<std::string>{std::move(path)};
  std::vector<v::QueryPart> parts;
  parts.push_back(v::QueryPart::literal(std::move(before)));
  parts.push_back(v::QueryPart::inv_query(std::move(data)));
  return Value(v::StringWithInvQuery{std::move(parts)});
}

// Wrapping the map as a hash gives it the same text as a Value holding that map, so results of
// merge_hash_direct can be compared directly with those of merge and merge_hash.
std::string debug(const v::Map& m) { return Value::hash(m).debug(); }

// Either the debug form of the merged value or the conflict text.
std::string outcome(const Value& x, const Value& y, const MergeConfig& config = {},
                    const vm::Path& path = {}) {
  // Both arguments are const here, so the merge cannot take over their storage. Tests of in-place
  // extension have to call vm::merge themselves with a moved value.
  auto r = vm::merge(x, y, config, path);
  return r ? r->debug() : r.error().to_string();
}

// Takes no path, so a location in the conflict text starts at the top-level key of the two maps,
// as in ", at a".
std::string outcome_direct(const v::Map& e, const v::Map& i, const MergeConfig& config = {}) {
  auto r = vm::merge_hash_direct(e, i, config);
  return r ? debug(*r) : r.error().to_string();
}

// Keys are listed in iteration order by their debug form, which shows the kind too: Integer(1) and
// String("1") stay distinct here although both print as 1 in a conflict location.
std::vector<std::string> keys_of(const v::Map& m) {
  std::vector<std::string> out;
  for (auto e : m) out.push_back(e.key.debug());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The rules for two values, each case labelled with the rule that decides it.

namespace {
// These labels are printed when a case fails and take no part in the comparison, so a wrong label
// does not make a case fail.
constexpr const char* kListExtendsList = "a list extends a list";
// The existing value joins the items themselves, without another level of nesting: Ref("r") under
// a deferred merge of 2 and 3 gives three items, not a pair whose second item is a deferred merge.
// This holds even when the existing value is itself unresolved or a marker.
constexpr const char* kGoesInFrontOfDeferred = "a value goes in front of a deferred merge's items";
// The result is a new deferred merge of exactly two items, existing first: 1 under Ref("r") gives
// the items 1, Ref("r"). When either side is already a deferred merge, the rules that extend its
// items apply instead.
constexpr const char* kUnresolvedDefers = "an unresolved value or a marker on either side defers";
constexpr const char* kHashOverListConflicts = "a hash laid over a list is a conflict";
constexpr const char* kHashMergesIntoHash = "a hash merges into a hash key by key";
constexpr const char* kListOverHashConflicts = "a list laid over a hash is a conflict";
// Null counts as a scalar here under the default settings; null_replaces_containers lifts the
// conflict for null alone.
constexpr const char* kScalarOverListConflicts = "a scalar laid over a list is a conflict";
constexpr const char* kScalarOverHashConflicts = "a scalar laid over a hash is a conflict";
constexpr const char* kDeferredMergesJoin = "two deferred merges join their items";
// The incoming value is added whole, even when it is a list: a deferred merge of 1 that meets [2]
// holds 1 and [2], not 1 and 2. Only another deferred merge has its items spliced in.
constexpr const char* kDeferredTakesLastItem =
    "a deferred merge takes anything else as its last item";
// Direction matters: 1 replaced by [1] is allowed, while [1] overlaid with 1 is a conflict.
// Containers may take the place of scalars but not the other way round.
constexpr const char* kIncomingReplaces = "the incoming value replaces anything else";
}  // namespace

TEST(MergeRules, EachRuleDecidesItsCases) {
  struct Case {
    const char* rule;
    Value existing;
    Value incoming;
    std::string expected;  // debug form of the result, or the conflict text
  };
  // Expected successes are built with the same builders as the inputs and rendered by debug, so a
  // change in the debug format does not break them. Conflict texts are written out literally.
  const Case cases[] = {
      // Lists concatenate; an empty side gives the other; no de-duplication.
      {kListExtendsList, L({I(1), I(2)}), L({I(3)}), L({I(1), I(2), I(3)}).debug()},
      {kListExtendsList, L({}), L({I(3)}), L({I(3)}).debug()},
      {kListExtendsList, L({I(1)}), L({}), L({I(1)}).debug()},
      {kListExtendsList, L({I(1), I(1)}), L({I(1)}), L({I(1), I(1), I(1)}).debug()},
      // A container laid under a deferred merge goes in front of its items.
      {kGoesInFrontOfDeferred, L({I(1)}), DM({I(2), I(3)}), DM({L({I(1)}), I(2), I(3)}).debug()},
      {kGoesInFrontOfDeferred, H({{"a", I(1)}}), DM({S("x")}),
       DM({H({{"a", I(1)}}), S("x")}).debug()},
      // So does any other value, a carrier or a marker included.
      {kGoesInFrontOfDeferred, I(1), DM({I(2)}), DM({I(1), I(2)}).debug()},
      {kGoesInFrontOfDeferred, Ref("r"), DM({I(2), I(3)}), DM({Ref("r"), I(2), I(3)}).debug()},
      {kGoesInFrontOfDeferred, Const(I(1)), DM({I(2)}), DM({Const(I(1)), I(2)}).debug()},
      // A container meeting an unresolved carrier or a marker defers.
      {kUnresolvedDefers, L({I(1)}), Ref("r"), DM({L({I(1)}), Ref("r")}).debug()},
      {kUnresolvedDefers, H({{"a", I(1)}}), Q("q"), DM({H({{"a", I(1)}}), Q("q")}).debug()},
      {kUnresolvedDefers, L({I(1)}), SWQ("x", "q"), DM({L({I(1)}), SWQ("x", "q")}).debug()},
      {kUnresolvedDefers, H({{"a", I(1)}}), Over(I(2)), DM({H({{"a", I(1)}}), Over(I(2))}).debug()},
      {kUnresolvedDefers, L({}), Const(S("c")), DM({L({}), Const(S("c"))}).debug()},
      // A carrier or marker on either side defers, whatever the other side is.
      {kUnresolvedDefers, Ref("r"), I(1), DM({Ref("r"), I(1)}).debug()},
      {kUnresolvedDefers, I(1), Ref("r"), DM({I(1), Ref("r")}).debug()},
      {kUnresolvedDefers, Q("q"), S("s"), DM({Q("q"), S("s")}).debug()},
      {kUnresolvedDefers, S("s"), SWQ("x", "q"), DM({S("s"), SWQ("x", "q")}).debug()},
      {kUnresolvedDefers, SWR("x", "r"), Ref("r"), DM({SWR("x", "r"), Ref("r")}).debug()},
      {kUnresolvedDefers, Ref("r"), L({I(1)}), DM({Ref("r"), L({I(1)})}).debug()},
      {kUnresolvedDefers, Q("q"), H({{"a", I(1)}}), DM({Q("q"), H({{"a", I(1)}})}).debug()},
      {kUnresolvedDefers, Over(I(1)), I(2), DM({Over(I(1)), I(2)}).debug()},
      {kUnresolvedDefers, Const(I(1)), I(2), DM({Const(I(1)), I(2)}).debug()},
      {kUnresolvedDefers, I(2), Const(I(1)), DM({I(2), Const(I(1))}).debug()},
      {kUnresolvedDefers, Const(I(1)), H({{"a", I(1)}}),
       DM({Const(I(1)), H({{"a", I(1)}})}).debug()},
      {kUnresolvedDefers, Value::null(), Over(I(1)), DM({Value::null(), Over(I(1))}).debug()},
      {kHashOverListConflicts, L({I(1)}), H({{"a", I(1)}}), "cannot merge dictionary into list"},
      {kHashMergesIntoHash, H({{"a", I(1)}}), H({{"b", I(2)}}),
       H({{"a", I(1)}, {"b", I(2)}}).debug()},
      {kListOverHashConflicts, H({{"a", I(1)}}), L({I(1)}), "cannot merge list into dictionary"},
      // A string with an embedded reference counts as a scalar.
      {kScalarOverListConflicts, L({I(1)}), Value::null(), "cannot merge scalar into list"},
      {kScalarOverListConflicts, L({I(1)}), Value::boolean(true), "cannot merge scalar into list"},
      {kScalarOverListConflicts, L({I(1)}), I(2), "cannot merge scalar into list"},
      {kScalarOverListConflicts, L({I(1)}), Value::real("1.5"), "cannot merge scalar into list"},
      {kScalarOverListConflicts, L({I(1)}), S("s"), "cannot merge scalar into list"},
      {kScalarOverListConflicts, L({I(1)}), SWR("x", "r"), "cannot merge scalar into list"},
      {kScalarOverHashConflicts, H({{"a", I(1)}}), Value::null(),
       "cannot merge scalar into dictionary"},
      {kScalarOverHashConflicts, H({{"a", I(1)}}), S("s"), "cannot merge scalar into dictionary"},
      {kScalarOverHashConflicts, H({}), SWR("x", "r"), "cannot merge scalar into dictionary"},
      {kDeferredMergesJoin, DM({I(1), I(2)}), DM({I(3)}), DM({I(1), I(2), I(3)}).debug()},
      {kDeferredTakesLastItem, DM({I(1)}), I(2), DM({I(1), I(2)}).debug()},
      {kDeferredTakesLastItem, DM({I(1)}), L({I(2)}), DM({I(1), L({I(2)})}).debug()},
      {kDeferredTakesLastItem, DM({I(1)}), H({{"a", I(1)}}), DM({I(1), H({{"a", I(1)}})}).debug()},
      {kDeferredTakesLastItem, DM({Ref("r")}), Over(I(1)), DM({Ref("r"), Over(I(1))}).debug()},
      // A list or a hash may replace a scalar; a string with a reference is replaced.
      {kIncomingReplaces, I(1), I(2), I(2).debug()},
      {kIncomingReplaces, S("s"), I(1), I(1).debug()},
      {kIncomingReplaces, I(1), L({I(1)}), L({I(1)}).debug()},
      {kIncomingReplaces, S("s"), H({{"a", I(1)}}), H({{"a", I(1)}}).debug()},
      {kIncomingReplaces, SWR("x", "r"), I(1), I(1).debug()},
      {kIncomingReplaces, I(1), SWR("x", "r"), SWR("x", "r").debug()},
      {kIncomingReplaces, Value::null(), L({}), L({}).debug()},
      {kIncomingReplaces, Value::boolean(true), Value::null(), Value::null().debug()},
      {kIncomingReplaces, Value::real("1.5"), S("t"), S("t").debug()},
  };
  for (const Case& c : cases) {
    // Runs with the default settings and an empty path, so a top-level conflict ends after the
    // container's name with no ", at" part.
    EXPECT_EQ(outcome(c.existing, c.incoming), c.expected)
        << c.rule << ": " << c.existing.debug() << " <- " << c.incoming.debug();
  }
}

// The setting is checked both on two bare values and on values under a key, since it has to reach
// the merge of nested entries as well.
TEST(MergeRules, NullReplacesContainersOnlyWhenEnabled) {
  MergeConfig replacing;
  replacing.null_replaces_containers = true;
  EXPECT_EQ(outcome(L({I(1)}), Value::null(), replacing), "Null");
  EXPECT_EQ(outcome(H({{"a", I(1)}}), Value::null(), replacing), "Null");
  // Only a null: other scalars still conflict, and a deferring value still defers.
  EXPECT_EQ(outcome(L({I(1)}), I(1), replacing), "cannot merge scalar into list");
  // Neither emptiness nor an empty string relaxes the rule: the existing hash has no entries and
  // the incoming string no characters, yet this is still a scalar over a dictionary.
  EXPECT_EQ(outcome(H({}), S(""), replacing), "cannot merge scalar into dictionary");
  EXPECT_EQ(outcome(L({I(1)}), Ref("r"), replacing), DM({L({I(1)}), Ref("r")}).debug());

  EXPECT_EQ(outcome_direct(M({{"a", H({{"x", I(1)}})}}), M({{"a", Value::null()}})),
            "cannot merge scalar into dictionary, at a");
  // The null is stored as the value of a, so the key stays in the result and is not removed.
  EXPECT_EQ(outcome_direct(M({{"a", H({{"x", I(1)}})}}), M({{"a", Value::null()}}), replacing),
            H({{"a", Value::null()}}).debug());
}

TEST(MergeConflict, TextCarriesThePathOfTheConflictingKey) {
  EXPECT_EQ(outcome(L({I(1)}), H({{"x", I(1)}}), {}, {"a", "b"}),
            "cannot merge dictionary into list, at a:b");
  // An empty incoming list leaves an existing list as it was, but it is still a list: over a hash
  // it conflicts.
  EXPECT_EQ(outcome(H({{"x", I(1)}}), L({}), {}, {"a"}), "cannot merge list into dictionary, at a");

  // The location names the key inside nested hashes, below the given path.
  Value deep_list = H({{"a", H({{"b", H({{"c", L({I(1)})}})}})}});
  Value deep_hash = H({{"a", H({{"b", H({{"c", H({{"x", I(1)}})}})}})}});
  EXPECT_EQ(outcome(deep_list, deep_hash), "cannot merge dictionary into list, at a:b:c");
  // The caller's path comes first and the keys met on the way down follow: p:q from the argument,
  // then a:b:c from the hashes.
  EXPECT_EQ(outcome(deep_list, deep_hash, {}, {"p", "q"}),
            "cannot merge dictionary into list, at p:q:a:b:c");
  EXPECT_EQ(outcome_direct(deep_list.get<v::Hash>().map.get(), deep_hash.get<v::Hash>().map.get()),
            "cannot merge dictionary into list, at a:b:c");

  // A sibling merged before the conflict does not leak into the path.
  Value left = H({{"a", H({{"s", H({{"t", I(1)}})}, {"b", L({})}})}});
  // Within a, s comes before b, so the merge goes into s and comes back out before it meets the
  // conflict. A path that failed to drop s again would read a:s:b.
  Value right = H({{"a", H({{"s", H({{"t", I(2)}})}, {"b", S("x")}})}});
  EXPECT_EQ(outcome(left, right), "cannot merge scalar into list, at a:b");
}

TEST(MergeConflict, RenderingAndPathFormat) {
  // The fields stand in the order incoming, existing, location. The location carries its own
  // leading ", at ", so the text is plain joining, and an empty location leaves no trailing
  // punctuation.
  EXPECT_EQ((vm::MergeConflict{"list", "dictionary", ", at a:b"}.to_string()),
            "cannot merge list into dictionary, at a:b");
  EXPECT_EQ((vm::MergeConflict{"scalar", "list", ""}.to_string()), "cannot merge scalar into list");
  EXPECT_EQ(vm::format_path({}), "");
  EXPECT_EQ(vm::format_path({"a"}), ", at a");
  EXPECT_EQ(vm::format_path({"a", "b", "c"}), ", at a:b:c");
  // An empty name still takes its place in the path: nothing, then the separator, then x.
  EXPECT_EQ(vm::format_path({"", "x"}), ", at :x");
}

TEST(MergeConflict, KeysOfEveryKindRenderInLocations) {
  struct Case {
    Key key;
    const char* location;
  };
  // The integer 1 and the string "1" give the same location, so the text alone does not tell which
  // kind of key conflicted.
  const Case cases[] = {
      {Key::integer(1), ", at 1"},         {Key::string("1"), ", at 1"},
      {Key::integer(-4), ", at -4"},       {Key::boolean(true), ", at true"},
      {Key::boolean(false), ", at false"}, {Key::null(), ", at null"},
      {Key::string(""), ", at "},
  };
  for (const Case& c : cases) {
    Value existing = H({{"top", H({{c.key, L({I(1)})}})}});
    Value incoming = H({{"top", H({{c.key, I(2)}})}});
    // Skipping five characters drops the ", at " of the expected location so that the bare key can
    // follow "top:". For the key -4, ", at -4" leaves "-4" and the full text ends in "at top:-4";
    // for the empty key it ends in "at top:".
    EXPECT_EQ(outcome(existing, incoming),
              std::string("cannot merge scalar into list, at top:") + (c.location + 5))
        << c.key.debug();
    EXPECT_EQ(outcome_direct(M({{c.key, L({})}}), M({{c.key, I(2)}})),
              std::string("cannot merge scalar into list") + c.location)
        << c.key.debug();
  }
}

TEST(MergeConflict, IntegerAndStringKeysAreDifferentEntries) {
  // Both entries print as 1 but differ in kind. One holds a list and the other a string, so the
  // same incoming hash shows which of the two was found: it conflicts with the list and replaces
  // the string.
  v::Map existing = M({{Key::integer(1), L({I(1)})}, {Key::string("1"), S("s")}});
  // The string key 1 holds a scalar: a hash replaces it; the integer key 1 is untouched.
  EXPECT_EQ(outcome_direct(existing, M({{Key::string("1"), H({{"x", I(1)}})}})),
            debug(M({{Key::integer(1), L({I(1)})}, {Key::string("1"), H({{"x", I(1)}})}})));
  // The integer key holds the list: the same hash conflicts there.
  EXPECT_EQ(outcome_direct(existing, M({{Key::integer(1), H({{"x", I(1)}})}})),
            "cannot merge dictionary into list, at 1");
  // A boolean key is neither.
  EXPECT_EQ(keys_of(*vm::merge_hash_direct(existing, M({{Key::boolean(true), I(1)}}), {})),
            (std::vector<std::string>{"Integer(1)", "String(\"1\")", "Boolean(true)"}));
}

TEST(MergeConflict, NoPartialResultAndInputsUnchanged) {
  v::Map existing = M({{"a", I(1)}, {"b", L({I(1)})}, {"c", H({{"d", I(1)}})}});
  // With b last, the mergeable keys a and c come before the conflict in incoming order. Any write
  // made into the inputs for them would show up in the debug texts compared below.
  v::Map incoming = M({{"a", I(2)}, {"c", H({{"e", I(2)}})}, {"b", H({})}});
  std::string before_existing = debug(existing);
  std::string before_incoming = debug(incoming);
  // The maps are passed as named objects, not moved, so the caller keeps them and can go on using
  // them after the failure.
  auto r = vm::merge_hash_direct(existing, incoming, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "cannot merge dictionary into list, at b");
  EXPECT_EQ(debug(existing), before_existing);
  EXPECT_EQ(debug(incoming), before_incoming);
}

// ---------------------------------------------------------------------------
// Hash merge: key order.

TEST(HashMergeOrder, UntouchedKeysFirstThenIncomingKeysInTheirOrder) {
  // Of a, b and c the incoming map names b and a, so c alone is untouched and leads. Then come the
  // incoming keys in their own order b, d, a, which puts a last although it was first in the
  // existing map.
  v::Map existing = M({{"a", I(1)}, {"b", I(2)}, {"c", I(3)}});
  v::Map incoming = M({{"b", I(20)}, {"d", I(4)}, {"a", I(10)}});
  EXPECT_EQ(outcome_direct(existing, incoming),
            debug(M({{"c", I(3)}, {"b", I(20)}, {"d", I(4)}, {"a", I(10)}})));

  // A key whose merge leaves its value as it was still moves to the end.
  EXPECT_EQ(outcome_direct(M({{"a", L({I(1)})}, {"b", I(2)}}), M({{"a", L({})}})),
            debug(M({{"b", I(2)}, {"a", L({I(1)})}})));
  EXPECT_EQ(outcome_direct(M({{"a", H({{"x", I(1)}})}, {"b", I(2)}}), M({{"a", H({})}})),
            debug(M({{"b", I(2)}, {"a", H({{"x", I(1)}})}})));

  // Nested maps follow the same rule, and the merged nested key moves too.
  v::Map nested_existing = M({{"n", H({{"x", I(1)}, {"y", I(2)}, {"z", I(3)}})}, {"m", I(0)}});
  // Inside n, x and z are untouched and keep their order, then y and w follow as they came in. One
  // level up, n was named by the incoming map and m was not, so n ends up behind m.
  v::Map nested_incoming = M({{"n", H({{"y", I(20)}, {"w", I(4)}})}});
  EXPECT_EQ(
      outcome_direct(nested_existing, nested_incoming),
      debug(M({{"m", I(0)}, {"n", H({{"x", I(1)}, {"z", I(3)}, {"y", I(20)}, {"w", I(4)}})}})));

  // Marked keys land at the end as well.
  EXPECT_EQ(outcome_direct(M({{"a", I(1)}, {"b", I(2)}}), M({{"~a", I(3)}})),
            debug(M({{"b", I(2)}, {"a", Over(I(3))}})));
}

TEST(HashMergeOrder, EmptySides) {
  v::Map existing = M({{"a", I(1)}, {"~b", I(2)}});
  // An empty incoming map leaves the existing map as it was (prefixes included).
  EXPECT_EQ(outcome_direct(existing, {}), debug(existing));
  // An empty existing map strips the first level's prefixes only.
  v::Map incoming = M({{"~a", H({{"~x", I(1)}})}, {"=b", I(2)}, {"c", H({{"=y", I(3)}})}});
  // The hash under "~a" is wrapped with its own "~x" left unresolved. Over a map that already has
  // entries, an override hash gets its own first level resolved too, as the table in the Markers
  // test shows.
  EXPECT_EQ(
      outcome_direct({}, incoming),
      debug(M({{"a", Over(H({{"~x", I(1)}}))}, {"b", Const(I(2))}, {"c", H({{"=y", I(3)}})}})));
  EXPECT_EQ(outcome_direct({}, {}), debug({}));
  // Through merge_hash and merge the same rules hold, under any path.
  auto via_hash = vm::merge_hash({}, incoming, {}, {"p"});
  // The path {"p"} is used for locating conflicts, so a merge that succeeds gives the same result
  // with it as without.
  ASSERT_TRUE(via_hash.ok());
  EXPECT_EQ(via_hash->debug(), outcome_direct({}, incoming));
  EXPECT_EQ(outcome(H({}), Value::hash(incoming)), outcome_direct({}, incoming));
  EXPECT_EQ(outcome(Value::hash(existing), H({})), Value::hash(existing).debug());
}

// ---------------------------------------------------------------------------
// Prefixes and markers.

TEST(ResolveKey, PrefixesAndMarkers) {
  struct Case {
    Key key;
    Key resolved;
    vm::KeyMarker marker;
  };
  const Case cases[] = {
      {Key("a"), Key("a"), vm::KeyMarker::None},
      {Key("~a"), Key("a"), vm::KeyMarker::Override},
      {Key("=a"), Key("a"), vm::KeyMarker::Constant},
      // Override is tested first; the constant prefix then stays in the text.
      {Key("~=a"), Key("=a"), vm::KeyMarker::Override},
      {Key("=~a"), Key("~a"), vm::KeyMarker::Constant},
      // The prefix is removed once.
      {Key("~~a"), Key("~a"), vm::KeyMarker::Override},
      // A key that is exactly a prefix becomes the empty key.
      {Key("~"), Key(""), vm::KeyMarker::Override},
      {Key("="), Key(""), vm::KeyMarker::Constant},
      {Key(""), Key(""), vm::KeyMarker::None},
      // Only a leading prefix counts.
      {Key("a~"), Key("a~"), vm::KeyMarker::None},
      {Key(" ~a"), Key(" ~a"), vm::KeyMarker::None},
      // Keys that are not strings are never marked.
      {Key::integer(1), Key::integer(1), vm::KeyMarker::None},
      {Key::boolean(false), Key::boolean(false), vm::KeyMarker::None},
      {Key::null(), Key::null(), vm::KeyMarker::None},
  };
  MergeConfig config;
  for (const Case& c : cases) {
    // The first part is the key to store under, and the marker tells how the value is wrapped
    // there: Override leads to Over(...), Constant to Const(...), None leaves the value bare.
    auto [key, marker] = vm::resolve_key(c.key, config);
    EXPECT_EQ(key, c.resolved) << c.key.debug();
    EXPECT_EQ(marker, c.marker) << c.key.debug();
  }
}

TEST(ResolveKey, SettingsSwitchPrefixesOff) {
  MergeConfig no_override;
  no_override.use_override_prefix = false;
  // The switch alone is enough: the prefix text is still set to its default, yet the key keeps its
  // "~". The other prefix goes on working independently.
  EXPECT_EQ(vm::resolve_key(Key("~a"), no_override),
            std::make_pair(Key("~a"), vm::KeyMarker::None));
  EXPECT_EQ(vm::resolve_key(Key("=a"), no_override),
            std::make_pair(Key("a"), vm::KeyMarker::Constant));
  // With override off, "~=a" is not marked (it does not start with "=").
  EXPECT_EQ(vm::resolve_key(Key("~=a"), no_override),
            std::make_pair(Key("~=a"), vm::KeyMarker::None));

  MergeConfig no_constant;
  no_constant.use_constant_prefix = false;
  EXPECT_EQ(vm::resolve_key(Key("=a"), no_constant),
            std::make_pair(Key("=a"), vm::KeyMarker::None));
  EXPECT_EQ(vm::resolve_key(Key("~a"), no_constant),
            std::make_pair(Key("a"), vm::KeyMarker::Override));

  MergeConfig absent;
  // A prefix without a value marks nothing, even though the two use_ switches keep their defaults
  // here.
  absent.override_prefix.reset();
  absent.constant_prefix.reset();
  EXPECT_EQ(vm::resolve_key(Key("~a"), absent), std::make_pair(Key("~a"), vm::KeyMarker::None));
  EXPECT_EQ(vm::resolve_key(Key("=a"), absent), std::make_pair(Key("=a"), vm::KeyMarker::None));

  MergeConfig longer;
  // A longer prefix must match in full and is removed in full: "!!a" becomes a, while "!a" has
  // just one of the two characters and stays an ordinary key.
  longer.override_prefix = "!!";
  longer.constant_prefix = "";  // an empty prefix marks nothing
  EXPECT_EQ(vm::resolve_key(Key("!!a"), longer), std::make_pair(Key("a"), vm::KeyMarker::Override));
  EXPECT_EQ(vm::resolve_key(Key("!a"), longer), std::make_pair(Key("!a"), vm::KeyMarker::None));
  EXPECT_EQ(vm::resolve_key(Key("a"), longer), std::make_pair(Key("a"), vm::KeyMarker::None));
}

// A marked incoming key replaces what is stored at once, with no conflict and no deferral; a plain
// incoming key that meets a stored marker defers. With a holding Const(1), "~a": 2 gives Over(2),
// but a: 2 gives a deferred merge of Const(1) and 2.
TEST(Markers, OverrideAndConstantKeysInAHashMerge) {
  struct Case {
    const char* what;
    v::Map existing;
    v::Map incoming;
    v::Map expected;
  };
  // Entries such as z or b keep the existing map from being empty, which would bring in the rules
  // for empty sides. Incoming keys apply one after another, so two that resolve alike meet each
  // other: "=a": 1 first stores Const(1), and the plain a: 2 after it then defers against that
  // marker.
  const Case cases[] = {
      {"override drops the earlier hash", M({{"a", H({{"y", I(2)}})}}),
       M({{"~a", H({{"x", I(1)}})}}), M({{"a", Over(H({{"x", I(1)}}))}})},
      {"constant stores a marker", M({{"z", I(0)}}), M({{"=a", I(1)}}),
       M({{"z", I(0)}, {"a", Const(I(1))}})},
      {"a later plain key defers against a constant", M({{"a", Const(I(1))}}), M({{"a", I(2)}}),
       M({{"a", DM({Const(I(1)), I(2)})}})},
      {"a later plain key defers against an override", M({{"a", Over(L({I(1)}))}}),
       M({{"a", L({I(2)})}}), M({{"a", DM({Over(L({I(1)})), L({I(2)})})}})},
      {"override replaces a constant at once", M({{"a", Const(I(1))}}), M({{"~a", I(2)}}),
       M({{"a", Over(I(2))}})},
      {"constant replaces a constant at once", M({{"a", Const(I(1))}}), M({{"=a", I(2)}}),
       M({{"a", Const(I(2))}})},
      {"override replaces a list without conflict", M({{"a", L({I(1)})}}), M({{"~a", S("s")}}),
       M({{"a", Over(S("s"))}})},
      {"override replaces a deferred merge", M({{"a", DM({Ref("r"), I(1)})}}), M({{"~a", I(2)}}),
       M({{"a", Over(I(2))}})},
      {"override keeps ~= as override of key =a", M({{"=a", I(1)}}), M({{"~=a", I(2)}}),
       M({{"=a", Over(I(2))}})},
      {"exactly a prefix is the empty key", M({{"", I(1)}, {"b", I(2)}}), M({{"~", I(3)}}),
       M({{"b", I(2)}, {"", Over(I(3))}})},
      {"an override hash resolves its own first level", M({{"a", I(0)}}),
       M({{"~a", H({{"~x", I(1)}, {"y", H({{"~z", I(2)}})}})}}),
       M({{"a", Over(H({{"x", Over(I(1))}, {"y", H({{"~z", I(2)}})}}))}})},
      {"a new hash is stored as it came, prefixes and all", M({{"z", I(0)}}),
       M({{"a", H({{"~x", I(1)}})}}), M({{"z", I(0)}, {"a", H({{"~x", I(1)}})}})},
      {"prefixes inside a merged hash are resolved when met",
       M({{"a", H({{"x", L({I(1)})}, {"k", I(0)}})}}), M({{"a", H({{"~x", L({I(2)})}})}}),
       M({{"a", H({{"k", I(0)}, {"x", Over(L({I(2)}))}})}})},
      {"a nested hash meeting an empty one resolves its first level", M({{"a", H({})}}),
       M({{"a", H({{"=x", I(1)}, {"y", H({{"=z", I(2)}})}})}}),
       M({{"a", H({{"x", Const(I(1))}, {"y", H({{"=z", I(2)}})}})}})},
      {"two incoming keys resolving alike apply in order", M({{"a", I(0)}}),
       M({{"a", I(1)}, {"~a", I(2)}}), M({{"a", Over(I(2))}})},
      {"a plain key after a marked one in the same map defers", M({{"b", I(0)}}),
       M({{"=a", I(1)}, {"a", I(2)}}), M({{"b", I(0)}, {"a", DM({Const(I(1)), I(2)})}})},
      {"integer keys are never marked", M({{"b", I(0)}}), M({{Key::integer(1), I(1)}}),
       M({{"b", I(0)}, {Key::integer(1), I(1)}})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome_direct(c.existing, c.incoming), debug(c.expected)) << c.what;
}

TEST(Markers, PrefixesSwitchedOff) {
  MergeConfig no_override;
  no_override.use_override_prefix = false;
  // With the prefix switched off, "~a" is a key of its own, so a keeps 1 and the new entry is
  // added behind it.
  EXPECT_EQ(outcome_direct(M({{"a", I(1)}}), M({{"~a", I(2)}}), no_override),
            debug(M({{"a", I(1)}, {"~a", I(2)}})));
  EXPECT_EQ(outcome_direct({}, M({{"~a", I(2)}, {"=b", I(3)}}), no_override),
            debug(M({{"~a", I(2)}, {"b", Const(I(3))}})));

  // Starts as a copy of no_override, so after the next line both prefixes are off.
  MergeConfig neither = no_override;
  neither.use_constant_prefix = false;
  EXPECT_EQ(outcome_direct(M({{"x", I(0)}}), M({{"~a", I(2)}, {"=b", I(3)}}), neither),
            debug(M({{"x", I(0)}, {"~a", I(2)}, {"=b", I(3)}})));
  // Into an empty map the incoming map is taken as it is.
  v::Map incoming = M({{"~a", I(2)}, {"=b", I(3)}});
  EXPECT_EQ(outcome_direct({}, incoming, neither), debug(incoming));
  EXPECT_EQ(debug(vm::process_special_keys(incoming, neither)), debug(incoming));
  // A prefixed key is then an ordinary key that can conflict, with its text in the path.
  EXPECT_EQ(outcome_direct(M({{"~a", L({})}}), M({{"~a", I(1)}}), neither),
            "cannot merge scalar into list, at ~a");
}

// Resolves one map by itself, with nothing to merge into. Keys that resolve alike replace each
// other instead of merging: "~a": 1 stores Over(1), then a: 3 discards it and goes behind b. In a
// merge, a plain key after a marked one would defer.
TEST(ProcessSpecialKeys, FirstLevelOnly) {
  v::Map incoming = M({{"~a", H({{"~b", I(1)}})},
                       {"=c", L({I(1)})},
                       {"d", H({{"=e", I(2)}})},
                       {Key::integer(3), I(3)}});
  EXPECT_EQ(debug(vm::process_special_keys(incoming, {})), debug(M({{"a", Over(H({{"~b", I(1)}}))},
                                                                    {"c", Const(L({I(1)}))},
                                                                    {"d", H({{"=e", I(2)}})},
                                                                    {Key::integer(3), I(3)}})));
  // Keys that resolve alike: the later entry replaces and moves to the end.
  EXPECT_EQ(debug(vm::process_special_keys(M({{"~a", I(1)}, {"b", I(2)}, {"a", I(3)}}), {})),
            debug(M({{"b", I(2)}, {"a", I(3)}})));
}

// ---------------------------------------------------------------------------
// Sharing: inputs are never changed; untouched subtrees are shared, not copied.

TEST(Sharing, InputsUnchangedAfterMerge) {
  struct Case {
    Value existing;
    Value incoming;
  };
  const Case cases[] = {
      {L({I(1)}), L({I(2)})},
      {DM({I(1)}), DM({I(2)})},
      {DM({I(1)}), I(2)},
      {H({{"a", L({I(1)})}, {"b", H({{"c", I(1)}})}}),
       H({{"a", L({I(2)})}, {"b", H({{"d", I(2)}})}, {"~e", H({{"=f", I(1)}})}})},
      {H({{"a", H({{"b", H({{"c", DM({I(1)})}})}})}}), H({{"a", H({{"b", H({{"c", I(2)}})}})}})},
  };
  for (const Case& c : cases) {
    std::string existing_before = c.existing.debug();
    std::string incoming_before = c.incoming.debug();
    auto r = vm::merge(c.existing, c.incoming, {}, {});
    ASSERT_TRUE(r.ok());
    // Shows that the merge really had an effect; otherwise a merge that did nothing would pass the
    // two checks below.
    EXPECT_NE(r->debug(), existing_before);
    EXPECT_EQ(c.existing.debug(), existing_before);
    EXPECT_EQ(c.incoming.debug(), incoming_before);
    // merge_hash_direct works on maps, so the list and deferred cases have nothing to pass it. For
    // hashes it runs on the same inputs a second time, which also shows that the first merge left
    // them usable.
    if (c.existing.is<v::Hash>()) {
      auto direct = vm::merge_hash_direct(c.existing.get<v::Hash>().map.get(),
                                          c.incoming.get<v::Hash>().map.get(), {});
      ASSERT_TRUE(direct.ok());
      EXPECT_EQ(c.existing.debug(), existing_before);
      EXPECT_EQ(c.incoming.debug(), incoming_before);
    }
  }
}

TEST(Sharing, SharedAccumulatorIsCopiedNotChanged) {
  // The accumulator's nested map is also held by a class definition.
  Value definition = H({{"x", I(1)}, {"list", L({I(1)})}});
  v::Map accumulator = M({{"n", definition}});
  // Moving the accumulator hands over the outer map, but definition still holds the nested one.
  // Updating that nested map in place would change x to 2 inside definition as well, so it has to
  // be copied first.
  auto r = vm::merge_hash_direct(std::move(accumulator),
                                 M({{"n", H({{"x", I(2)}, {"list", L({I(2)})}})}}), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(definition.debug(), H({{"x", I(1)}, {"list", L({I(1)})}}).debug());
  EXPECT_EQ(debug(*r), debug(M({{"n", H({{"x", I(2)}, {"list", L({I(1), I(2)})}})}})));
}

TEST(Sharing, UntouchedAndNewSubtreesAreSharedWithTheInputs) {
  Value untouched = H({{"deep", H({{"x", I(1)}})}});
  Value sibling = L({I(1)});
  Value fresh = H({{"~kept", I(1)}});
  v::Map existing = M({{"u", untouched}, {"n", H({{"sibling", sibling}, {"t", I(1)}})}});
  v::Map incoming = M({{"n", H({{"t", I(2)}})}, {"new", fresh}});
  auto r = vm::merge_hash_direct(existing, incoming, {});
  ASSERT_TRUE(r.ok());
  const v::Map& out = *r;
  EXPECT_TRUE(out.find("u")->get<v::Hash>().map.same_as(untouched.get<v::Hash>().map));
  EXPECT_TRUE(out.find("new")->get<v::Hash>().map.same_as(fresh.get<v::Hash>().map));
  // The map under n had to be rebuilt because t changes from 1 to 2, yet the list beside t still
  // uses its original storage. A merge copies the maps along the changed path and shares what
  // hangs off them.
  const v::Map& n = *out.find("n")->get<v::Hash>().map;
  EXPECT_TRUE(n.find("sibling")->get<v::Array>().items.same_as(sibling.get<v::Array>().items));
  EXPECT_EQ(n.find("t")->get<v::Integer>().value, 2);
}

TEST(Sharing, EmptySideResultsShareTheOtherSide) {
  Value incoming = H({{"a", H({{"~b", I(1)}})}});  // no prefix on its own first level
  auto into_empty = vm::merge(H({}), incoming, {}, {});
  ASSERT_TRUE(into_empty.ok());
  // Resolving prefixes on the first level could force a new map, but a has none. The "~b" one
  // level further down is left alone and so does not stand in the way of sharing.
  EXPECT_TRUE(into_empty->get<v::Hash>().map.same_as(incoming.get<v::Hash>().map));

  Value existing = H({{"a", I(1)}});
  auto with_empty = vm::merge(existing, H({}), {}, {});
  ASSERT_TRUE(with_empty.ok());
  EXPECT_TRUE(with_empty->get<v::Hash>().map.same_as(existing.get<v::Hash>().map));

  Value list = L({I(1)});
  auto list_into_empty = vm::merge(L({}), list, {}, {});
  ASSERT_TRUE(list_into_empty.ok());
  EXPECT_TRUE(list_into_empty->get<v::Array>().items.same_as(list.get<v::Array>().items));

  // An override hash without prefixed keys is wrapped as it is.
  auto over = vm::merge_hash_direct(M({{"k", I(0)}}), M({{"~k", incoming}}), {});
  ASSERT_TRUE(over.ok());
  // The override's hash is incoming itself, whose first level is the unprefixed a, so there is
  // nothing to resolve and no reason to build another map.
  const Value& inner = *over->find("k")->get<v::OverrideMarker>().inner;
  EXPECT_TRUE(inner.get<v::Hash>().map.same_as(incoming.get<v::Hash>().map));
}

TEST(Sharing, UniquelyHeldListsAreExtendedInPlace) {
  Value list = L({I(1), I(2)});
  // The address is noted before the move and afterwards only compared, not read through. It
  // matches at the end only if the list was extended where it stood.
  const v::ValueList* storage = &list.get<v::Array>().items.get();
  // The move matters: passing list by name would leave a second holder, and a list held twice must
  // be copied before it grows.
  auto joined = vm::merge(std::move(list), L({I(3)}), {}, {});
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(&joined->get<v::Array>().items.get(), storage);
  EXPECT_EQ(joined->debug(), L({I(1), I(2), I(3)}).debug());

  Value deferred = DM({I(1)});
  const v::ValueList* deferred_storage = &deferred.get<v::DeferredMerge>().items.get();
  auto extended = vm::merge(std::move(deferred), I(2), {}, {});
  ASSERT_TRUE(extended.ok());
  EXPECT_EQ(&extended->get<v::DeferredMerge>().items.get(), deferred_storage);

  // Inside an accumulator handed over whole, the same holds one level down.
  v::Map accumulator = M({{"a", L({I(1)})}});
  // The temporaries that M copied from are gone once that statement ends, so the accumulator is
  // the sole holder of the list under a. That is the condition for extending it in place.
  const v::ValueList* nested = &accumulator.find("a")->get<v::Array>().items.get();
  auto merged = vm::merge_hash_direct(std::move(accumulator), M({{"a", L({I(2)})}}), {});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(&merged->find("a")->get<v::Array>().items.get(), nested);
}

TEST(Sharing, DeferredItemsSelfMerge) {
  // A deferred merge laid over itself: the shared list must be copied before
  // it is extended, so the result holds each item twice.
  Value d = DM({I(1), I(2)});
  auto r = vm::merge(d, d, {}, {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->debug(), DM({I(1), I(2), I(1), I(2)}).debug());
  EXPECT_EQ(d.debug(), DM({I(1), I(2)}).debug());
  // A plain list laid over itself follows the same rule. Nothing is de-duplicated, so [1] over [1]
  // gives [1, 1].
  Value l = L({I(1)});
  auto rl = vm::merge(l, l, {}, {});
  ASSERT_TRUE(rl.ok());
  EXPECT_EQ(rl->debug(), L({I(1), I(1)}).debug());
}

// ---------------------------------------------------------------------------
// Depth: nesting far beyond what a document may hold is merged without
// exhausting the stack.

TEST(Depth, DeeplyNestedHashesMergeIteratively) {
  constexpr int kDepth = 5000;
  // Wraps the leaf in one single-key hash per turn, so the leaf ends up below 5000 keys named k.
  // Two chains overlap at every level and the merge has to go all the way down to reach the
  // leaves.
  auto chain = [&](Value leaf) {
    Value v = std::move(leaf);
    for (int i = 0; i < kDepth; ++i) v = H({{"k", std::move(v)}});
    return v;
  };
  Value left = chain(L({I(1)}));
  Value right = chain(I(2));
  auto conflict = vm::merge(left, right, {}, {});
  ASSERT_FALSE(conflict.ok());
  // The first key supplies ", at k" and each of the other 4999 levels adds ":k", so the location
  // names every level once.
  std::string expected = ", at k";
  for (int i = 1; i < kDepth; ++i) expected += ":k";
  EXPECT_EQ(conflict.error().incoming, "scalar");
  EXPECT_EQ(conflict.error().existing, "list");
  EXPECT_EQ(conflict.error().location, expected);

  // Uses left again after the failed merge, which relies on a conflict leaving its inputs
  // unchanged.
  auto joined = vm::merge(left, chain(L({I(2)})), {}, {});
  ASSERT_TRUE(joined.ok());
  // Points into joined, which has to stay alive for the walk. The loop goes down one level per
  // turn, and debug is called on the leaf list alone, so the text of the 5000 hashes above it is
  // not built.
  const Value* cursor = &*joined;
  for (int i = 0; i < kDepth; ++i) cursor = cursor->get<v::Hash>().map->find("k");
  EXPECT_EQ(cursor->debug(), L({I(1), I(2)}).debug());
}
