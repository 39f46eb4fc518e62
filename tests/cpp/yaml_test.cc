// Reading YAML texts into values: documents, scalar typing, tags, keys,
// aliases, the reading bounds, and the errors with their positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/value/block_memory.h"
#include "parser/yaml.h"

namespace {

using tessellon::inventory::value::Hash;
using tessellon::inventory::value::Value;
using tessellon::parser::yaml::Error;
using tessellon::parser::yaml::kMaxDepth;
using tessellon::parser::yaml::YamlParser;
using Kind = Error::Kind;

struct ReadCase {
  std::string yaml;
  std::string debug;
};

struct ErrorCase {
  std::string yaml;
  Kind kind;
  std::string message;
  std::size_t line;
  std::size_t column;
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Syntax: return "Syntax";
    case Kind::MultipleDocuments: return "MultipleDocuments";
    case Kind::Conversion: return "Conversion";
    case Kind::TooDeep: return "TooDeep";
    case Kind::TooLarge: return "TooLarge";
  }
  return "?";
}

void expect_reads(const std::vector<ReadCase>& cases) {
  YamlParser parser;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE("yaml: " + c.yaml);
    auto r = parser.parse(c.yaml);
    ASSERT_TRUE(r.ok()) << r.error().describe();
    EXPECT_EQ(r.value().debug(), c.debug);
  }
}

void expect_errors(const std::vector<ErrorCase>& cases) {
  YamlParser parser;
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("yaml: " + c.yaml);
    auto r = parser.parse(c.yaml);
    ASSERT_FALSE(r.ok()) << r.value().debug();
    const Error& e = r.error();
    EXPECT_STREQ(kind_name(e.kind), kind_name(c.kind));
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.position.line, c.line);
    EXPECT_EQ(e.position.column, c.column);
  }
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string nested_lists(std::size_t depth) { return repeat("[", depth) + repeat("]", depth); }

TEST(YamlDocuments, NoneOneOrMany) {
  expect_reads({
      {"", "Null"},
      {"# only a comment\n\n   # and another\n", "Null"},
      {"\n\n", "Null"},
      {"---\n", "Null"},
      {"---\na: 1\n", R"(Hash({String("a"): Integer(1)}))"},
      {"--- 5\n", "Integer(5)"},
      {"a: 1\n...\n", R"(Hash({String("a"): Integer(1)}))"},
      {"%YAML 1.1\n---\n- x\n", R"(Array([String("x")]))"},
      {"\xEF\xBB\xBF"
       "a: 1\n",
       R"(Hash({String("a"): Integer(1)}))"},
  });
  expect_errors({
      {"a: 1\n---\nb: 2\n", Kind::MultipleDocuments, "", 2, 1},
      {"---\n---\n", Kind::MultipleDocuments, "", 2, 1},
      {"a: 1\n...\n---\nb: 2\n", Kind::MultipleDocuments, "", 3, 1},
      // More than one document wins over a value that could not convert.
      {"1.5: a\n---\nb: 1\n", Kind::MultipleDocuments, "", 2, 1},
  });
}

