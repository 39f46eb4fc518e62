/*
 * Checks the inventory value model with GoogleTest: how values and keys render, how copies share
 * storage, how a value keeps its kind beside its text, and which inputs convert to an environment
 * or count as a float. The UTF-8 decoder and the white space and non-printable predicates are
 * tested beside it, since the escaped debug form depends on how characters are decoded and
 * classified. Most tests run a local table of cases through one loop, so new behaviour is covered
 * by adding a row. The sharing and layout tests are sequences instead, where each step relies on
 * the state left by the one before. Two small builders, for lists and hashes, supply nested values
 * throughout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "inventory/types/environment.h"
#include "inventory/value/non_printable.h"
#include "inventory/value/real_text.h"
#include "inventory/value/value.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace v = tessellon::inventory::value;
using tessellon::inventory::types::Environment;
namespace text = tessellon::text;
using v::Value;

namespace {

Value list(std::initializer_list<Value> items) { return Value::array(v::ValueList(items)); }

// Entries go in one at a time in the order given. The elements of an initializer list are const,
// so key and value are copied into the map; only the finished map is moved into the value.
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
  // Scalars have two forms: plain text from to_string and a kind-tagged form from debug.
  // Containers, markers and strings with references give the debug form for both, and null gives
  // empty text. A real keeps its text as written, so "1.50" does not lose its zero. The smallest
  // 64-bit integer is included because its magnitude does not fit the signed type, so printing it
  // by negating first would overflow.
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
      {Value(v::StringWithReference{
           {v::ReferencePart::literal("x"),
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

// The debug form escapes exactly the code points of general category Cc,
// Cf, Cs, Co, Cn, Zl, Zp and Zs (but not U+0020); every other category,
// combining marks and letters beyond the BMP included, stays raw.
TEST(ValueRendering, NonPrintableFollowsTheGeneralCategory) {
  struct Case {
    char32_t cp;
    const char* category;
    bool escaped;
  };
  // Several rows sit on either side of a boundary: U+FFFD stays raw while U+FFFE is escaped, and
  // the tag characters up to U+E007F are escaped while the variation selectors from U+E0100 are
  // not. An implementation that tests coarse ranges instead of categories fails on such pairs.
  const Case cases[] = {
      {0x0001, "Cc", true},   {0x001F, "Cc", true},   {0x007F, "Cc", true},
      {0x0085, "Cc", true},   {0x009F, "Cc", true},   {0x00AD, "Cf", true},
      {0x061C, "Cf", true},   {0x180E, "Cf", true},   {0x200B, "Cf", true},
      {0x2066, "Cf", true},   {0x2069, "Cf", true},   {0xFEFF, "Cf", true},
      {0xE0001, "Cf", true},  {0xE0020, "Cf", true},  {0xE007F, "Cf", true},
      {0xD800, "Cs", true},   {0xDFFF, "Cs", true},   {0xE000, "Co", true},
      {0xF8FF, "Co", true},   {0xF0000, "Co", true},  {0x10FFFD, "Co", true},
      {0x0378, "Cn", true},   {0xFFFE, "Cn", true},   {0xFFFF, "Cn", true},
      {0xE0000, "Cn", true},  {0x10FFFF, "Cn", true}, {0x2028, "Zl", true},
      {0x2029, "Zp", true},   {0x00A0, "Zs", true},   {0x1680, "Zs", true},
      {0x2000, "Zs", true},   {0x200A, "Zs", true},   {0x202F, "Zs", true},
      {0x205F, "Zs", true},   {0x3000, "Zs", true},   {0x0020, "Zs (SPACE)", false},
      {0x0041, "Lu", false},  {0x00E9, "Ll", false},  {0x4E2D, "Lo", false},
      {0x10400, "Lu", false}, {0x1D400, "Lu", false}, {0x20000, "Lo", false},
      {0x3134A, "Lo", false}, {0x0300, "Mn", false},  {0x0301, "Mn", false},
      {0x20D0, "Mn", false},  {0xE0100, "Mn", false}, {0xE01EF, "Mn", false},
      {0x0903, "Mc", false},  {0x0488, "Me", false},  {0x0030, "Nd", false},
      {0x2160, "Nl", false},  {0x00B2, "No", false},  {0x00B7, "Po", false},
      {0x0027, "Po", false},  {0x20AC, "Sc", false},  {0xFFFD, "So", false},
      {0x1F600, "So", false},
  };
  for (const Case& c : cases) {
    // The trace shows the code point in decimal, so a failure for U+00AD reads "173 Cf".
    SCOPED_TRACE(std::to_string(static_cast<unsigned>(c.cp)) + " " + c.category);
    EXPECT_EQ(v::is_non_printable(c.cp), c.escaped);
    // The leading letter must come through raw in both outcomes, which shows that escaping applies
    // to single characters and not to the whole string. The encoder appends to this text rather
    // than replacing it.
    std::string text = "a";
    text::utf8::encode(c.cp, text);  // a surrogate is encoded as its three bytes
    // The largest code point, 10ffff, needs six digits and a terminator, so the buffer cannot
    // truncate.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c.cp));
    std::string expected =
        c.escaped ? std::string("String(\"a\\u{") + hex + "}\")" : "String(\"" + text + "\")";
    EXPECT_EQ(Value::string(text).debug(), expected);
  }
}

// The one decoder: complete sequences decode (irregular ones flagged), and
// anything else is one broken byte whose value is the code point.
TEST(Utf8, DecodesEveryFormOfSequence) {
  using text::utf8::Form;
  struct Case {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    Form form;
  };
  // Irregular sequences still yield the value their bits spell: C0 A0 gives 0x20, and F4 90 80 80
  // gives 0x110000, just past the Unicode limit. A truncated E2 82 reports length 1, not 2, so a
  // caller that advances by the length looks at 82 again on its own. In the last row the literal
  // is split because a hex escape takes in every hex digit that follows, and 'a' is one.
  const Case cases[] = {
      {"a", U'a', 1, Form::WellFormed},
      {"\xc3\xa9", 0xE9, 2, Form::WellFormed},
      {"\xe2\x82\xac", 0x20AC, 3, Form::WellFormed},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, Form::WellFormed},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, Form::WellFormed},
      {"\xc0\xa0", 0x20, 2, Form::Irregular},        // overlong
      {"\xe0\x80\x80", 0x0, 3, Form::Irregular},     // overlong
      {"\xed\xa0\x80", 0xD800, 3, Form::Irregular},  // surrogate
      {"\xf4\x90\x80\x80", 0x110000, 4, Form::Irregular},
      {"\x80", 0x80, 1, Form::Broken},      // continuation without lead
      {"\xff", 0xFF, 1, Form::Broken},      // never a lead
      {"\xe2\x82", 0xE2, 1, Form::Broken},  // truncated
      {"\xe2"
       "a\xac",
       0xE2, 1, Form::Broken},  // not a continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    text::utf8::Char got = text::utf8::decode_char(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.form, c.form);
    // Both functions must agree on the length, for broken bytes too, or code that steps with one
    // and decodes with the other would drift apart.
    EXPECT_EQ(text::utf8::char_length(c.bytes, 0), c.length);
  }
  // A position at the end of the text has length 0, unlike a broken byte, which counts as 1.
  EXPECT_EQ(text::utf8::char_length("a", 1), 0u);
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : white) {
    std::string text;
    text::utf8::encode(cp, text);
    EXPECT_TRUE(text::is_white_space(cp)) << static_cast<unsigned>(cp);
    // The result is a length in bytes, for example 3 for U+3000. The trailing letter proves that
    // it covers the white space character and no more.
    EXPECT_EQ(text::white_space_length(text + "x", 0), text.size()) << static_cast<unsigned>(cp);
  }
  // These are near misses: the neighbours of the accepted ranges, such as U+0008 and U+000E around
  // U+0009 to U+000D, and invisible characters such as U+200B and U+FEFF that lack the property.
  const char32_t other[] = {0x08, 0x0E, 0x1F, 0x21, 0x200B, 0x180E, 0x2060, 0xFEFF, 0x3001};
  for (char32_t cp : other) EXPECT_FALSE(text::is_white_space(cp)) << static_cast<unsigned>(cp);
  // Only well-formed text holds white space: a stray NEL byte or an overlong
  // blank is not.
  EXPECT_EQ(text::white_space_length("\x85", 0), 0u);
  // These bytes decode to U+0020, so looking at the code point alone would accept them; the form
  // of the sequence has to count as well.
  EXPECT_EQ(text::white_space_length("\xc0\xa0", 0), 0u);
  EXPECT_EQ(text::white_space_length(" ", 1), 0u);
}

// A null key has the path text "null", whereas a null value turns into an empty string.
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
  // Write access goes through make_unique, which gives b its own map because a still holds the
  // shared one. The insert then leaves a at one entry.
  b.get<v::Hash>().map.make_unique().insert("y", Value::integer(2));
  EXPECT_EQ(a.get<v::Hash>().map->size(), 1u);
  EXPECT_EQ(b.get<v::Hash>().map->size(), 2u);
  EXPECT_EQ(a.debug(), "Hash({String(\"x\"): Integer(1)})");
}

TEST(ValueSharing, MakeUniqueOnSoleOwnerEditsInPlace) {
  Value a = list({Value::integer(1)});
  // This is the address of the list object, not of its elements, so it stays comparable even if
  // push_back reallocates the element buffer.
  const v::ValueList* before = &*a.get<v::Array>().items;
  a.get<v::Array>().items.make_unique().push_back(Value::integer(2));
  EXPECT_EQ(&*a.get<v::Array>().items, before);
  EXPECT_EQ(a.debug(), "Array([Integer(1), Integer(2)])");
}

TEST(ValueSharing, NestedContainersStaySharedAfterOuterCopy) {
  Value inner = list({Value::integer(1)});
  Value outer = hash({{"l", inner}});
  Value copy = outer.clone();
  // Detaching copies the map's entries, and copying a list entry shares its items instead of
  // duplicating them. The cost of a write therefore depends on the level being edited, not on the
  // whole tree.
  v::Map& m = copy.get<v::Hash>().map.make_unique();
  // The outer map was copied; the list inside it is still shared.
  EXPECT_TRUE(m.find("l")->get<v::Array>().items.same_as(inner.get<v::Array>().items));
}

// The kind shares the handle's last byte with a text payload: editing the
// text in place, copying it out or moving the value must never confuse the
// two, at every text length around the inline limit.
TEST(ValueLayout, KindAndTextShareTheHandleWithoutMixing) {
  const std::size_t limit = v::Text::kInlineCapacity;
  // The lengths cover empty text, both sides of the inline limit, the limit itself and a clearly
  // longer text. Zero and 40 are spelled as size_t because the elements of the braced list must
  // agree in type.
  for (std::size_t n : {std::size_t{0}, limit - 1, limit, limit + 1, std::size_t{40}}) {
    SCOPED_TRACE(n);
    const std::string chars(n, 'k');
    for (Value value : {Value::string(chars), Value::real(chars)}) {
      const v::Kind kind = value.kind();
      // This reference points into the value, so assignments through it overwrite the payload
      // directly. It is not used again once the value has been moved from.
      v::Text& text =
          kind == v::Kind::String ? value.get<v::String>().text : value.get<v::Real>().text;
      // A text copied out of a value equals a text made alone.
      const v::Text copied = text;
      EXPECT_EQ(copied, v::Text(chars));
      EXPECT_TRUE(copied.same_as(text));
      // Replacing the text in place keeps the kind; every length fits.
      for (std::size_t m : {std::size_t{0}, limit, limit + 1}) {
        text = v::Text(std::string(m, 'z'));
        EXPECT_EQ(value.kind(), kind);
        EXPECT_EQ(value.to_string(), std::string(m, 'z'));
      }
      // Putting the saved copy back restores the original characters, which the check after the
      // move expects.
      text = copied;
      EXPECT_EQ(value.kind(), kind);
      Value moved = std::move(value);
      EXPECT_EQ(moved.kind(), kind);
      EXPECT_EQ(moved.to_string(), chars);
      // A moved-from value becomes null instead of keeping its old kind with an emptied payload.
      EXPECT_TRUE(value.is_null());
    }
  }
}

TEST(ValueLayout, WrongKindAndAssignmentFromAPart) {
  Value s = Value::string("text");
  // On a kind mismatch get throws, while get_if returns a null pointer.
  EXPECT_THROW(s.get<v::Integer>(), std::bad_variant_access);
  EXPECT_EQ(s.get_if<v::Hash>(), nullptr);
  ASSERT_NE(s.get_if<v::String>(), nullptr);

  // A value assigned a part of itself (by copy and by move) keeps that part
  // alive while the old payload goes.
  Value outer = list({hash({{"k", Value::string(std::string(30, 'x'))}})});
  outer = outer.get<v::Array>().items->front();
  ASSERT_TRUE(outer.is<v::Hash>());
  // The clone is taken before the next line moves the string out of the map, so it shows that
  // moving from one holder leaves the other's text intact.
  Value inner = outer.get<v::Hash>().map->find("k")->clone();
  // The pointer from find leads into the map that outer itself holds, so the source of this move
  // lives inside the payload being replaced.
  outer = std::move(*outer.get<v::Hash>().map.make_unique().find("k"));
  EXPECT_EQ(outer.to_string(), std::string(30, 'x'));
  EXPECT_EQ(inner.to_string(), std::string(30, 'x'));
  Value marker = Value::override_marker(Value::integer(7));
  // The same hazard applies to a marker, whose wrapped value is reached through the marker being
  // overwritten.
  marker = *marker.get<v::OverrideMarker>().inner;
  EXPECT_EQ(marker.debug(), "Integer(7)");
}

TEST(ValueLayout, KeysOfEveryKindAreDistinctAndRoundTrip) {
  // The set holds look-alikes that must not compare equal: integer 1 and "1", true and "true",
  // null and the empty string, false and 0.
  const v::Key keys[] = {
      v::Key::null(),     v::Key::boolean(false), v::Key::boolean(true),       v::Key::integer(0),
      v::Key::integer(1), v::Key::integer(-1),    v::Key::integer(INT64_MIN),  v::Key("1"),
      v::Key(""),         v::Key("true"),         v::Key(std::string(20, 'q'))};
  for (std::size_t i = 0; i < std::size(keys); ++i)
    for (std::size_t j = 0; j < std::size(keys); ++j) {
      SCOPED_TRACE(keys[i].debug() + " " + keys[j].debug());
      EXPECT_EQ(keys[i] == keys[j], i == j);
      if (i == j) {
        // Equal keys must hash alike, checked here on a copy. Hashes of different keys are not
        // compared, since collisions are allowed.
        EXPECT_EQ(keys[i].hash(), v::Key(keys[j]).hash());
      }
    }
  EXPECT_EQ(v::Key::integer(INT64_MIN).as_int(), INT64_MIN);
  EXPECT_TRUE(v::Key::boolean(true).as_bool());
  EXPECT_EQ(v::Key::integer(-1).path_text(), "-1");
  // Asking an integer key for its string gives empty text, not the digits.
  EXPECT_TRUE(v::Key::integer(5).as_string().empty());
  v::Key moved = v::Key::integer(9);
  v::Key taken = std::move(moved);
  EXPECT_EQ(taken.as_int(), 9);
  EXPECT_EQ(moved, v::Key(""));  // a moved-from key is the empty string key
}

TEST(Environment, Conversion) {
  struct Case {
    Value value;
    bool ok;
    std::string text;
  };
  // Null falls back to "base", but an empty string is kept as it is. For a rejected value the text
  // column holds the error, which names the kind of value found.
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
    // A mismatch ends the test here, so the next line reads the value only from a success and the
    // error only from a failure.
    ASSERT_EQ(r.ok(), c.ok) << c.value.debug();
    EXPECT_EQ(c.ok ? r.value().str() : r.error(), c.text);
  }
}

TEST(Value, MergeKindNames) {
  EXPECT_STREQ(v::merge_kind_name(list({})), "list");
  EXPECT_STREQ(v::merge_kind_name(hash({})), "dictionary");
  EXPECT_STREQ(v::merge_kind_name(Value::null()), "scalar");
  // A deferred value counts as "scalar" here, although the environment conversion reports it as
  // "deferred_merge".
  EXPECT_STREQ(v::merge_kind_name(Value::deferred({})), "scalar");
}

TEST(RealText, WhichTextsStandForAFloat) {
  struct Case {
    const char* text;
    bool is_float;
  };
  // Digits may be missing on one side of the point but not on both, and an exponent needs digits
  // before and after it. Infinity and NaN are accepted in differing case and with a sign, but not
  // with a leading point. The whole text must match, so blanks, underscores, hex and a cut-off
  // "infinit" are refused.
  const Case cases[] = {
      {"1.5", true},   {"-0.25", true},  {"+3", true},      {"1.", true},       {".5", true},
      {"1e3", true},   {"1E-3", true},   {"2.5e+10", true}, {"inf", true},      {"-Infinity", true},
      {"NaN", true},   {"+nan", true},   {".inf", false},   {".nan", false},    {"1e", false},
      {"e3", false},   {".", false},     {"", false},       {"1_000.0", false}, {" 1.0", false},
      {"1.0 ", false}, {"1.2.3", false}, {"0x1p3", false},  {"infinit", false}, {"--1", false},
  };
  // The quotes in the failure message make the empty text and stray blanks visible.
  for (const Case& c : cases)
    EXPECT_EQ(tessellon::inventory::value::is_float_text(c.text), c.is_float)
        << "'" << c.text << "'";
}
