/*
 * Pins down how inventory strings are divided into plain text, `${...}` references and `$[...]`
 * queries, by comparing the debug text of parsed values with spelled-out expectations. Many tests
 * go through detected(), which wraps a text in a String value and classifies it in place with
 * detect_references(), the same call that elsewhere walks a tree of containers. Others call parser
 * pieces directly, print segments back to text, or ask classified values whether they hold queries
 * and whether failures of those queries are ignored. The closing tests build very deep and very
 * long texts to hold the nesting bound and the running time. Debug text doubles a backslash, so an
 * expected `"a\\b"` means the three characters `a\b`.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "inventory/value/inv_query.h"
#include "inventory/value/reference.h"
#include "inventory/value/value.h"

namespace v = tessellon::inventory::value;
using v::Value;

namespace {

// `expected` is the complete debug text, so one comparison fixes the variant, the borders between
// parts and the resolved escapes together.
struct Case {
  std::string input;
  std::string expected;
};

// A text without live markers still comes back changed if it held escapes: `\${a}` becomes the
// String `${a}`.
Value detected(const std::string& text) {
  Value value = Value::string(text);
  value.detect_references();
  return value;
}

// Debug form of a plain value query on `path` (debug list text, e.g. "x").
std::string value_query(const std::string& path, bool ignore_errors = false) {
  // The path is pasted in without escaping. A path holding a backslash needs its debug form
  // written out in full, as the last two rows of QueryStrings do.
  return std::string("InvQueryData { needs_all_envs: false, ignore_failed_render: ") +
         (ignore_errors ? "true" : "false") + ", query_type: Value, value_path: Some([\"" + path +
         "\"]), condition: None }";
}

// Reserving the final size first means the texts of several hundred thousand characters used
// further down are built without regrowing the buffer.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

v::ReferencePathSegment lit(const std::string& text) {
  return v::ReferencePathSegment::literal(text);
}
// Taken by value and moved, so braced lists can be nested directly: inner({lit("b"),
// inner({lit("c")})}) stands for `${b:${c}}`.
v::ReferencePathSegment inner(v::Segments segments) {
  return v::ReferencePathSegment::nested(std::move(segments));
}

// Levels of Inner segments along the first segment of each list.
std::size_t inner_depth(v::SegmentView segments) {
  std::size_t depth = 0;
  v::SegmentView list = segments;
  // An empty list must end the walk before front() is called. Since just the first segment is
  // followed, `${${x}}` counts 1 while `${a:${b}}` counts 0, its nested part coming second.
  while (!list.empty() && list.front().kind() == v::ReferencePathSegment::Kind::Inner) {
    list = list.front().inner();
    ++depth;
  }
  return depth;
}

// Runs the callable once on the calling thread. A steady clock is needed because a change of the
// system time during the run would otherwise distort the difference.
template <class F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// An opener that finds no closer stays text and does not spoil a later one: `${a ${b}` gives the
// literal `${a ` and a reference to b. Backslashes before `$` work in pairs: one turns `${a}` into
// text, two leave a single backslash before a live reference, three leave a backslash before plain
// `${a}`. Elsewhere in plain text a lone backslash stays and a pair shrinks to one, so `a\b` and
// `a\\b` end up equal.
TEST(ReferenceStrings, Classification) {
  // Empty components are dropped, so `${:a:b:}` has the two segments a and b, but a path never
  // ends up without segments: `${}` and `${:::}` keep one empty literal. A backslash before a
  // colon stops the split and remains in the name, so `${a\:b}` is the single segment `a\:b`. An
  // escaped `$` inside a reference opens no nested one, which is why in `${a\${b}}` the first
  // brace closes the reference and the second is left over as text.
  const Case cases[] = {
      {"", R"(String(""))"},
      {"plain text", R"(String("plain text"))"},
      {"${a}", R"(Reference([Literal("a")]))"},
      {"x${a}", R"(StringWithReference([Literal("x"), Reference([Literal("a")])]))"},
      {"${a}x", R"(StringWithReference([Reference([Literal("a")]), Literal("x")]))"},
      {"${a}${b}",
       R"(StringWithReference([Reference([Literal("a")]), Reference([Literal("b")])]))"},
      {"${a} and ${b}",
       R"(StringWithReference([Reference([Literal("a")]), Literal(" and "), Reference([Literal("b")])]))"},
      {"${a:b:c}", R"(Reference([Literal("a"), Literal("b"), Literal("c")]))"},
      {"${a rather long key name:b c}",
       R"(Reference([Literal("a rather long key name"), Literal("b c")]))"},
      {"${a:}", R"(Reference([Literal("a")]))"},
      {"${:}", R"(Reference([Literal("")]))"},
      {"${a{b}", R"(Reference([Literal("a{b")]))"},
      {"${a\\:b}", R"(Reference([Literal("a\\:b")]))"},
      {"${a::b}", R"(Reference([Literal("a"), Literal("b")]))"},
      {"${:a:b:}", R"(Reference([Literal("a"), Literal("b")]))"},
      {"${a:${b}}", R"(Reference([Literal("a"), Inner([Literal("b")])]))"},
      {"${${a}}", R"(Reference([Inner([Literal("a")])]))"},
      {"${a${b}c}", R"(Reference([Literal("a"), Inner([Literal("b")]), Literal("c")]))"},
      {"${a:${b:${c}}:d}",
       R"(Reference([Literal("a"), Inner([Literal("b"), Inner([Literal("c")])]), Literal("d")]))"},
      {"${}", R"(Reference([Literal("")]))"},
      {"${:::}", R"(Reference([Literal("")]))"},
      {"${${}}", R"(Reference([Inner([Literal("")])]))"},
      {"${a:${}}", R"(Reference([Literal("a"), Inner([Literal("")])]))"},
      // escapes
      {R"(\${a})", R"(String("${a}"))"},
      {R"(\\${a})", R"(StringWithReference([Literal("\\"), Reference([Literal("a")])]))"},
      {R"(\\\${a})", R"(String("\\${a}"))"},
      {R"(a\b)", R"(String("a\\b"))"},
      {R"(a\)", R"(String("a\\"))"},
      {R"(\)", R"(String("\\"))"},
      {R"(a\\b)", R"(String("a\\b"))"},
      {R"(\$)", R"(String("$"))"},
      {R"(\{a})", R"(String("\\{a}"))"},
      // a backslash never protects a brace from the brace scan
      {R"(${a\})", R"(Reference([Literal("a\\")]))"},
      {R"(${a\}b})", R"(StringWithReference([Reference([Literal("a\\")]), Literal("b}")]))"},
      {R"(${a\$b})", R"(Reference([Literal("a$b")]))"},
      {R"(${a\\})", R"(Reference([Literal("a\\")]))"},
      {R"(${a\:b})", R"(Reference([Literal("a\\:b")]))"},
      {R"(${a\${b}})", R"(StringWithReference([Reference([Literal("a${b")]), Literal("}")]))"},
      // inside a nested reference a backslash keeps its brace: the scans disagree
      {R"(${a:${b\}})", R"(Reference([Literal("a"), Inner([Literal("")])]))"},
      {R"(${a:${b:c\}})", R"(Reference([Literal("a"), Inner([Literal("b")])]))"},
      {R"(${${b}x\}})",
       R"(StringWithReference([Reference([Inner([Literal("b")]), Literal("x\\")]), Literal("}")]))"},
      // dollars and unterminated text
      {"$", R"(String("$"))"},
      {"a$", R"(String("a$"))"},
      {"$a{b}", R"(String("$a{b}"))"},
      {"${a", R"(String("${a"))"},
      {"${", R"(String("${"))"},
      {"${a}${", R"(StringWithReference([Reference([Literal("a")]), Literal("${")]))"},
      {"${a ${b}", R"(StringWithReference([Literal("${a "), Reference([Literal("b")])]))"},
      {"$${a}", R"(StringWithReference([Literal("$"), Reference([Literal("a")])]))"},
      {"${a}}", R"(StringWithReference([Reference([Literal("a")]), Literal("}")]))"},
      {"}${a}", R"(StringWithReference([Literal("}"), Reference([Literal("a")])]))"},
      {"${a}}}", R"(StringWithReference([Reference([Literal("a")]), Literal("}}")]))"},
      {"${a:}b}", R"(StringWithReference([Reference([Literal("a")]), Literal("b}")]))"},
      // multi-byte text passes through untouched
      {"\xc3\xa9${\xc3\xbc}\xc3\x9f",
       "StringWithReference([Literal(\"\xc3\xa9\"), Reference([Literal(\"\xc3\xbc\")]), "
       "Literal(\"\xc3\x9f\")])"},
      {"${\\\xc3\xa9}", "Reference([Literal(\"\\\\\xc3\xa9\")])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detected(c.input).debug(), c.expected) << "input: " << c.input;
    // The parser is also called on the bare text, without a Value around it, so that a change to
    // one entry point cannot silently leave the two with different results.
    EXPECT_EQ(v::parse_string_references(c.input).debug(), c.expected) << "input: " << c.input;
  }
}

// Strings parsed one after another (their parts gathered in lists the
// thread reuses) each keep exactly their own parts, whatever came before.
TEST(ReferenceStrings, EachParseKeepsOnlyItsOwnParts) {
  // Plain, escaped, unclosed, nested and many-segment texts alternate on purpose: parts left in a
  // reused list by a longer text would show up in the shorter one after it.
  const Case cases[] = {
      {"x${a:b}y${c}", R"(StringWithReference([Literal("x"), Reference([Literal("a"), Literal("b")]), Literal("y"), Reference([Literal("c")])]))"},
      {"${d}", R"(Reference([Literal("d")]))"},
      {"\\${e}", R"(String("${e}"))"},
      {"${f:${g}:h}", R"(Reference([Literal("f"), Inner([Literal("g")]), Literal("h")]))"},
      {"${i}-", R"(StringWithReference([Reference([Literal("i")]), Literal("-")]))"},
      {"${unclosed", R"(String("${unclosed"))"},
      {"${j:k:l:m:n:o}", R"(Reference([Literal("j"), Literal("k"), Literal("l"), Literal("m"), Literal("n"), Literal("o")]))"},
  };
  // Results are held until the last parse is done. If a value still pointed into a reused list, a
  // later parse would alter it and the comparison at the end would fail.
  std::vector<Value> kept;
  // The second round makes the first row run again after the longest path, `${j:k:l:m:n:o}`, and
  // each row run with lists that have been used before.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) kept.push_back(v::parse_string_references(c.input));
  // The index wraps around the seven rows: kept[9] belongs to the second round and is compared
  // with row 2, the escaped `\${e}`.
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i].debug(), cases[i % std::size(cases)].expected) << cases[i % std::size(cases)].input;
}

// Once a `$[` occurs, the text is read for queries and `${...}` in it is left as literal text,
// even when no query results: `${a}$[]` stays a String. Bracket content that does not parse as a
// query, such as `$[== x]`, goes back into the surrounding text with its brackets.
TEST(ReferenceStrings, QueryStrings) {
  // `$[x]`, `$[ x ]` and `$[exports:x]` describe the same query, so their rows share this one
  // rendering.
  const std::string x = "InvQuery(" + value_query("x") + ")";
  // Traced for the double unescaping: `\\${a} ` becomes `\${a} ` in the query scan and `${a} ` in
  // the literal pass, while four backslashes shrink to two and then to one. Query text itself is
  // not unescaped, so `$[x\\]` keeps both backslashes in its path, and a backslash does not stop
  // `]` from closing the query.
  const Case cases[] = {
      {"$[exports:x]", x},
      {"$[ x ]", x},
      {"pre $[exports:x]", R"(StringWithInvQuery([Literal("pre "), )" + x + "])"},
      {"$[x] post", "StringWithInvQuery([" + x + R"(, Literal(" post")]))"},
      {"$[x]$[y]", "StringWithInvQuery([" + x + ", InvQuery(" + value_query("y") + ")])"},
      {"$[+ignoreerrors x]", "InvQuery(" + value_query("x", true) + ")"},
      {"$[", R"(String("$["))"},
      {"a $[ b", R"(String("a $[ b"))"},
      {"$[]", R"(String("$[]"))"},
      {"$[== x]", R"(String("$[== x]"))"},
      {"$[x] $[== ]", "StringWithInvQuery([" + x + R"(, Literal(" $[== ]")]))"},
      // an escaped opener still takes the query path and ends as plain text
      {R"(\$[x])", R"(String("$[x]"))"},
      // references stay literal text in query strings
      {"${a} $[x]", R"(StringWithInvQuery([Literal("${a} "), )" + x + "])"},
      {"${a:${b}} $[x] ${c}$",
       R"(StringWithInvQuery([Literal("${a:${b}} "), )" + x + R"(, Literal(" ${c}$")]))"},
      {"${a} $[", R"(String("${a} $["))"},
      {"${a}$[]", R"(String("${a}$[]"))"},
      // escapes apply twice: once by the query scan, once on the literal run
      {R"(\\${a} $[x])", R"(StringWithInvQuery([Literal("${a} "), )" + x + "])"},
      {R"(\\\\${a} $[x])", R"(StringWithInvQuery([Literal("\\${a} "), )" + x + "])"},
      {R"($[x] \${b})", "StringWithInvQuery([" + x + R"(, Literal(" ${b}")]))"},
      {R"(a\b $[x])", R"(StringWithInvQuery([Literal("a\\b "), )" + x + "])"},
      // brackets nest; query text holding a bracket pair never parses
      {"$[[x]]", R"(String("$[[x]]"))"},
      {"$[$[x]]", R"(StringWithInvQuery([Literal("$["), )" + x + R"(, Literal("]")]))"},
      {"$[x]]", "StringWithInvQuery([" + x + R"(, Literal("]")]))"},
      {R"($[a\])",
       R"(InvQuery(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, value_path: Some(["a\\"]), condition: None }))"},
      {R"($[x\\] y)",
       R"(StringWithInvQuery([InvQuery(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, value_path: Some(["x\\\\"]), condition: None }), Literal(" y")]))"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detected(c.input).debug(), c.expected) << "input: " << c.input;
}

TEST(ReferenceStrings, FormatSegments) {
  // The named parameter type lets bare braced lists stand as arguments in the checks that follow.
  auto format = [](v::Segments segments) { return v::format_segments(segments); };
  // The outermost `${` and `}` are not part of the result; just nested segments get their own. A
  // caller that wants a complete reference has to add them.
  EXPECT_EQ(format({lit("a"), inner({lit("b"), lit("c")})}), "a:${b:c}");
  EXPECT_EQ(format({}), "");
  // An empty list and a single empty literal print alike, so the printed text cannot tell these
  // two paths apart.
  EXPECT_EQ(format({lit("")}), "");
  EXPECT_EQ(format({inner({inner({lit("x")})}), lit("y")}), "${${x}}:y");
  EXPECT_EQ(format({inner({})}), "${}");
  // nothing is escaped on the way back
  EXPECT_EQ(format({lit("a$b"), lit("c\\")}), "a$b:c\\");
  // parsed paths print back as written, less empty components
  for (const char* text : {"a:${b:${c}}:d", "${${a}}", "a:b"}) {
    // The wrapper added here is what turns the bare path into a reference, and format_segments
    // leaves it off again, so the result can be compared with `text` itself.
    Value value = detected(std::string("${") + text + "}");
    ASSERT_TRUE(value.is<v::Reference>()) << text;
    EXPECT_EQ(v::format_segments(value.get<v::Reference>().segments), text);
  }
}

TEST(ReferenceStrings, PushLiteralAsQueryPart) {
  // `appended` lists the literal parts the call must add, in order; an empty list means that the
  // call adds nothing.
  struct LiteralCase {
    Value value;
    std::vector<std::string> appended;
  };
  // Empty text adds no part, whether it is a String or a string with references whose parts are
  // empty, but null adds one empty literal. Mixed text and references are joined into a single
  // literal, so `x${a} y` arrives as one part and not three.
  const LiteralCase cases[] = {
      {Value::string(""), {}},
      {Value::string("x "), {"x "}},
      {Value(v::Reference{{lit("a"), inner({lit("b"), lit("c")})}}), {"${a:${b:c}}"}},
      {Value(v::StringWithReference{{v::ReferencePart::literal("x"),
                                     v::ReferencePart::reference({lit("a")}),
                                     v::ReferencePart::literal(" y")}}),
       {"x${a} y"}},
      {Value(v::StringWithReference{{v::ReferencePart::literal("")}}), {}},
      {Value::integer(5), {"5"}},
      {Value::null(), {""}},
  };
  for (const LiteralCase& c : cases) {
    // Starting with one part shows that the call appends to the list instead of replacing it. This
    // is also why the checks count from 1.
    std::vector<v::QueryPart> parts{v::QueryPart::literal("before")};
    v::push_literal_as_query_part(c.value, parts);
    // Must be a fatal check: the loop after it indexes `parts` by the expected count and would
    // read past the end of a shorter list.
    ASSERT_EQ(parts.size(), 1 + c.appended.size()) << c.value.debug();
    for (std::size_t i = 0; i < c.appended.size(); ++i) {
      EXPECT_EQ(parts[1 + i].kind(), v::QueryPart::Kind::Literal);
      EXPECT_EQ(parts[1 + i].text(), c.appended[i]);
    }
  }
}

TEST(ReferenceStrings, ParseStateAdvancesByWholeCharacters) {
  // Four characters of 1, 2, 3 and 4 bytes in UTF-8, so the cursor has to stop at 1, 3, 6 and 10.
  v::ParseState state{"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 0};
  std::vector<std::size_t> positions;
  // Two calls more than there are characters: at the end of the text the cursor stays at 10 and
  // does not run past it.
  for (int i = 0; i < 6; ++i) {
    state.advance_one_char();
    positions.push_back(state.pos);
  }
  EXPECT_EQ(positions, (std::vector<std::size_t>{1, 3, 6, 10, 10, 10}));
}

TEST(ReferenceStrings, InnerReferenceLeavesCursorAfterItsBrace) {
  // The cursor starts behind the `${` that opened the reference. The brace at offset 5 closes the
  // nested `${c}`, the one at 6 closes this reference, and 7 is the colon where the caller goes
  // on.
  v::ParseState state{"b:${c}}:d", 0};
  v::Segments segments = v::parse_inner_reference(state);
  EXPECT_EQ(segments, (v::Segments{lit("b"), inner({lit("c")})}));
  EXPECT_EQ(state.pos, 7u);

  v::ParseState open{"b:c", 0};  // no closing brace: the unfinished buffer is dropped
  // `b` was already stored when its colon was met, while `c` was still being collected. The same
  // rule explains why `${a:${b:c\}}` in the table above yields just b inside the nested part.
  EXPECT_EQ(v::parse_inner_reference(open), (v::Segments{lit("b")}));
  EXPECT_EQ(open.pos, 3u);
}

TEST(ReferenceDetection, WalksTheWholeTree) {
  v::Map inner_map;
  // A key that looks like a reference stays a String, while its value is classified.
  inner_map.insert("${k}", Value::string("${b}"));
  // A Real keeps its text even when that text has the form of a reference; detection does not turn
  // it into one.
  inner_map.insert("n", Value::real("${c}"));
  v::Map root;
  root.insert("list",
              Value::array({Value::string("x${a}"), Value::integer(1), Value::hash(inner_map)}));
  root.insert("deferred", Value::deferred({Value::string("$[q]")}));
  root.insert("override", Value::override_marker(Value::string("${o}")));
  // A constant marker does not shield its content: the array below it is walked and the escape in
  // `\${c}` is resolved.
  root.insert("constant", Value::constant_marker(Value::array({Value::string(R"(\${c})")})));
  Value doc = Value::hash(root);
  doc.detect_references();
  // The expected text lists the entries in the order of insertion, not sorted by key, so inserting
  // them differently above means changing it too.
  EXPECT_EQ(
      doc.debug(),
      R"(Hash({String("list"): Array([StringWithReference([Literal("x"), Reference([Literal("a")])]), Integer(1), )"
      R"(Hash({String("${k}"): Reference([Literal("b")]), String("n"): Real("${c}")})]), )"
      R"(String("deferred"): DeferredMerge([InvQuery()" +
          value_query("q") +
          R"()]), )"
          R"(String("override"): OverrideMarker(Reference([Literal("o")])), )"
          R"(String("constant"): ConstantMarker(Array([String("${c}")]))}))");
}

TEST(ReferenceDetection, CopiesSharedContainersOnly) {
  Value original = Value::array({Value::string("${a}"), Value::hash({})});
  // Both values now refer to the same item list, so detection on the copy has to detach it before
  // the first write. Without that, `original` would also show a Reference.
  Value copy = original;
  copy.detect_references();
  EXPECT_EQ(original.debug(), R"(Array([String("${a}"), Hash({})]))");
  EXPECT_EQ(copy.debug(), R"(Array([Reference([Literal("a")]), Hash({})]))");
  EXPECT_FALSE(copy.get<v::Array>().items.same_as(original.get<v::Array>().items));

  // An unshared document is edited in place; untouched strings keep their buffers.
  Value doc =
      Value::array({Value::string("a long plain string without markers"), Value::string("${a}")});
  // Addresses are taken before detection and compared afterwards. A rebuilt list or a reassigned
  // plain string would give the right debug text and still fail here.
  const v::ValueList* list = &*doc.get<v::Array>().items;
  const char* text = (*doc.get<v::Array>().items)[0].get<v::String>().text.data();
  doc.detect_references();
  EXPECT_EQ(&*doc.get<v::Array>().items, list);
  EXPECT_EQ((*doc.get<v::Array>().items)[0].get<v::String>().text.data(), text);
}

// Detection is not repeatable: the first run consumes the backslash and nothing in the value
// records that it was there. Code that calls it must do so once per freshly loaded value.
TEST(ReferenceDetection, RunsOnceOnly) {
  // A second run would read the unescaped text as a reference.
  Value value = detected(R"(\${a})");
  EXPECT_EQ(value.debug(), R"(String("${a}"))");
  value.detect_references();
  EXPECT_EQ(value.debug(), R"(Reference([Literal("a")]))");
}

TEST(ReferenceDetection, QueryQuestions) {
  // The two answers belong together: ignore_failed_render is true just when there is a query and
  // each query found ignores errors. With no query at all it is false.
  struct QuestionCase {
    Value value;
    bool has_inv_query;
    bool ignore_failed_render;
  };
  // Entries of an initializer list are const, so keys and values are copied into the map; the
  // finished map is then moved into the value.
  auto hash_of = [](std::initializer_list<std::pair<const char*, Value>> entries) {
    v::Map map;
    for (const auto& [k, val] : entries) map.insert(k, val);
    return Value::hash(std::move(map));
  };
  const Value ignoring = detected("$[+ignoreerrors x]");
  const Value failing = detected("$[x]");
  // One query without the flag, at any depth, turns the second answer to false, as in the array of
  // `ignoring` and `failing`. A StringWithInvQuery holding just literal text still counts as
  // having a query, and the flag is accepted in mixed case, as `+IgnoreErrors` shows.
  const QuestionCase cases[] = {
      {Value::string("$[x]"), false, false},  // not yet classified
      {detected("${a}"), false, false},
      {detected("a ${b} c"), false, false},
      {hash_of({{"a", detected("${b}")}}), false, false},
      {failing, true, false},
      {ignoring, true, true},
      {detected("a $[+IgnoreErrors x] $[+ignoreerrors y]"), true, true},
      {detected("a $[+ignoreerrors x] $[y]"), true, false},
      {Value(v::StringWithInvQuery{{v::QueryPart::literal("only text")}}), true, false},
      {Value::array({}), false, false},
      {Value::array({ignoring, Value::string("plain"), detected("${r}")}), true, true},
      {Value::array({ignoring, failing}), true, false},
      {Value::deferred({Value::integer(1), ignoring}), true, true},
      {hash_of({{"a", Value::array({hash_of({{"b", ignoring}})})}, {"c", Value::null()}}), true,
       true},
      {hash_of({{"a", ignoring}, {"b", Value::array({failing})}}), true, false},
      {Value::override_marker(ignoring), true, true},
      {Value::constant_marker(failing), true, false},
      {Value::constant_marker(Value::string("x")), false, false},
  };
  for (const QuestionCase& c : cases) {
    EXPECT_EQ(c.value.has_inv_query(), c.has_inv_query) << c.value.debug();
    EXPECT_EQ(c.value.ignore_failed_render(), c.ignore_failed_render) << c.value.debug();
  }
}

TEST(ReferenceNesting, BoundedDepth) {
  const std::size_t bound = v::kMaxReferenceNesting;
  // Exactly at the bound every level is a nested reference.
  Value at = detected("${" + repeat("${", bound) + "x" + repeat("}", bound) + "}");
  ASSERT_TRUE(at.is<v::Reference>());
  // The outermost `${` is the reference itself and not a level, so a text with bound + 1 openers
  // has a depth of exactly `bound`.
  EXPECT_EQ(inner_depth(at.get<v::Reference>().segments), bound);

  // One level more stays literal text of the deepest segment, verbatim.
  const std::string path = repeat("${", bound + 1) + "x:y" + repeat("}", bound + 1);
  Value past = detected("${" + path + "}");
  ASSERT_TRUE(past.is<v::Reference>());
  v::SegmentView segments = past.get<v::Reference>().segments;
  // With the outer wrapper this text has bound + 2 openers, one too many. The depth stays at the
  // bound and the reference is still accepted, not rejected as a whole.
  EXPECT_EQ(inner_depth(segments), bound);
  v::SegmentView deepest = segments;
  while (deepest.front().kind() == v::ReferencePathSegment::Kind::Inner)
    deepest = deepest.front().inner();
  ASSERT_EQ(deepest.size(), 1u);
  // The colon in `x:y` would split a path at any permitted level; here it stays inside one literal
  // together with the unparsed braces.
  EXPECT_EQ(deepest.front(), lit("${x:y}"));
  // Printing adds no escapes, so the unparsed remainder comes out as it went in and the whole path
  // matches the input despite the cut.
  EXPECT_EQ(v::format_segments(segments), path);
}

TEST(ReferenceNesting, HugeUserTextStaysLinear) {
  // Large enough to expose a scan that restarts at each opener: 100000 openers of two characters,
  // each searched to the end of the text, would cost about 10 billion steps.
  const std::size_t n = 100000;
  struct HugeCase {
    std::string text;
    std::string expected_kind;  // debug prefix of the result
  };
  const HugeCase cases[] = {
      {repeat("${", n), "String("},
      {repeat("${", n) + "a" + repeat("}", n), "Reference("},
      {repeat("${", n) + "a}", "StringWithReference("},
      {repeat("\\${", n) + "}", "String("},
      {repeat("$[", n), "String("},
      {repeat("$[", n) + repeat("]", n), "String("},
      {repeat("$[", n) + "a" + repeat("]", n), "StringWithInvQuery("},
      {"$[a] " + repeat("${", n), "StringWithInvQuery("},
      {repeat("$[a", n), "String("},
  };
  for (const HugeCase& c : cases) {
    // Declared outside the timed lambda, so the result outlives the measurement and neither
    // printing nor destroying it counts towards the time.
    Value value;
    double took = seconds([&] { value = detected(c.text); });
    // Comparing just the prefix settles the variant; the exact division into parts is checked on
    // two of these shapes below.
    EXPECT_EQ(value.debug().substr(0, c.expected_kind.size()), c.expected_kind)
        << c.text.substr(0, 12);
    EXPECT_LT(took, 2.0) << c.text.substr(0, 12);
  }

  // The innermost of the nested openers pairs with the first closer.
  Value mixed = detected(repeat("$[", n) + "a" + repeat("]", n));
  const auto& parts = mixed.get<v::StringWithInvQuery>().parts;
  ASSERT_EQ(parts.size(), 3u);
  // Of the n openers just the last one pairs, with the first `]`. The n - 1 openers before it and
  // the n - 1 closers after it remain as one literal on each side.
  EXPECT_EQ(parts[0].text(), repeat("$[", n - 1));
  EXPECT_EQ(parts[1].kind(), v::QueryPart::Kind::InvQuery);
  EXPECT_EQ(parts[2].text(), repeat("]", n - 1));

  // An unclosed opener before a closed one: the later one still matches.
  Value late = detected(repeat("${", n) + "${a}");
  const auto& late_parts = late.get<v::StringWithReference>().parts;
  ASSERT_EQ(late_parts.size(), 2u);
  // The unmatched openers end up in a single literal of 200000 characters, not in one part for
  // each opener.
  EXPECT_EQ(late_parts[0].text(), repeat("${", n));
  EXPECT_EQ(late_parts[1].segments(), (v::Segments{lit("a")}));
}