TEST(YamlScalars, PlainScalarsAreTypedByTheirText) {
  expect_reads({
      // 0x and 0o prefixes, then "+N".
      {"0x1F", "Integer(31)"},
      {"0x1f", "Integer(31)"},
      {"0o17", "Integer(15)"},
      {"0x-1F", "Integer(-31)"},
      {"0x7FFFFFFFFFFFFFFF", "Integer(9223372036854775807)"},
      {"0x-8000000000000000", "Integer(-9223372036854775808)"},
      {"0x8000000000000000", R"(String("0x8000000000000000"))"},
      {"0x", R"(String("0x"))"},
      {"0xZZ", R"(String("0xZZ"))"},
      {"0o8", R"(String("0o8"))"},
      {"+5", "Integer(5)"},
      {"+", R"(String("+"))"},
      {"+1.5", R"(Real("+1.5"))"},
      // Null and boolean words: only these spellings.
      {"~", "Null"},
      {"null", "Null"},
      {"Null", R"(String("Null"))"},
      {"NULL", R"(String("NULL"))"},
      {"true", "Boolean(true)"},
      {"True", "Boolean(true)"},
      {"TRUE", "Boolean(true)"},
      {"false", "Boolean(false)"},
      {"False", "Boolean(false)"},
      {"FALSE", "Boolean(false)"},
      {"tRUE", R"(String("tRUE"))"},
      {"yes", R"(String("yes"))"},
      {"no", R"(String("no"))"},
      {"on", R"(String("on"))"},
      {"off", R"(String("off"))"},
      // Decimal integers within 64 bits, leading zeros allowed.
      {"007", "Integer(7)"},
      {"-0", "Integer(0)"},
      {"-12", "Integer(-12)"},
      {"9223372036854775807", "Integer(9223372036854775807)"},
      {"-9223372036854775808", "Integer(-9223372036854775808)"},
      {"9223372036854775808", R"(Real("9223372036854775808"))"},
      {"99999999999999999999", R"(Real("99999999999999999999"))"},
      // Floating-point texts keep their spelling.
      {"1.50", R"(Real("1.50"))"},
      {"1e3", R"(Real("1e3"))"},
      {"1.", R"(Real("1."))"},
      {".5", R"(Real(".5"))"},
      {"-2.5E-3", R"(Real("-2.5E-3"))"},
      {"1.e+5", R"(Real("1.e+5"))"},
      {".inf", R"(Real(".inf"))"},
      {"+.Inf", R"(Real("+.Inf"))"},
      {"-.INF", R"(Real("-.INF"))"},
      {".nan", R"(Real(".nan"))"},
      {".NaN", R"(Real(".NaN"))"},
      {".NAN", R"(Real(".NAN"))"},
      {"+.nan", R"(String("+.nan"))"},
      {"inf", R"(String("inf"))"},
      {"NaN", R"(String("NaN"))"},
      {".", R"(String("."))"},
      {"1e", R"(String("1e"))"},
      {"e3", R"(String("e3"))"},
      {"1.5.2", R"(String("1.5.2"))"},
      {"1_000", R"(String("1_000"))"},
      {"12:30", R"(String("12:30"))"},
      {"- 1", "Array([Integer(1)])"},
      {"hello world", R"(String("hello world"))"},
  });
}

TEST(YamlScalars, QuotedAndBlockScalarsAreStrings) {
  expect_reads({
      {"\"0x1F\"", R"(String("0x1F"))"},
      {"'true'", R"(String("true"))"},
      {"'~'", R"(String("~"))"},
      {"\"\"", R"(String(""))"},
      {"\"1.5\"", R"(String("1.5"))"},
      {"|\n  12\n", R"(String("12\n"))"},
      {">-\n  12\n", R"(String("12"))"},
      {"!!int '12'", R"(String("12"))"},
      {"!!null \"\"", R"(String(""))"},
      {"\"tab\\there\"", R"(String("tab\there"))"},
  });
}

