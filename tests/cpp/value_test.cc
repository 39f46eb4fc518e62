#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "inventory/types/environment.h"
#include "inventory/value/real_text.h"
#include "inventory/value/value.h"

namespace v = tessellon::inventory::value;
using tessellon::inventory::types::Environment;
using v::Value;

namespace {

Value list(std::initializer_list<Value> items) { return Value::array(v::ValueList(items)); }

Value hash(std::initializer_list<std::pair<v::Key, Value>> entries) {
  v::Map m;
  for (auto& [k, val] : entries) m.insert(k, val);
  return Value::hash(std::move(m));
}

}  // namespace

TEST(ValueRendering, ToStringAndDebug) {
  struct Case {
    Value value;
    std::string to_string;
    std::string debug;
  };
  const Case cases[] = {
      {Value::null(), "", "Null"},
      {Value::boolean(true), "true", "Boolean(true)"},
      {Value::integer(-7), "-7", "Integer(-7)"},
      {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
       "Integer(-9223372036854775808)"},
      {Value::real("1.50"), "1.50", "Real(\"1.50\")"},
      {Value::real(".inf"), ".inf", "Real(\".inf\")"},
      {Value::string("web"), "web", "String(\"web\")"},
      {list({Value::integer(1), Value::string("a")}), "Array([Integer(1), String(\"a\")])",
       "Array([Integer(1), String(\"a\")])"},
      {hash({{"a", Value::integer(1)}}), "Hash({String(\"a\"): Integer(1)})",
       "Hash({String(\"a\"): Integer(1)})"},
      {Value::array(), "Array([])", "Array([])"},
      {Value::deferred({Value::integer(1), Value::null()}), "DeferredMerge([Integer(1), Null])",
       "DeferredMerge([Integer(1), Null])"},
      {Value::constant_marker(Value::string("x")), "ConstantMarker(String(\"x\"))",
       "ConstantMarker(String(\"x\"))"},
      {Value::override_marker(list({})), "OverrideMarker(Array([]))", "OverrideMarker(Array([]))"},
      {Value(v::StringWithReference{{v::ReferencePart::literal("x"),
                                     v::ReferencePart::reference({v::ReferencePathSegment::literal("a")})}}),
       "StringWithReference([Literal(\"x\"), Reference([Literal(\"a\")])])",
       "StringWithReference([Literal(\"x\"), Reference([Literal(\"a\")])])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.to_string(), c.to_string);
    EXPECT_EQ(c.value.debug(), c.debug);
  }
}

TEST(ValueRendering, StringEscapes) {
  struct Case {
    std::string text;
    std::string debug;
  };
  const Case cases[] = {
      {"a\"b\\c", R"(String("a\"b\\c"))"},
      {"t\tr\rn\n", R"(String("t\tr\rn\n"))"},
      {std::string("nul\0x", 5), R"(String("nul\0x"))"},
      {"bell\x07", R"(String("bell\u{7}"))"},
      {"del\x7f", R"(String("del\u{7f}"))"},
      {"it's é ü 日本", "String(\"it's é ü 日本\")"},
      {"zw\u200bsp", R"(String("zw\u{200b}sp"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value::string(c.text).debug(), c.debug) << c.text;
}

TEST(ValueRendering, KeyDebugAndPathText) {
  EXPECT_EQ(v::Key::null().debug(), "Null");
  EXPECT_EQ(v::Key::boolean(false).debug(), "Boolean(false)");
  EXPECT_EQ(v::Key::integer(3).debug(), "Integer(3)");
  EXPECT_EQ(v::Key("k").debug(), "String(\"k\")");
  EXPECT_EQ(v::Key::null().path_text(), "null");
  EXPECT_EQ(v::Key::boolean(true).path_text(), "true");
  EXPECT_EQ(v::Key::integer(-1).path_text(), "-1");
}

TEST(ValueSharing, CopyIsShallowAndWritesCopy) {
  Value a = hash({{"x", Value::integer(1)}});
  Value b = a.clone();
  EXPECT_TRUE(a.get<v::Hash>().map.same_as(b.get<v::Hash>().map));
  EXPECT_EQ(a.get<v::Hash>().map.use_count(), 2u);
  b.get<v::Hash>().map.make_unique().insert("y", Value::integer(2));
  EXPECT_EQ(a.get<v::Hash>().map->size(), 1u);
  EXPECT_EQ(b.get<v::Hash>().map->size(), 2u);
  EXPECT_EQ(a.debug(), "Hash({String(\"x\"): Integer(1)})");
}

TEST(ValueSharing, MakeUniqueOnSoleOwnerEditsInPlace) {
  Value a = list({Value::integer(1)});
  const v::ValueList* before = &*a.get<v::Array>().items;
  a.get<v::Array>().items.make_unique().push_back(Value::integer(2));
  EXPECT_EQ(&*a.get<v::Array>().items, before);
  EXPECT_EQ(a.debug(), "Array([Integer(1), Integer(2)])");
}

TEST(ValueSharing, NestedContainersStaySharedAfterOuterCopy) {
  Value inner = list({Value::integer(1)});
  Value outer = hash({{"l", inner}});
  Value copy = outer.clone();
  v::Map& m = copy.get<v::Hash>().map.make_unique();
  // The outer map was copied; the list inside it is still shared.
  EXPECT_TRUE(m.find("l")->get<v::Array>().items.same_as(inner.get<v::Array>().items));
}

TEST(Environment, Conversion) {
  struct Case {
    Value value;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {Value::null(), true, "base"},
      {Value::string("prod"), true, "prod"},
      {Value::string(""), true, ""},
      {Value::integer(1), false, "scalar"},
      {Value::boolean(true), false, "scalar"},
      {Value::real("1.5"), false, "scalar"},
      {Value(v::Reference{{v::ReferencePathSegment::literal("a")}}), false, "scalar"},
      {list({}), false, "list"},
      {hash({}), false, "dictionary"},
      {Value::deferred({}), false, "deferred_merge"},
      {Value::override_marker(Value::null()), false, "override"},
      {Value::constant_marker(Value::null()), false, "constant"},
  };
  for (const Case& c : cases) {
    auto r = Environment::try_from(c.value);
    ASSERT_EQ(r.ok(), c.ok) << c.value.debug();
    EXPECT_EQ(c.ok ? r.value().str() : r.error(), c.text);
  }
}

TEST(Value, MergeKindNames) {
  EXPECT_STREQ(v::merge_kind_name(list({})), "list");
  EXPECT_STREQ(v::merge_kind_name(hash({})), "dictionary");
  EXPECT_STREQ(v::merge_kind_name(Value::null()), "scalar");
  EXPECT_STREQ(v::merge_kind_name(Value::deferred({})), "scalar");
}

TEST(RealText, WhichTextsStandForAFloat) {
  struct Case {
    const char* text;
    bool is_float;
  };
  const Case cases[] = {
      {"1.5", true},   {"-0.25", true}, {"+3", true},    {"1.", true},     {".5", true},
      {"1e3", true},   {"1E-3", true},  {"2.5e+10", true}, {"inf", true},  {"-Infinity", true},
      {"NaN", true},   {"+nan", true},  {".inf", false}, {".nan", false},  {"1e", false},
      {"e3", false},   {".", false},    {"", false},     {"1_000.0", false}, {" 1.0", false},
      {"1.0 ", false}, {"1.2.3", false}, {"0x1p3", false}, {"infinit", false}, {"--1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tessellon::inventory::value::is_float_text(c.text), c.is_float) << "'" << c.text << "'";
}
