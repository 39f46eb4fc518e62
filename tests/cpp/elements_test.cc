// Definitions: the application list and its "~" rule, relative class names,
// key lower-casing and checking, string items, and how a document becomes a
// node or class (fields, environment rule, every error case).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inventory/elements/applications.h"
#include "inventory/elements/class.h"
#include "inventory/elements/class_parser.h"
#include "inventory/elements/definition_fields.h"
#include "inventory/elements/inheritance_chain.h"
#include "inventory/elements/node.h"
#include "inventory/elements/node_parser.h"
#include "inventory/elements/parser.h"
#include "inventory/elements/source.h"
#include "text/unicode.h"

namespace tessellon::inventory {
namespace {

using elements::parser::Error;
using value::Key;
using value::Map;
using value::Value;
using Names = std::vector<std::string>;
using elements::Applications;

// The short builders below stand in for a document that has already been read, so these cases run
// the definition parsers without any YAML text.
Value str(std::string s) { return Value::string(std::move(s)); }

Value list(std::vector<Value> items) { return Value::array(std::move(items)); }

// The entries come as a vector because their order counts: which error is reported first and which
// spelling of a key wins both depend on it. The finished map is moved into the value, so the
// caller gets the sole handle on it, which the sole-handle case further down relies on.
Value hash(std::vector<std::pair<Key, Value>> entries) {
  Map m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return Value::hash(std::move(m));
}

// Each string becomes one literal segment of the path, so {"a", "b"} is a single reference with
// two segments, which is written "${a:b}" as text.
Value reference(std::vector<std::string> path) {
  value::Segments segs;
  for (auto& p : path) segs.push_back(value::ReferencePathSegment::literal(p));
  return Value(value::Reference{std::move(segs)});
}

// Reads the error without asking whether there is one, so call it after the result has been
// checked to have failed.
Error::Kind kind_of(const Result<elements::parser::Definition, Error>& r) { return r.error().kind; }

// ---------------------------------------------------------------- applications

Applications from_items(const Names& names) {
  // The names go in one at a time, so the list is in the state the "~" rule leaves behind, not one
  // set up by hand. A name such as "~b" acts on what came before it and stays on record for what
  // follows.
  Applications apps;
  for (const auto& n : names) apps.append_if_new(n);
  return apps;
}

TEST(Applications, AppendIfNewFollowsTheNegationRule) {
  struct Case {
    Names input;
    Names items;
    Names negated;
  };
  // Take {"a", "b", "c", "~b", "b"}: "~b" removes the "b" already listed and is recorded as
  // negated, and the last "b" is then refused, leaving "a" and "c". A negation is not used up by
  // the name it blocks, and repeating it records it once.
  const Case cases[] = {
      {{"a", "b", "a"}, {"a", "b"}, {}},
      {{"a", "~a"}, {}, {"a"}},
      {{"~a", "a"}, {}, {"a"}},
      {{"a", "b", "c", "~b", "b"}, {"a", "c"}, {"b"}},
      {{"~a", "~a"}, {}, {"a"}},
      {{"~"}, {}, {""}},                 // the rest may be empty
      {{"", "~"}, {}, {""}},             // an empty name is an ordinary name
      {{"A", "a"}, {"A", "a"}, {}},      // exact comparison
      {{"~~a", "~a"}, {}, {"~a", "a"}},  // only one "~" is taken off
  };
  for (const Case& c : cases) {
    Applications apps = from_items(c.input);
    EXPECT_EQ(apps.items(), c.items) << ::testing::PrintToString(c.input);
    EXPECT_EQ(apps.negated(), c.negated) << ::testing::PrintToString(c.input);
  }
}

TEST(Applications, MergeUniqueKeepsReceiverOrderAndNegationsFromEitherSide) {
  struct Case {
    Names receiver;
    Names other;
    Names items;
    Names negated;
  };
  // In the second row the receiver's negation of "a" keeps out the other list's "a", while "b"
  // gets in. In the third, "a" keeps its place in the receiver, and "c" and "d" follow in the
  // other list's order. In the fourth, the other list has already shrunk to the negations "x" and
  // "b" before the merge; "x" is known to the receiver, so just "b" is added.
  const Case cases[] = {
      {{"a"}, {"~a"}, {}, {"a"}},
      {{"~a"}, {"a", "b"}, {"b"}, {"a"}},
      {{"a", "b"}, {"c", "a", "d"}, {"a", "b", "c", "d"}, {}},
      {{"a", "~x"}, {"~x", "x", "~b", "b"}, {"a"}, {"x", "b"}},
      {{}, {"~a", "a"}, {}, {"a"}},
      {{}, {"b", "~c", "a", "b"}, {"b", "a"}, {"c"}},
  };
  // A list folded in as a copy and one handed over come out alike.
  for (const Case& c : cases) {
    // Both lists are built anew in each pass, since the receiver is changed by the merge and a
    // list that was moved from cannot be used for the next comparison. The flag is printed after
    // the input, so a failure shows which form of the call went wrong.
    for (bool handed_over : {false, true}) {
      Applications apps = from_items(c.receiver);
      Applications other = from_items(c.other);
      if (handed_over)
        apps.merge_unique(std::move(other));
      else
        apps.merge_unique(other);
      EXPECT_EQ(apps.items(), c.items) << ::testing::PrintToString(c.other) << handed_over;
      EXPECT_EQ(apps.negated(), c.negated) << ::testing::PrintToString(c.other) << handed_over;
    }
  }
}

// Receiver and argument are one object here, so the merge reads the very lists it may be writing
// to. The input has both kept names and a negation, so both lists have something in them, and the
// copy taken beforehand is what the result is held against.
TEST(Applications, MergingAListIntoItselfChangesNothing) {
  Applications apps = from_items({"a", "~b", "c"});
  Applications before = apps;
  apps.merge_unique(apps);
  EXPECT_EQ(apps, before);
}

// ------------------------------------------------------ relative class names

TEST(RelativeClassName, LeadingDotsClimbFromTheCurrentClass) {
  struct Case {
    const char* name;
    const char* current;
    const char* expected;
  };
  // One dot stands for the parent of the current class, and each further dot goes up one more
  // level. Against "a.b.c", ".d" gives "a.b.d", "..d" gives "a.d" and "...d" gives "d"; a fourth
  // dot has nowhere left to climb and changes nothing. At the top no separator is put in front, so
  // ".d" against "a" is "d". A name made of dots alone keeps the separator: "." against "a.b" is
  // "a.".
  const Case cases[] = {
      {"d", "a.b.c", "d"},     {".d", "a.b.c", "a.b.d"}, {"..d", "a.b.c", "a.d"},
      {"..x", "a.b.c", "a.x"}, {"...d", "a.b.c", "d"},   {"....d", "a.b.c", "d"},
      {".d", "a", "d"},        {".d", "", "d"},          {".d.e", "a.b", "a.d.e"},
      {".", "a.b", "a."},      {"..", "a.b.c", "a."},    {"x.y", "", "x.y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elements::resolve_relative_class_name(c.name, c.current), c.expected)
        << c.name << " against " << c.current;
  }
}

// ------------------------------------------------------------------- unicode

TEST(KeyLowerCase, CoversLatinGreekCyrillicAndSpecialCasing) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The bad-byte row splits its literals because a \x escape takes in every hex digit after it,
  // and "B" and "b" are hex digits: written in one piece, the escape would swallow the letter. In
  // "ΟΔΟΣ ΤΩΝ" the space ends the first word, so its sigma takes the final form even though more
  // letters follow later in the string.
  const Case cases[] = {
      {"CLASSES", "classes"},
      {"PaRaMeTeRs", "parameters"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ĀĂĄŁŃŒ", "āăąłńœ"},  // Latin Extended-A: alternating case pairs
      {"ΑΒΓ", "αβγ"},
      {"ΟΔΟΣ", "οδος"},    // final sigma at the end of a word
      {"ΣΟΦΙΑ", "σοφια"},  // not final: a cased letter follows
      {"Σ", "σ"},          // alone: nothing cased before it
      {"ΟΔΟΣ ΤΩΝ", "οδος των"},
      {"ПРИВЕТ", "привет"},
      {"ЁЖ", "ёж"},
      {"İ", "i\xCC\x87"},    // U+0130: two characters in lower case
      {"ǅ", "ǆ"},            // title case
      {"ＡＢＣ", "ａｂｃ"},  // full-width
      {"𐐀", "𐐨"},            // outside the basic plane (Deseret)
      {"日本", "日本"},
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // a bad byte passes through
  };
  for (const Case& c : cases) EXPECT_EQ(text::unicode::to_lower(c.in), c.out) << c.in;
}

TEST(KeyCheck, AllowsLettersDigitsUnderscoreAndNonAsciiAlphanumerics) {
  struct Case {
    const char* key;
    bool valid;
  };
  // Being outside ASCII is not enough to pass: the no-break space, the euro sign and the long dash
  // are refused because they are neither letters nor numbers, while "½" counts as a number. The
  // empty key passes, as it holds no forbidden character. A truncated UTF-8 sequence fails here,
  // although lower-casing lets a bad byte through.
  const Case cases[] = {
      {"", true},     {"abc_DEF_123", true}, {"ключ", true},     {"名前", true},
      {"١٢٣", true},  {"½", true},           {"é", true},        {"ǅ", true},
      {"a-b", false}, {"a.b", false},        {"a b", false},     {"~a", false},
      {"=a", false},  {"a$", false},         {"a\u00A0", false},  // no-break space
      {"a€", false},  {"a—b", false},        {"\xC3", false},     // truncated sequence
  };
  for (const Case& c : cases) EXPECT_EQ(elements::parser::key_is_valid(c.key), c.valid) << c.key;
}

// ------------------------------------------------------------- string items

TEST(StringItem, RebuildsReferencesAsText) {
  EXPECT_EQ(elements::parser::parse_string_item(str("web")).value(), "web");
  EXPECT_EQ(elements::parser::parse_string_item(reference({"role"})).value(), "${role}");
  EXPECT_EQ(elements::parser::parse_string_item(reference({"a", "b"})).value(), "${a:b}");

  // A path of one segment, used both in the mixed string and in the escaped one below.
  value::Segments role{value::ReferencePathSegment::literal("role")};
  Value mixed(value::StringWithReference{
      {value::ReferencePart::reference(role), value::ReferencePart::literal(".base")}});
  // The parts are written in order with nothing between them: "${role}" and then ".base".
  EXPECT_EQ(elements::parser::parse_string_item(mixed).value(), "${role}.base");

  // An escaped opener is literal text after escape processing: it comes
  // back as a plain "${".
  Value escaped(value::StringWithReference{
      {value::ReferencePart::literal("x${y}"), value::ReferencePart::reference(role)}});
  // The literal "${y}" is not escaped again, so in the result it looks just like the real
  // reference after it. The text alone no longer tells the two apart.
  EXPECT_EQ(elements::parser::parse_string_item(escaped).value(), "x${y}${role}");
}

TEST(StringItem, EverythingElseIsAnInvalidList) {
  // No value is turned into text to make it fit: 5 does not become "5", a real is refused although
  // it is built from text, and a list holding one string is not unwrapped.
  const Value others[] = {Value::null(),      Value::integer(5), Value::boolean(true),
                          Value::real("1.5"), list({str("a")}),  hash({{"a", str("b")}}),
                          Value::deferred({})};
  for (const Value& v : others) {
    auto r = elements::parser::parse_string_item(v);
    ASSERT_FALSE(r.ok()) << v.debug();
    // The kind speaks of a list because such an item spoils the list it stands in. When a whole
    // definition is parsed, the detail names that list, as in the "class item a number" row below.
    EXPECT_EQ(r.error().kind, Error::Kind::InvalidList);
  }
}

// ------------------------------------------------------------- definitions

// A source keeps its file's folder apart from the name (shared by the files
// read one after another from it): whatever the path's shape, the file, the
// section, the uri and the place read back exactly as given, and sources
// made in between from other folders never change an earlier one.
TEST(Source, GivesBackTheFileWhateverItsShapeAndWhatCameBefore) {
  using elements::Source;
  // The first path comes back twice, after files from other folders, so a folder remembered from
  // the previous source must not be mistaken for the current one. The rest cover a file with no
  // folder, a relative one, one directly under the root, a doubled slash that must not be tidied
  // away, and names with non-ASCII bytes.
  const std::vector<std::string> files = {
      "/srv/inv/classes/app/web.yml",
      "/srv/inv/classes/app/a-name-longer-than-fourteen-bytes.yml",
      "/srv/inv/classes/app/web.yml",
      "n.yml",
      "relative/dir/n.yml",
      "/n.yml",
      "/srv//inv/nodes/x.yaml",
      "/srv/inv/classes/app/web.yml",
      "/srv/inv/nodes/caf\xc3\xa9/n\xc3\xa9.yml",
  };
  // Every source is made before the first one is checked. Checking each as soon as it was made
  // would not show a later source disturbing an earlier one.
  std::vector<Source> made;
  for (const std::string& f : files) made.push_back(Source::directory_tree(f));
  made.push_back(Source::single_file("/srv/inv.yml", "class:app.web"));
  // Runs over the files, not over the sources: the last source comes from a single file and is
  // checked separately below.
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(made[i].storage(), Source::Storage::DirectoryTree);
    EXPECT_EQ(made[i].file(), files[i]);
    EXPECT_EQ(made[i].section(), "");
    // With an empty section the place is the bare file, without a trailing "#"; a section, when
    // there is one, is added after "#" in both the place and the uri.
    EXPECT_EQ(made[i].place(), files[i]);
    EXPECT_EQ(made[i].uri(), "yaml_fs://" + files[i]);
  }
  const Source& single = made.back();
  EXPECT_EQ(single.storage(), Source::Storage::SingleFile);
  EXPECT_EQ(single.file(), "/srv/inv.yml");
  EXPECT_EQ(single.section(), "class:app.web");
  EXPECT_EQ(single.place(), "/srv/inv.yml#class:app.web");
  EXPECT_EQ(single.uri(), "yaml_file:///srv/inv.yml#class:app.web");
  // Copies outlive the originals and every later source.
  const Source copy = made[1];
  // This also leaves the reference to the last element dangling, so that source must be checked
  // before this point.
  made.clear();
  EXPECT_EQ(copy.file(), files[1]);
  EXPECT_GT(copy.exclusive_heap_bytes(), 0u);  // a long name has a text of its own
  // The name "short.yml" needs no heap text of its own, and the folder in front of it is not
  // charged to this source either, so the count is zero.
  EXPECT_EQ(Source::directory_tree("/a/short.yml").exclusive_heap_bytes(), 0u);
}

// A null document is accepted as an empty mapping, not refused as something other than a mapping.
// Its environment stays absent, which lets the node and class parsers put in their default; a key
// that is present with a null value is treated differently, as the case after next shows.
TEST(Definition, NullDocumentGivesTheEmptyDefinition) {
  auto def = elements::parser::parse_definition(Value::null(), false);
  ASSERT_TRUE(def.ok());
  EXPECT_TRUE(def->classes.empty());
  EXPECT_TRUE(def->applications.empty());
  EXPECT_FALSE(def->environment.has_value());
  EXPECT_TRUE(def->parameters.empty());
  EXPECT_TRUE(def->exports.empty());
}

TEST(Definition, ReadsEveryFieldInDocumentOrder) {
  Value doc = hash({
      {"classes", list({str("b"), str("a"), str("b")})},
      {"applications", list({str("x"), str("~y"), str("y"), str("x")})},
      {"parameters", hash({{"k", Value::integer(1)}, {Key::integer(2), str("two")}})},
      {"exports", hash({{"ip", str("10.0.0.1")}})},
      {"environment", str("prod")},
  });
  auto def = elements::parser::parse_definition(doc, false);
  ASSERT_TRUE(def.ok());
  // The parentheses around the braced list are needed: the preprocessor does not treat braces as
  // grouping, so the commas inside would split the macro's arguments.
  EXPECT_EQ(def->classes, (Names{"b", "a", "b"}));  // duplicates stay
  EXPECT_EQ(def->applications.items(), (Names{"x"}));
  EXPECT_EQ(def->applications.negated(), (Names{"y"}));
  ASSERT_EQ(def->parameters.size(), 2u);
  EXPECT_EQ(def->parameters.find("k")->get<value::Integer>().value, 1);
  // The key is looked up as the integer 2: a key that is not a string keeps its type inside the
  // parameters, although at the top level of a document such a key is an unknown one.
  EXPECT_EQ(def->parameters.find(Key::integer(2))->get<value::String>().text, "two");
  EXPECT_EQ(def->exports.find("ip")->get<value::String>().text, "10.0.0.1");
  ASSERT_TRUE(def->environment.has_value());
  EXPECT_EQ(def->environment->str(), "prod");
}

TEST(Definition, NullValuesGiveEmptyFieldsAndNullEnvironmentIsBase) {
  Value doc = hash({{"classes", Value::null()},
                    {"applications", Value::null()},
                    {"parameters", Value::null()},
                    {"exports", Value::null()},
                    {"environment", Value::null()}});
  auto def = elements::parser::parse_definition(doc, false);
  ASSERT_TRUE(def.ok());
  EXPECT_TRUE(def->classes.empty());
  EXPECT_TRUE(def->parameters.empty());
  ASSERT_TRUE(def->environment.has_value());
  // An explicit null is a choice of "base", not a missing value, so a default handed in by the
  // caller does not replace it.
  EXPECT_EQ(def->environment->str(), "base");
}

TEST(Definition, KeysMatchInAnyCaseAndTheLaterSpellingWins) {
  Value doc = hash({{"Classes", list({str("first")})},
                    {"CLASSES", list({str("second")})},
                    {"ParaMeters", hash({{"a", Value::integer(1)}})},
                    {"parameters", hash({{"b", Value::integer(2)}})}});
  auto def = elements::parser::parse_definition(doc, false);
  ASSERT_TRUE(def.ok());
  // The two spellings fold to one field, and the later one replaces the earlier value whole.
  // "first" is gone, not kept in front of "second".
  EXPECT_EQ(def->classes, (Names{"second"}));
  EXPECT_EQ(def->parameters.size(), 1u);  // replaced, not merged
  EXPECT_NE(def->parameters.find("b"), nullptr);
}

TEST(Definition, ClassItemsKeepTheirReferencesAsText) {
  value::Segments role{value::ReferencePathSegment::literal("role")};
  Value item(value::StringWithReference{
      {value::ReferencePart::reference(role), value::ReferencePart::literal(".base")}});
  auto def = elements::parser::parse_definition(hash({{"classes", list({item})}}), false);
  ASSERT_TRUE(def.ok());
  EXPECT_EQ(def->classes, (Names{"${role}.base"}));
}

TEST(Definition, ErrorCasesCarryTheirDetail) {
  struct Case {
    const char* what;
    Value doc;
    Error::Kind kind;
    std::string detail;
  };
  // The detail depends on the kind. For an unknown key it is the key itself, lower-cased or
  // written out as text (1 gives "1"); for a wrong list or mapping it is the field's name; for an
  // environment it is the shape that was found, where a number is "scalar" and a hash is
  // "dictionary". In the last row both entries are wrong, and the one that stands first in the
  // document is reported.
  const Case cases[] = {
      {"list document", list({str("a")}), Error::Kind::NotMapping, ""},
      {"scalar document", str("text"), Error::Kind::NotMapping, ""},
      {"singular key", hash({{"parameter", hash({})}}), Error::Kind::UnknownKey, "parameter"},
      {"key is lower-cased", hash({{"NaMe", str("x")}}), Error::Kind::UnknownKey, "name"},
      {"greek key", hash({{"ΟΔΟΣ", str("x")}}), Error::Kind::UnknownKey, "οδος"},
      {"integer key", hash({{Key::integer(1), str("x")}}), Error::Kind::UnknownKey, "1"},
      {"boolean key", hash({{Key::boolean(true), str("x")}}), Error::Kind::UnknownKey, "true"},
      {"null key", hash({{Key::null(), str("x")}}), Error::Kind::UnknownKey, "null"},
      {"classes as a string", hash({{"classes", str("web")}}), Error::Kind::InvalidList, "classes"},
      {"class item a number", hash({{"classes", list({str("a"), Value::integer(5)})}}),
       Error::Kind::InvalidList, "classes"},
      {"applications as a hash", hash({{"applications", hash({})}}), Error::Kind::InvalidList,
       "applications"},
      {"application item null", hash({{"applications", list({Value::null()})}}),
       Error::Kind::InvalidList, "applications"},
      {"parameters as a list", hash({{"parameters", list({})}}), Error::Kind::InvalidMapping,
       "parameters"},
      {"exports as a string", hash({{"exports", str("x")}}), Error::Kind::InvalidMapping,
       "exports"},
      {"environment a number", hash({{"environment", Value::integer(5)}}),
       Error::Kind::InvalidEnvironment, "scalar"},
      {"environment a list", hash({{"environment", list({str("a")})}}),
       Error::Kind::InvalidEnvironment, "list"},
      {"environment a hash", hash({{"environment", hash({})}}), Error::Kind::InvalidEnvironment,
       "dictionary"},
      {"first failure wins", hash({{"bogus", str("x")}, {"classes", str("web")}}),
       Error::Kind::UnknownKey, "bogus"},
  };
  for (const Case& c : cases) {
    auto def = elements::parser::parse_definition(c.doc, false);
    ASSERT_FALSE(def.ok()) << c.what;
    EXPECT_EQ(kind_of(def), c.kind) << c.what;
    EXPECT_EQ(def.error().detail, c.detail) << c.what;
  }
}

TEST(Definition, ErrorDescriptionsNameTheCaseAndKey) {
  EXPECT_EQ((Error{Error::Kind::UnknownKey, "parameter"}.describe()), "unknown key 'parameter'");
  EXPECT_EQ((Error{Error::Kind::InvalidList, "classes"}.describe()),
            "'classes' must be a list of strings");
  EXPECT_EQ((Error{Error::Kind::InvalidEnvironment, "list"}.describe()),
            "'environment' must be a string, not a list");
  // The inner error knows nothing of the definition's name. The node and class errors wrap it and
  // put "invalid node" or "invalid class" and the name in front of its own description.
  elements::node_parser::Error node_error{Error{Error::Kind::NotMapping, ""}, "web1"};
  EXPECT_EQ(node_error.describe(), "invalid node 'web1': the document is not a mapping");
  elements::class_parser::Error class_error{Error{Error::Kind::InvalidKey, "a-b"}, "web"};
  EXPECT_EQ(class_error.describe(),
            "invalid class 'web': invalid key 'a-b' (key checking allows letters, digits and '_')");
}

// ---------------------------------------------------------- key checking

TEST(Parameters, KeyCheckingLooksAtTopLevelStringKeysOnly) {
  // The integer and null keys pass because the check is for string keys, and "has-hyphen" passes
  // because it lies one level down. The Cyrillic key shows that letters are not limited to ASCII.
  Value params = hash({{"good_key", Value::integer(1)},
                       {"ключ", Value::integer(2)},
                       {Key::integer(3), Value::integer(3)},
                       {Key::null(), Value::integer(4)},
                       {"nested", hash({{"has-hyphen", Value::integer(5)}})}});
  EXPECT_TRUE(elements::parser::parse_parameters(params, true).ok());

  Value bad =
      hash({{"ok", Value::integer(1)}, {"web-server", Value::integer(2)}, {"x-y", str("")}});
  auto r = elements::parser::parse_parameters(bad, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Error::Kind::InvalidKey);
  EXPECT_EQ(r.error().detail, "web-server");  // the first offending key
  // The same map is accepted once checking is off. It can be parsed a second time because it was
  // passed as a copy, not moved.
  EXPECT_TRUE(elements::parser::parse_parameters(bad, false).ok());

  // Merge-rule prefixes fail the check.
  auto prefixed = elements::parser::parse_definition(
      hash({{"exports", hash({{"~over", Value::integer(1)}})}}), true);
  // The key sits in the exports here, so the check covers them as well as the parameters.
  ASSERT_FALSE(prefixed.ok());
  EXPECT_EQ(prefixed.error().detail, "~over");
}

TEST(Parameters, SoleHandleIsTakenOverAndSharedMapIsLeftIntact) {
  Value inner = hash({{"x", Value::integer(1)}});
  const auto& inner_map = inner.get<value::Hash>().map;

  // Shared: the caller keeps its own handle; the result is a copy whose
  // values still share their containers.
  Value params = hash({{"a", inner}});
  // A second handle on the same map. With it in place the parser may not take the map's contents,
  // as that would empty what this handle still shows.
  Value keep = params;
  auto copied = elements::parser::parse_parameters(params, false);
  ASSERT_TRUE(copied.ok());
  copied.value().insert("b", Value::integer(2));
  EXPECT_EQ(keep.get<value::Hash>().map->size(), 1u);
  // This compares the identity of the containers, not their contents: the copy goes one level
  // deep, and the nested map is still the one that "inner" holds.
  EXPECT_TRUE(copied.value().find("a")->get<value::Hash>().map.same_as(inner_map));

  // Sole handle: the map itself moves out (its entries are not rebuilt).
  Value sole = hash({{"a", inner}});
  // The address is kept just for comparison. An entry that was copied would live somewhere else,
  // so finding the same address afterwards shows that the map was moved.
  const Value* entry_before = sole.get<value::Hash>().map->find("a");
  // The move matters: passing a plain copy would leave two handles on the map and lead to the
  // copying path tested above.
  auto taken = elements::parser::parse_parameters(std::move(sole), false);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken.value().find("a"), entry_before);
}

// ------------------------------------------------------- nodes and classes

TEST(NodeParser, EnvironmentComesFromTheDocumentElseTheDefault) {
  struct Case {
    const char* what;
    Value doc;
    const char* expected;
  };
  // The default is "prod" in every row, so a result of "base" can come from nothing but the
  // explicit null. An empty string counts as given and is kept, not replaced by the default.
  const Case cases[] = {
      {"explicit null", hash({{"environment", Value::null()}}), "base"},
      {"missing key", hash({{"classes", list({})}}), "prod"},
      {"empty document", Value::null(), "prod"},
      {"given", hash({{"environment", str("dev")}}), "dev"},
      {"empty string", hash({{"environment", str("")}}), ""},
  };
  for (const Case& c : cases) {
    auto node = elements::node_parser::parse_node("n", c.doc, false, "prod");
    ASSERT_TRUE(node.ok()) << c.what;
    EXPECT_EQ(node->environment.str(), c.expected) << c.what;
    auto cls = elements::class_parser::parse_class("c", c.doc, false, "prod");
    ASSERT_TRUE(cls.ok()) << c.what;
    EXPECT_EQ(cls->environment.str(), c.expected) << c.what;
  }
}

TEST(NodeParser, BuildsTheNodeAndLeavesRepositoryFieldsAbsent) {
  Value doc = hash({{"classes", list({str("a")})},
                    {"applications", list({str("app")})},
                    {"parameters", hash({{"p", Value::integer(1)}})},
                    {"exports", hash({{"e", Value::integer(2)}})}});
  auto node = elements::node_parser::parse_node("web1", doc, false, "base");
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(node->name, "web1");
  EXPECT_EQ(node->classes, (Names{"a"}));
  EXPECT_EQ(node->applications.items(), (Names{"app"}));
  EXPECT_EQ(node->parameters.size(), 1u);
  EXPECT_EQ(node->exports.size(), 1u);
  // The parser receives a name and a document but no file, so it has nothing to fill these three
  // from.
  EXPECT_FALSE(node->uri().has_value());
  EXPECT_FALSE(node->short_name.has_value());
  EXPECT_FALSE(node->path.has_value());
}

TEST(NodeParser, ErrorsCarryTheDefinitionName) {
  auto node =
      elements::node_parser::parse_node("web1", hash({{"parameter", hash({})}}), false, "base");
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(node.error().name, "web1");
  EXPECT_EQ(node.error().error.kind, Error::Kind::UnknownKey);

  auto cls = elements::class_parser::parse_class("web", list({}), false, "base");
  ASSERT_FALSE(cls.ok());
  EXPECT_EQ(cls.error().name, "web");
  EXPECT_EQ(cls.error().error.kind, Error::Kind::NotMapping);
}

// A node and a class share their definition fields: each is that record
// and its own members, with nothing added between them.
static_assert(sizeof(elements::Node) == sizeof(elements::DefinitionFields) + sizeof(std::string) +
                                            sizeof(types::Environment) +
                                            2 * sizeof(std::optional<std::string>) +
                                            sizeof(std::optional<elements::Source>));
// The size of a type includes its padding, so a new member, or an order of members that needs
// filler, stops the build until the sum is changed with it. A class has the same parts as a node
// except for the two optional strings.
static_assert(sizeof(elements::Class) == sizeof(elements::DefinitionFields) + sizeof(std::string) +
                                             sizeof(types::Environment) +
                                             sizeof(std::optional<elements::Source>));

// The fields of a definition as one line: classes, applications (negated
// after "|"), parameters, exports, environment.
std::string fields_line(const elements::DefinitionFields& d, const std::string& environment) {
  // A comma follows every name, so a list holding one empty name still differs from an empty list.
  // The first case below starts "a,.b,a, apps=x,z,|y,". The environment is passed separately
  // because a definition may lack one, while a node or class has one by then.
  std::string out;
  for (const std::string& c : d.classes) out += c + ",";
  out += " apps=";
  for (const std::string& a : d.applications.items()) out += a + ",";
  out += "|";
  for (const std::string& a : d.applications.negated()) out += a + ",";
  out += " params=" + Value::hash(d.parameters).debug();
  out += " exports=" + Value::hash(d.exports).debug();
  out += " env=" + environment;
  return out;
}

TEST(NodeAndClassParser, BothKindsTakeEveryFieldOfTheDefinition) {
  struct Case {
    const char* what;
    Value doc;
  };
  // The class ".b" must come out still relative: parsing does not resolve it against a current
  // class.
  const Case cases[] = {
      {"every key", hash({{"classes", list({str("a"), str(".b"), str("a")})},
                          {"applications", list({str("x"), str("~y"), str("z")})},
                          {"parameters", hash({{"p", Value::integer(1)}, {"q", list({str("v")})}})},
                          {"exports", hash({{"e", str("w")}})},
                          {"environment", str("dev")}})},
      {"later spelling wins", hash({{"Parameters", hash({{"old", Value::integer(1)}})},
                                    {"parameters", hash({{"new", Value::integer(2)}})}})},
      {"empty document", Value::null()},
  };
  for (const Case& c : cases) {
    auto def = elements::parser::parse_definition(c.doc, false);
    ASSERT_TRUE(def.ok()) << c.what;
    // The fallback here has to be the same "prod" that both parsers are given below, or the rows
    // without an environment would differ.
    const std::string expected =
        fields_line(def.value(), def->environment ? def->environment->str() : std::string("prod"));
    auto node = elements::node_parser::parse_node("web1", c.doc, false, "prod");
    ASSERT_TRUE(node.ok()) << c.what;
    EXPECT_EQ(node->name, "web1") << c.what;
    EXPECT_EQ(fields_line(node.value(), node->environment.str()), expected) << c.what;
    auto cls = elements::class_parser::parse_class("web", c.doc, false, "prod");
    ASSERT_TRUE(cls.ok()) << c.what;
    EXPECT_EQ(cls->name, "web") << c.what;
    EXPECT_EQ(fields_line(cls.value(), cls->environment.str()), expected) << c.what;
    EXPECT_FALSE(cls->uri().has_value()) << c.what;
  }
}

TEST(NodeAndClassParser, ErrorsNameTheKindAndTheDefinition) {
  struct Case {
    Value doc;
    bool check_keys;
    const char* node_text;
    const char* class_text;
  };
  // Key checking is on in the last row alone, as "a-b" would be accepted without it. In each row
  // the two texts differ just in the kind and name at the front, since both parsers pass on the
  // same inner error.
  const Case cases[] = {
      {hash({{"parameter", hash({})}}), false, "invalid node 'n': unknown key 'parameter'",
       "invalid class 'c': unknown key 'parameter'"},
      {hash({{"exports", list({})}}), false, "invalid node 'n': 'exports' must be a mapping",
       "invalid class 'c': 'exports' must be a mapping"},
      {hash({{"environment", list({str("a")})}}), false,
       "invalid node 'n': 'environment' must be a string, not a list",
       "invalid class 'c': 'environment' must be a string, not a list"},
      {hash({{"parameters", hash({{"a-b", Value::integer(1)}})}}), true,
       "invalid node 'n': invalid key 'a-b' (key checking allows letters, digits and '_')",
       "invalid class 'c': invalid key 'a-b' (key checking allows letters, digits and '_')"},
  };
  for (const Case& c : cases) {
    auto node = elements::node_parser::parse_node("n", c.doc, c.check_keys, "base");
    ASSERT_FALSE(node.ok()) << c.node_text;
    EXPECT_EQ(node.error().describe(), c.node_text);
    auto cls = elements::class_parser::parse_class("c", c.doc, c.check_keys, "base");
    ASSERT_FALSE(cls.ok()) << c.class_text;
    EXPECT_EQ(cls.error().describe(), c.class_text);
  }
}

}  // namespace
}  // namespace tessellon::inventory