TEST(YamlScalars, StandardTagsTypeOrRefuseTheText) {
  expect_reads({
      {"!!int 12", "Integer(12)"},
      {"!!int +12", "Integer(12)"},
      {"!!int -007", "Integer(-7)"},
      {"!!str 12", R"(String("12"))"},
      {"!!str", R"(String(""))"},
      {"!!str true", R"(String("true"))"},
      {"!!float 12", R"(Real("12"))"},
      {"!!float .inf", R"(Real(".inf"))"},
      {"!!bool True", "Boolean(true)"},
      {"!!bool FALSE", "Boolean(false)"},
      {"!!null ~", "Null"},
      {"!!null null", "Null"},
      {"!!binary abc", R"(String("abc"))"},
      {"!<tag:yaml.org,2002:int> 12", "Integer(12)"},
      {"%TAG !e! tag:yaml.org,2002:\n---\n!e!int 5\n", "Integer(5)"},
      // Tags outside the standard namespace make strings.
      {"!custom 12", R"(String("12"))"},
      {"! 12", R"(String("12"))"},
      {"!local true", R"(String("true"))"},
      // Tags on containers change nothing.
      {"!!map {a: 1}", R"(Hash({String("a"): Integer(1)}))"},
      {"!things [1]", "Array([Integer(1)])"},
  });
  const std::string bad = "cannot convert bad value to value";
  expect_errors({
      {"!!int abc", Kind::Conversion, bad, 1, 1},
      {"!!int 0x1F", Kind::Conversion, bad, 1, 1},
      {"!!int 1.5", Kind::Conversion, bad, 1, 1},
      {"!!int 9223372036854775808", Kind::Conversion, bad, 1, 1},
      {"!!float abc", Kind::Conversion, bad, 1, 1},
      {"!!float inf", Kind::Conversion, bad, 1, 1},
      {"!!bool yes", Kind::Conversion, bad, 1, 1},
      {"!!null Null", Kind::Conversion, bad, 1, 1},
      {"!!null", Kind::Conversion, bad, 1, 1},
      {"a: !!int abc\n", Kind::Conversion, bad, 1, 4},
      {"a:\n  b:\n    - ok\n    - !!bool yes\n", Kind::Conversion, bad, 4, 7},
      {"[1, !!int x, !!float y]", Kind::Conversion, bad, 1, 5},
  });
}

TEST(YamlKeys, KeysKeepTheirKind) {
  expect_reads({
      {"1: a\n'1': b\ntrue: c\n~: d\n",
       R"(Hash({Integer(1): String("a"), String("1"): String("b"), Boolean(true): String("c"), Null: String("d")}))"},
      {"a:\n", R"(Hash({String("a"): Null}))"},
      {"? \n: x\n", R"(Hash({Null: String("x")}))"},
      {"0x1F: a\n", R"(Hash({Integer(31): String("a")}))"},
      {"<<: {a: 1}\nb: 2\n",
       R"(Hash({String("<<"): Hash({String("a"): Integer(1)}), String("b"): Integer(2)}))"},
      {"!!str 5: a\n", R"(Hash({String("5"): String("a")}))"},
  });
}

TEST(YamlKeys, RepeatedKeyTakesLaterValueAndPosition) {
  expect_reads({
      {"a: 1\nb: 2\na: 3\n", R"(Hash({String("b"): Integer(2), String("a"): Integer(3)}))"},
      {"31: a\nb: 1\n0x1F: c\n", R"(Hash({String("b"): Integer(1), Integer(31): String("c")}))"},
      {"~: a\nnull: b\n", R"(Hash({Null: String("b")}))"},
      // A value that could not convert is gone once a later entry replaces it.
      {"a: !!int x\nb: 1\na: 2\n", R"(Hash({String("b"): Integer(1), String("a"): Integer(2)}))"},
      {"a: [1, {1.5: x}]\na: 3\n", R"(Hash({String("a"): Integer(3)}))"},
      {"- {a: !!int x, a: 1}\n", R"(Array([Hash({String("a"): Integer(1)})]))"},
  });
  // The same in a map large enough to be indexed.
  std::string yaml;
  for (int i = 0; i < 20; ++i) yaml += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  yaml += "k5: !!int x\nk5: late\n";
  auto r = YamlParser().parse(yaml);
  ASSERT_TRUE(r.ok()) << r.error().describe();
  const auto& map = *r.value().get<Hash>().map;
  ASSERT_EQ(map.size(), 20u);
  std::vector<std::string> order;
  for (auto e : map) order.push_back(e.key.as_string());
  EXPECT_EQ(order.back(), "k5");
  EXPECT_EQ(order[5], "k6");
  EXPECT_EQ(map.find("k5")->debug(), R"(String("late"))");
}

// Keys repeat across the maps of a document (every node file repeats the
// same few dozen): however the reader shares their texts, each key keeps
// its own characters, short or long, and near-equal keys stay apart.
TEST(YamlKeys, RepeatedKeysKeepTheirOwnText) {
  const std::vector<std::string> keys = {"k",
                                         "q",
                                         "kk",
                                         "name",
                                         "address",
                                         "addresses",
                                         "fifteen_bytes_x",
                                         "sixteen_bytes_xy",
                                         "a_key_well_beyond_fifteen_bytes_1",
                                         "a_key_well_beyond_fifteen_bytes_2"};
  std::string yaml;
  std::string expected = "Hash({";
  for (int m = 0; m < 12; ++m) {
    std::string name = "m" + std::to_string(m);
    yaml += name + ":\n";
    if (m) expected += ", ";
    expected += "String(\"" + name + "\"): Hash({";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string& key = keys[(i + m) % keys.size()];
      yaml += "  " + key + ": " + key + "\n";
      if (i) expected += ", ";
      expected += "String(\"" + key + "\"): String(\"" + key + "\")";
    }
    expected += "})";
  }
  expected += "})";
  auto r = YamlParser().parse(yaml);
  ASSERT_TRUE(r.ok()) << r.error().describe();
  EXPECT_EQ(r.value().debug(), expected);
}

TEST(YamlKeys, KeysThatFitNoKeyAreRefused) {
  expect_errors({
      {"1.5: a\n", Kind::Conversion, R"(cannot use Real("1.5") as hash key)", 1, 1},
      {"x: 1\n.inf: a\n", Kind::Conversion, R"(cannot use Real(".inf") as hash key)", 2, 1},
      {"? [1, 2]\n: a\n", Kind::Conversion,
       "cannot use Array([Integer(1), Integer(2)]) as hash key", 1, 3},
      {"? {a: 1}\n: b\n", Kind::Conversion,
       R"(cannot use Hash({String("a"): Integer(1)}) as hash key)", 1, 3},
      {"? !!int x\n: b\n", Kind::Conversion, "cannot use BadValue as hash key", 1, 3},
      // A key is rendered as written, whatever it holds.
      {"? {1.5: a, [x]: !!int y}\n: b\n", Kind::Conversion,
       R"(cannot use Hash({Real("1.5"): String("a"), Array([String("x")]): BadValue}) as hash key)",
       1, 3},
      {"? [\"a\\tb\", 'q\"']\n: b\n", Kind::Conversion,
       R"(cannot use Array([String("a\tb"), String("q\"")]) as hash key)", 1, 3},
      // A repeated failing key still fails; the first failure in the
      // mapping's final order is the one reported.
      {"1.5: a\n1.5: b\n", Kind::Conversion, R"(cannot use Real("1.5") as hash key)", 2, 1},
      {"{b: !!int x, 1.5: a, b: 1}", Kind::Conversion, R"(cannot use Real("1.5") as hash key)", 1,
       14},
      {"{1.5: a, b: !!int x, 1.5: c}", Kind::Conversion, "cannot convert bad value to value", 1,
       13},
      {"? {k: [1, 1], k: [2]}\n: v\n", Kind::Conversion,
       R"(cannot use Hash({String("k"): Array([Integer(2)])}) as hash key)", 1, 3},
  });
}

TEST(YamlKeys, KeyRenderingFollowsAliases) {
  expect_errors({
      {"x: &v [1, {c: 2}]\n? [*v]\n: y\n", Kind::Conversion,
       R"(cannot use Array([Array([Integer(1), Hash({String("c"): Integer(2)})])]) as hash key)", 2,
       3},
      // The anchored node fails itself but is replaced before the key uses it.
      {"x: &v {1.5: a}\nx: 1\n? [*v]\n: y\n", Kind::Conversion,
       R"(cannot use Array([Hash({Real("1.5"): String("a")})]) as hash key)", 3, 3},
  });
}

TEST(YamlKeys, HugeKeyRenderingIsCut) {
  // A key that expands to a million nodes is rendered only up to a bound.
  std::string yaml = "a: &a [" + repeat("x, ", 99) + "x]\n";
  yaml += "b: &b [" + repeat("*a, ", 99) + "*a]\n";
  yaml += "c: &c [" + repeat("*b, ", 99) + "*b]\n";
  yaml += "? *c\n: v\n";
  auto r = YamlParser().parse(yaml);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Conversion);
  EXPECT_LT(r.error().message.size(), 5000u);
  EXPECT_EQ(r.error().message.substr(0, 38), "cannot use Array([Array([Array([String");
  EXPECT_NE(r.error().message.find("... as hash key"), std::string::npos);
}

TEST(YamlAliases, AliasesBecomeCopies) {
  expect_reads({
      {"a: &x {b: 1}\nc: *x\n",
       R"(Hash({String("a"): Hash({String("b"): Integer(1)}), String("c"): Hash({String("b"): Integer(1)})}))"},
      {"a: &x 5\nb: *x\n", R"(Hash({String("a"): Integer(5), String("b"): Integer(5)}))"},
      {"- &s '1'\n- *s\n", R"(Array([String("1"), String("1")]))"},
      {"a: &k key\n*k : v\n", R"(Hash({String("a"): String("key"), String("key"): String("v")}))"},
      // The latest definition of a name counts, also one inside the node
      // that first took the name.
      {"a: &x 1\nb: &x 2\nc: *x\n",
       R"(Hash({String("a"): Integer(1), String("b"): Integer(2), String("c"): Integer(2)}))"},
      {"a: &x [&x 1, *x]\nb: *x\n",
       R"(Hash({String("a"): Array([Integer(1), Integer(1)]), String("b"): Integer(1)}))"},
      // A faulty anchored node whose every use is replaced does no harm.
      {"a: &x [!!int x]\na: 1\n", R"(Hash({String("a"): Integer(1)}))"},
  });
}

TEST(YamlAliases, CopyIsIndependentOfItsAnchor) {
  auto r = YamlParser().parse("a: &x {b: 1}\nc: *x\n");
  ASSERT_TRUE(r.ok());
  Value doc = std::move(r).value();
  auto& root = doc.get<Hash>().map.make_unique();
  Value* c = root.find("c");
  ASSERT_NE(c, nullptr);
  c->get<Hash>().map.make_unique().insert("added", Value::integer(2));
  EXPECT_EQ(
      doc.debug(),
      R"(Hash({String("a"): Hash({String("b"): Integer(1)}), String("c"): Hash({String("b"): Integer(1), String("added"): Integer(2)})}))");
}

TEST(YamlAliases, BadAliases) {
  const std::string bad = "cannot convert bad value to value";
  expect_errors({
      {"a: *nope\n", Kind::Syntax, "alias *nope refers to no anchor defined before it", 1, 4},
      {"a: *x\nb: &x 1\n", Kind::Syntax, "alias *x refers to no anchor defined before it", 1, 4},
      // Anchors do not reach into the next document; this error beats the
      // second document.
      {"a: &x 1\n---\nb: *x\n", Kind::Syntax, "alias *x refers to no anchor defined before it", 3,
       4},
      // An alias inside its own anchored node.
      {"&a [*a]", Kind::Conversion, bad, 1, 5},
      {"a: &m\n  k: *m\n", Kind::Conversion, bad, 2, 6},
      {"&a [1, [2, *a]]", Kind::Conversion, bad, 1, 12},
      {"? &k [*k]\n: v\n", Kind::Conversion, "cannot use Array([BadValue]) as hash key", 1, 3},
      // A fault travels with every copy of its node.
      {"a: &x [!!int x]\nb: *x\na: 1\n", Kind::Conversion, bad, 1, 8},
  });
}

TEST(YamlBounds, AliasBombIsRefused) {
  // Nine levels of ten aliases each would expand to a billion nodes.
  std::string yaml = "l0: &l0 [" + repeat("x, ", 9) + "x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + repeat(prev + ", ", 9) +
            prev + "]\n";
  }
  auto r = YamlParser().parse(yaml);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  // The budget of this 511-byte text is 1000000 + 1024 * 511 values.
  ASSERT_EQ(yaml.size(), 511u);
  EXPECT_EQ(r.error().message,
            "document contains excessive aliasing: its aliases stand for more than 1523264 values");
  // The aliases of l1 to l5 stand for 1234550 values; the first alias of l6
  // brings 1111111 more.
  EXPECT_EQ(r.error().position.line, 7u);
  EXPECT_EQ(r.error().position.column, 10u);

  // Three levels (about a thousand nodes) are fine.
  std::string small = "l0: &l0 [" + repeat("x, ", 9) + "x]\n";
  small += "l1: &l1 [" + repeat("*l0, ", 9) + "*l0]\n";
  small += "l2: [" + repeat("*l1, ", 9) + "*l1]\n";
  EXPECT_TRUE(YamlParser().parse(small).ok());
}

// Twenty levels, each a list of two aliases of the level below: a few
// hundred bytes that would expand to two million values. Refused while
// reading, long before the tree could grow.
TEST(YamlBounds, DoublingAliasesAreRefused) {
  std::string yaml = "parameters:\n  l0: &l0 [a, b]\n";
  for (int i = 1; i < 20; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    yaml +=
        "  l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + prev + ", " + prev + "]\n";
  }
  ASSERT_LT(yaml.size(), 600u);
  auto r = YamlParser().parse_with_references(yaml);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::TooLarge);
  EXPECT_EQ(r.error().message,
            "document contains excessive aliasing: its aliases stand for more than " +
                std::to_string(tessellon::parser::yaml::alias_budget(yaml.size())) + " values");
}

// Many small aliases, as hand-written files use them (a map of defaults
// repeated for every entry), stay far inside the budget; every alias shares
// its anchored value instead of copying it.
TEST(YamlBounds, ManySmallAliasesLoadAndShare) {
  std::string yaml =
      "defaults: &d {user: root, mode: '0644', owner: {name: root, id: 0}, tags: [a, b, c]}\n"
      "files:\n";
  for (int i = 0; i < 5000; ++i) yaml += "  f" + std::to_string(i) + ": *d\n";
  auto r = YamlParser().parse_with_references(yaml);
  ASSERT_TRUE(r.ok()) << r.error().describe();
  const auto& root = *r.value().get<Hash>().map;
  const auto& defaults = root.find("defaults")->get<Hash>().map;
  const auto& files = *root.find("files")->get<Hash>().map;
  ASSERT_EQ(files.size(), 5000u);
  for (auto e : files) ASSERT_TRUE(e.value.get<Hash>().map.same_as(defaults));
}

TEST(YamlBounds, NestingDepth) {
  YamlParser parser;
  auto deepest = parser.parse(nested_lists(kMaxDepth));
  ASSERT_TRUE(deepest.ok()) << deepest.error().describe();
  const std::string too_deep_message = "nested deeper than 1000 levels of sequences and mappings";
  expect_errors({
      {nested_lists(kMaxDepth + 1), Kind::TooDeep, too_deep_message, 1, kMaxDepth + 1},
      {repeat("{a: ", kMaxDepth + 1) + "1" + repeat("}", kMaxDepth + 1), Kind::TooDeep,
       too_deep_message, 1, 4 * kMaxDepth + 1},
      // Deep nesting in a second document is still reported first.
      {"a: 1\n---\n" + nested_lists(kMaxDepth + 1), Kind::TooDeep, too_deep_message, 3,
       kMaxDepth + 1},
  });

  // Aliases bring their anchored node's levels along: the root mapping plus
  // k lists plus the 600 levels of *x may not pass 1000.
  auto with_alias = [](std::size_t k) {
    return "a: &x " + nested_lists(600) + "\nb: " + repeat("[", k) + "*x" + repeat("]", k) + "\n";
  };
  auto fits = parser.parse(with_alias(399));
  EXPECT_TRUE(fits.ok()) << fits.error().describe();
  expect_errors({
      {with_alias(400), Kind::TooDeep,
       "alias *x nests deeper than 1000 levels of sequences and mappings", 2, 404},
  });
}

TEST(YamlSyntax, ReaderErrorsCarryMessageAndPosition) {
  const std::string line7 = "a: 1\nb: 2\nc:\n  d: 3\n  e: 4\nf: 6\ng: 7: 8\n";
  expect_errors({
      {line7, Kind::Syntax, "mapping values are not allowed in this context", 7, 5},
      {"a: [1, 2\n", Kind::Syntax, "did not find expected ',' or ']' while parsing a flow sequence",
       2, 1},
      {"a:\n\tb: 1\n", Kind::Syntax,
       "found character that cannot start any token while scanning for the next token", 2, 1},
      {"a: 'open\n", Kind::Syntax, "found unexpected end of stream while scanning a quoted scalar",
       2, 1},
      {"a: \xff\n", Kind::Syntax, "invalid leading UTF-8 octet", 1, 4},
      {"a: b\x01\n", Kind::Syntax, "control characters are not allowed", 1, 5},
      // A syntax error in a later document beats the second document.
      {"a: 1\n---\nb: [\n", Kind::Syntax,
       "did not find expected node content while parsing a flow node", 4, 1},
  });
}

TEST(YamlSyntax, PositionsCountCharacters) {
  YamlParser parser;
  auto alias = parser.parse("\xC3\xA9: *nope\n");
  ASSERT_FALSE(alias.ok());
  EXPECT_EQ(alias.error().position.index, 3u);
  EXPECT_EQ(alias.error().position.column, 4u);

  auto undecodable = parser.parse("x: 1\n\xC3\xA9\xC3\xA9: \xff\n");
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().position.index, 9u);
  EXPECT_EQ(undecodable.error().position.line, 2u);
  EXPECT_EQ(undecodable.error().position.column, 5u);
}

TEST(YamlErrors, DescribeGivesOneLine) {
  YamlParser parser;
  auto syntax = parser.parse("a: 1\nb: 2\nc:\n  d: 3\n  e: 4\nf: 6\ng: 7: 8\n");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().describe(),
            "mapping values are not allowed in this context at line 7, column 5");
  auto docs = parser.parse("a: 1\n---\nb: 2\n");
  ASSERT_FALSE(docs.ok());
  EXPECT_EQ(docs.error().describe(),
            "more than one YAML document (the second starts at line 2, column 1)");
  auto key = parser.parse("x: 1\n1.5: a\n");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().describe(), R"(cannot use Real("1.5") as hash key at line 2, column 1)");
}

}  // namespace

// Reading with references detected in the same pass must give exactly what
// reading and then detecting gives: strings in value positions are
// classified, keys never are, aliases copy the classified (or, when they
// stand as keys, the plain) form, and faults are reported the same way.
// The same holds when the values of some top-level keys are cut from slabs,
// anchors and aliases crossing between those values and the rest.
TEST(YamlReferences, DetectingWhileReadingEqualsDetectingAfterwards) {
  const char* texts[] = {
      "",
      "${a:b}",
      "'plain text'",
      "a: ${b}\nc: x ${d} y\ne: [${f}, '$[ exports:ip ]', 'x $[ if exports:r == w ] y']\n",
      "${key}: ${value}\n'${q}': v\n",
      "a: &anchor ${ref}\nb: *anchor\n? *anchor\n: c\n",
      "a: &m {x: ${r}, y: [${s}]}\nb: *m\n",
      "- \\${escaped}\n- 'back\\slash'\n- \"\\\\${x}\"\n- ${a:${b}}\n",
      "a: {b: {c: {d: ${deep:path}}}}\n",
      "a: 1\na: ${later}\n",
      "1.5: ${x}\n",
      "a: !!int x\nb: ${c}\n",
      "parameters: {a: &x {long_key_beyond_the_inline_size: 'a long string value here'},"
      " b: '${a:long_key_beyond_the_inline_size}'}\nclasses: [some.long.class.name.here]\n"
      "other: *x",
      "classes: &c [long.class.name.number.one]\n"
      "parameters: {c: *c, d: [1, {e: '$[ exports:ip ]'}]}\nexports: {ip: 10.0.0.1, up: true}",
      "parameters: a plain text value long enough for a block\nexports: ~",
      "- parameters: {a: 1}",
      "{parameters: {a: {b: {c: [x, y, {d: e}]}}}, Parameters: {z: 1}, parameters: {y: 2}}",
      "? [parameters]\n: {a: 1}\nexports: {'${x}': yes}",
  };
  const std::string_view kept[] = {"parameters", "exports"};
  using Keys = std::span<const std::string_view>;
  const YamlParser reader;
  for (const char* text : texts) {
    auto two_steps = reader.parse(text);
    for (Keys cut : {Keys(), Keys(kept)}) {
      auto one_pass = reader.parse_with_references(text, cut);
      ASSERT_EQ(two_steps.ok(), one_pass.ok()) << text;
      if (!two_steps.ok()) {
        EXPECT_EQ(one_pass.error().describe(), two_steps.error().describe()) << text;
        continue;
      }
      Value expected = two_steps.value();
      expected.detect_references();
      EXPECT_EQ(one_pass.value().debug(), expected.debug()) << text;
    }
  }
}

// Open levels keep their children on scratch stacks that the next document
// read on the thread reuses: a document that stops part way, deep inside
// lists and maps, must leave nothing there for the next one to pick up.
TEST(YamlDocuments, FailedReadLeavesNothingForTheNext) {
  const char* failing[] = {
      "a: {b: [1, 2, {c: *missing}]}\n",
      "a: [x, y, {k: v, l: [1, 2\n",
      "a: &x [1, 2]\nb: {c: [3, *x, *y]}\n",
      "a: {b: [1, {c: d}, 3]}\n---\ne: f\n",
      "a: {[k]: v, b: [1, 2]}\n",
      "a: [1, {b: !!int x}, 3]\nc: {d: e}\n",
  };
  const std::string good = "p: [1, {q: r}]\ns: {t: u, v: [w]}\n";
  const YamlParser reader;
  const std::string expected = reader.parse(good).value().debug();
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    for (bool references : {false, true}) {
      auto bad = references ? reader.parse_with_references(text) : reader.parse(text);
      ASSERT_FALSE(bad.ok()) << bad.value().debug();
      auto next = references ? reader.parse_with_references(good) : reader.parse(good);
      ASSERT_TRUE(next.ok()) << next.error().describe();
      EXPECT_EQ(next.value().debug(), expected);
    }
  }
}

// The values under the kept top-level keys of a document fill the thread's
// slabs while they live; the rest of a document takes none.
TEST(YamlDocuments, KeptValuesAreCutFromSlabs) {
  namespace value = tessellon::inventory::value;
  const std::string_view kept[] = {"parameters", "exports"};
  const YamlParser reader;
  if (!value::slab_detail::kSlabsUsed) GTEST_SKIP() << "blocks come from the heap in this build";
  std::string big = "parameters:\n";
  std::string rest = "classes:\n";
  for (int i = 0; i < 2000; ++i) {
    big += "  key_long_enough_to_need_a_block_" + std::to_string(i) + ": a value long enough too\n";
    rest += "  - class.name.long.enough.to.need.a.block." + std::to_string(i) + "\n";
  }
  { auto warm = reader.parse_with_references("parameters: {a: b}", kept); }
  const std::size_t before = value::slab_detail::slabs_in_use();
  {
    auto others = reader.parse_with_references(rest, kept);
    ASSERT_TRUE(others.ok());
    EXPECT_EQ(value::slab_detail::slabs_in_use(), before);
  }
  auto params = reader.parse_with_references(big, kept);
  ASSERT_TRUE(params.ok());
  EXPECT_GT(value::slab_detail::slabs_in_use(), before + 2);
}
