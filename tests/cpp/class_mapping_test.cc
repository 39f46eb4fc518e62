/*
 * Exercises class mappings from text to resolved names: a mapping is parsed into a glob or regular
 * expression plus class names, matched against a subject, and its names are expanded from the
 * captures. The tests are mainly tables of cases run in a loop, with a trace naming the failing
 * row. Glob translation and back-reference expansion are also tested directly, apart from mapping
 * parsing. The last group runs lists of parsed mappings through the resolver, which joins their
 * names in order, drops repeats and chooses node name or path as the subject. The parsing helpers
 * are shared by the matching and resolving tests, while refused texts call the parser directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inventory/class_mapping/class_mapping.h"
#include "inventory/class_mapping/glob.h"

namespace cm = tessellon::inventory::class_mapping;
using cm::ClassMapping;
using cm::Glob;
using Names = std::vector<std::string>;

namespace {

// For mappings that must parse. A refusal is recorded with the mapping text and then aborts the
// whole test program, since there is no mapping to return; texts expected to be refused must go
// through `ClassMapping::parse` instead.
ClassMapping parse_ok(const std::string& text) {
  auto parsed = ClassMapping::parse(text);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which only a void function
  // allows.
  EXPECT_TRUE(parsed.ok()) << "mapping '" << text
                           << "': " << (parsed.ok() ? "" : parsed.error().to_string());
  if (!parsed.ok()) std::abort();
  return std::move(parsed).value();
}

// Keeps the order of the texts, which the resolving tests rely on because resolved names come out
// in mapping order.
std::vector<ClassMapping> parse_all(const std::vector<std::string>& texts) {
  std::vector<ClassMapping> mappings;
  for (const std::string& text : texts) mappings.push_back(parse_ok(text));
  return mappings;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing and matching one mapping

TEST(ClassMappingMatch, MappingTextAndSubjectGiveClasses) {
  struct Case {
    std::string mapping;
    std::string subject;
    // No value means the mapping does not match. That differs from a match whose name expanded to
    // nothing, which gives a list holding one empty string.
    std::optional<Names> classes;
  };
  // In the row with `\2.\1 \0` and subject "x host.example y", group 1 is "host" and group 2 is
  // "example", so the first name is "example.host". `\0` is the matched part "host.example", not
  // the whole subject. Backslashes are doubled by the C++ literals: `\\1` here is `\1` in the
  // mapping.
  const Case cases[] = {
      {"* default", "web01", Names{"default"}},
      {"* default", "", Names{"default"}},
      {"*web* role.web", "frontweb1", Names{"role.web"}},
      {"web role.web", "frontweb1", std::nullopt},  // a glob must match the whole subject
      {"web role.web", "web", Names{"role.web"}},
      {"/web/ role.web", "frontweb1", Names{"role.web"}},  // a regex matches anywhere
      {"/^web/ role.web", "frontweb1", std::nullopt},
      {"/^www(\\d+)/ web \\1", "www12", Names{"web", "12"}},
      {"/^www(\\d+)/ web \\1", "www١٢", Names{"web", "١٢"}},  // \d is Unicode-aware
      {"/^www(\\d+)/ web \\1", "mail1", std::nullopt},
      {"/^(a)|(b)$/ x\\2y", "a", Names{"xy"}},  // a group outside the match expands to nothing
      {"/^(a)|(b)$/ \\2", "a", Names{""}},      // ... which may leave an empty name
      {"/^(a)|(b)$/ \\2", "b", Names{"b"}},
      {"/(\\w+)\\.(\\w+)/ \\2.\\1 \\0", "x host.example y", Names{"example.host", "host.example"}},
      {"/^x/classa classb", "xyz", Names{"classa", "classb"}},  // no blank needed after the slash
      {"// all", "anything", Names{"all"}},                     // the empty expression matches
      {"/^(?i)WEB/ web", "web1", Names{"web"}},
      {"  \t*.example.com\n  dns   mail  ", "ns1.example.com", Names{"dns", "mail"}},
      {"\u00a0\u3000*\u2003a\u00a0b\u2029", "n", Names{"a", "b"}},  // Unicode white space
      {"*\u200bx a", "n\u200bx", Names{"a"}},                       // U+200B is not white space
      {"dc1/* dc1", "dc1/web01", Names{"dc1"}},
      {"dc1/* dc1", "dc1/rack/web01", std::nullopt},
      {"web?? web", "web01", Names{"web"}},
      {"web?? web", "web1", std::nullopt},
      {"web[0-4]* low", "web31", Names{"low"}},
      {"web[0-4]* low", "web51", std::nullopt},
      {"{db,web}* app", "db7", Names{"app"}},
      {"{db,web}* app", "mail7", std::nullopt},
      {"café* \\é", "cafés", Names{"\\é"}},  // a glob mapping's names are kept as written
      {"WEB* web", "web1", std::nullopt},    // globs are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mapping '" + c.mapping + "', subject '" + c.subject + "'");
    ClassMapping mapping = parse_ok(c.mapping);
    // Compares optionals, so a row without classes passes only when the mapping reports no match
    // at all, not when it returns an empty list.
    EXPECT_EQ(mapping.matches(c.subject), c.classes);
  }
}

TEST(ClassMappingMatch, FirstSlashAlwaysClosesTheExpression) {
  // "/a\/b/ x" is the expression "a\" followed by the names "b/" and "x";
  // the expression is refused by the engine (trailing backslash).
  auto parsed = ClassMapping::parse("/a\\/b/ x");
  // Must be fatal, because the next line reads the error and a successful parse has none.
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().to_string(), "invalid regex pattern 'a\\'");

  // "/a/b/ x": expression "a", names "b/" and "x".
  ClassMapping mapping = parse_ok("/a/b/ x");
  // The second slash is an ordinary character of the name "b/". Neither name holds a backslash, so
  // the stored names and the names returned by a match are the same here.
  EXPECT_EQ(mapping.classes(), (Names{"b/", "x"}));
  EXPECT_EQ(mapping.matches("cat"), (Names{"b/", "x"}));
}

// The second text starts with blanks, so the kind has to be decided by the first character after
// leading white space, not by the first byte.
TEST(ClassMappingMatch, PatternKindFollowsTheLeadingSlash) {
  EXPECT_TRUE(std::holds_alternative<Glob>(parse_ok("web* a").pattern()));
  EXPECT_TRUE(
      std::holds_alternative<tessellon::inventory::regex::Regex>(parse_ok("  /web/ a").pattern()));
}

// ---------------------------------------------------------------------------
// Errors

TEST(ClassMappingParse, RefusedMappingsGiveExactTexts) {
  using Kind = cm::Error::Kind;
  struct Case {
    std::string mapping;
    Kind kind;
    std::string text;  // display text
    // Whether the error also carries the message of the glob or regex compiler. Format errors have
    // none.
    bool has_cause;
  };
  const Case cases[] = {
      {"", Kind::InvalidFormat, "invalid class mapping format: mapping string is empty", false},
      {" \t\n ", Kind::InvalidFormat, "invalid class mapping format: mapping string is empty",
       false},
      {"\u00a0\u3000", Kind::InvalidFormat, "invalid class mapping format: mapping string is empty",
       false},
      {"/^www", Kind::InvalidFormat,
       "invalid class mapping format: missing closing / in regex mapping: /^www", false},
      {"  /^www(\\d+) web  ", Kind::InvalidFormat,
       "invalid class mapping format: missing closing / in regex mapping: /^www(\\d+) web", false},
      {"web*", Kind::InvalidFormat, "invalid class mapping format: no class names in mapping: web*",
       false},
      {"  web*\t ", Kind::InvalidFormat,
       "invalid class mapping format: no class names in mapping:   web*\t ", false},
      {" /^web/ ", Kind::InvalidFormat,
       "invalid class mapping format: no class names in mapping:  /^web/ ", false},
      {"/(/ web", Kind::InvalidRegex, "invalid regex pattern '('", true},
      {"/(/", Kind::InvalidRegex, "invalid regex pattern '('",
       true},  // compiled before names are checked
      {"/a{2,1}/ x", Kind::InvalidRegex, "invalid regex pattern 'a{2,1}'", true},
      {"web[ x", Kind::InvalidGlob, "invalid glob pattern 'web['", true},
      {"web[", Kind::InvalidGlob, "invalid glob pattern 'web['",
       true},  // glob checked before names
      {"{a,b x", Kind::InvalidGlob, "invalid glob pattern '{a,b'", true},
      {"web\\ x", Kind::InvalidGlob, "invalid glob pattern 'web\\'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mapping '" + c.mapping + "'");
    auto parsed = ClassMapping::parse(c.mapping);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), c.kind);
    EXPECT_EQ(parsed.error().to_string(), c.text);
    EXPECT_EQ(!parsed.error().cause().empty(), c.has_cause);
  }
}

// An error keeps three things apart: the bare pattern, the cause, and a display text that names
// the pattern but leaves the cause out. A caller who wants to show the reason has to add the cause
// itself.
TEST(ClassMappingParse, CausesCarryTheEngineMessage) {
  auto regex = ClassMapping::parse("/(/ web");
  ASSERT_FALSE(regex.ok());
  EXPECT_EQ(regex.error().text(), "(");
  // Looks for a fragment only, so the rest of the engine's wording may vary without failing the
  // test.
  EXPECT_NE(regex.error().cause().find("missing closing parenthesis"), std::string::npos)
      << regex.error().cause();
  // Fails for an empty cause too, since searching for an empty string finds it at position 0.
  EXPECT_EQ(regex.error().to_string().find(regex.error().cause()), std::string::npos);

  auto glob = ClassMapping::parse("a{b x");
  ASSERT_FALSE(glob.ok());
  EXPECT_EQ(glob.error().text(), "a{b");
  EXPECT_EQ(glob.error().cause(), "unclosed alternate group; missing '}'");
}

// ---------------------------------------------------------------------------
// Glob translation

TEST(GlobMatch, SubjectsThatMustAndMustNotMatch) {
  // Either list may be empty: "**" has no subject it must reject, and "[/]" compiles but has none
  // it can match.
  struct Case {
    std::string glob;
    std::vector<std::string> match;
    std::vector<std::string> no_match;
  };
  const Case cases[] = {
      // literals and quoting of regex metacharacters
      {"web01", {"web01"}, {"web011", "xweb01", "Web01", ""}},
      {"a.b", {"a.b"}, {"axb"}},
      {"a+(b)|c$^", {"a+(b)|c$^"}, {"aa(b)|c", "c"}},
      {"x\ny", {"x\ny"}, {"xy"}},
      {"", {""}, {"a"}},
      {"ü*", {"ü", "über"}, {"u", "Ü"}},
      // * and ?
      {"*", {"", "web", "a.b", "x\ny"}, {"a/b", "/"}},
      {"web*", {"web", "web01", "web-x.y"}, {"we", "web/01"}},
      {"*web*", {"frontweb1", "web"}, {"dc1/web01"}},
      {"*/web*", {"dc1/web01", "/web"}, {"dc1/rack/web01", "web01"}},
      {"?", {"a", "é", "\n"}, {"", "ab", "/"}},
      {"a?c", {"abc", "a€c"}, {"ac", "a/c", "abbc"}},
      // runs of stars that are not whole components act as a single *
      {"a**", {"a", "abc"}, {"a/b"}},
      {"**b", {"b", "ab"}, {"a/b"}},
      {"a/**b", {"a/b", "a/xb"}, {"a/x/b"}},
      {"***", {"abc"}, {"a/b"}},
      {"a/***/b", {"a/x/b"}, {"a/b", "a/x/y/b"}},
      // ** as a whole component crosses /
      {"**", {"", "a", "a/b/c", "/"}, {}},
      {"**/b", {"b", "a/b", "x/y/b", "/b"}, {"ab", "b/c"}},
      {"a/**", {"a/", "a/b", "a/b/c"}, {"a", "ab", "b/a/c"}},
      {"a/**/b", {"a/b", "a/x/b", "a/x/y/b"}, {"ab", "a/xb", "b", "a/x/y/bc"}},
      {"a/**/**/b", {"a/b", "a/x/b", "a/x/y/z/b"}, {"ab"}},
      {"**/*.yml", {"x.yml", "a/b/x.yml"}, {"a/b/x.yaml"}},
      {"a\\/**\\/b", {"a/b", "a/x/b"}, {"ab"}},  // an escaped / still delimits components
      {"{a/**,c}", {"a/", "c"}, {"a/x/y"}},      // next to a brace, ** is a single *
      // sets
      {"[abc]", {"a", "c"}, {"d", "", "ab"}},
      {"[a-c]x", {"ax", "bx", "cx"}, {"dx", "-x"}},
      {"[!a-c]", {"d", "é", "-"}, {"a", "b", "/", ""}},
      {"[]]", {"]"}, {"a"}},
      {"[]a]", {"]", "a"}, {"b"}},
      {"[!]]", {"a"}, {"]", "/"}},
      {"[a-]", {"a", "-"}, {"b"}},
      {"[-a]", {"a", "-"}, {"b"}},
      {"[\\]]", {"]"}, {"\\"}},
      {"[a\\-z]", {"a", "-", "z"}, {"b"}},
      {"[\\\\]", {"\\"}, {"a"}},
      {"[^a]", {"^", "a"}, {"b"}},  // ^ is a member, not a negation
      {"[[]", {"["}, {"]"}},
      {"[.*+?]", {".", "*", "+", "?"}, {"a"}},
      {"[α-γ]", {"β"}, {"δ", "a"}},
      {"[/]", {}, {"/", "a", ""}},  // no set matches /
      {"a[/]b", {}, {"a/b"}},
      {"[%-0]", {"%", ".", "0"}, {"/"}},  // a range across / leaves it out
      {"[!x]", {"y"}, {"/"}},
      // alternatives
      {"{a,b}", {"a", "b"}, {"", "ab", "{a,b}"}},
      {"x{,s}", {"x", "xs"}, {"xx"}},
      {"x{}", {"x"}, {"x{}"}},
      {"{db{1,2},web*}", {"db1", "db2", "web", "web9"}, {"db3", "db", "web/9"}},
      {"{a/**,b}/c", {"a/x/c", "b/c"}, {"a/c", "a/x/y/c"}},
      {"{[ab],?c}", {"a", "xc"}, {"c", "ab"}},
      {"a,b", {"a,b"}, {"a", "b"}},  // a comma outside braces is ordinary
      // escapes
      {"\\*", {"*"}, {"a"}},
      {"\\?\\[\\{\\}\\\\", {"?[{}\\"}, {}},
      {"\\a\\é", {"aé"}, {"\\a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("glob '" + c.glob + "'");
    auto glob = Glob::compile(c.glob);
    // Fatal, because the loops below use the compiled glob. One refused glob therefore also ends
    // the test for the rows after it.
    ASSERT_TRUE(glob.ok()) << glob.error().message;
    for (const std::string& subject : c.match) {
      EXPECT_TRUE(glob->matches(subject))
          << "should match '" << subject << "'; expression " << glob->expression();
    }
    for (const std::string& subject : c.no_match) {
      EXPECT_FALSE(glob->matches(subject))
          << "should not match '" << subject << "'; expression " << glob->expression();
    }
  }
}

TEST(GlobMatch, RefusedGlobsGiveTheirMessage) {
  struct Case {
    std::string glob;
    std::string message;
  };
  // A "]" directly after "[" or "[!" is a member of the set, so "[]" and "[!]" are still open at
  // their end. Range errors quote the ends as written, escapes included. Byte positions count from
  // 0: in the last row "[" is byte 0 and the lone lead byte is byte 1, and the encoding error is
  // reported although the set is closed.
  const Case cases[] = {
      {"web[", "unclosed character class; missing ']'"},
      {"[]", "unclosed character class; missing ']'"},
      {"[!]", "unclosed character class; missing ']'"},
      {"[a\\]", "unclosed character class; missing ']'"},
      {"[a\\", "unclosed character class; missing ']'"},
      {"{a,b", "unclosed alternate group; missing '}'"},
      {"{a,{b}", "unclosed alternate group; missing '}'"},
      {"a}", "unopened alternate group; unexpected '}'"},
      {"{a}}", "unopened alternate group; unexpected '}'"},
      {"[z-a]", "invalid range 'z-a' in character class"},
      {"[\\z-\\a]", "invalid range '\\z-\\a' in character class"},
      {"web\\", "dangling backslash at the end of the pattern"},
      {"a\xff", "invalid UTF-8 at byte 1"},
      {"[\xc3]", "invalid UTF-8 at byte 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("glob '" + c.glob + "'");
    auto glob = Glob::compile(c.glob);
    ASSERT_FALSE(glob.ok());
    EXPECT_EQ(glob.error().message, c.message);
  }
}

TEST(GlobMatch, DeepBracesAreRefusedNotFollowed) {
  // Brace nesting is translated without recursion; past the engine's
  // parenthesis limit the glob is refused with the engine's message.
  const std::string deep = std::string(100000, '{') + std::string(100000, '}');
  auto glob = Glob::compile(deep);
  ASSERT_FALSE(glob.ok());
  // The message comes from the engine, so only its presence is checked, not its wording.
  EXPECT_FALSE(glob.error().message.empty());

  // Fifty levels stay within the limit, which shows that the refusal above is due to depth and not
  // to nesting as such. Each pair holds a single alternative, so the whole glob matches just what
  // the innermost "a" matches.
  const std::string nested = std::string(50, '{') + "a" + std::string(50, '}');
  auto shallow = Glob::compile(nested);
  ASSERT_TRUE(shallow.ok()) << shallow.error().message;
  EXPECT_TRUE(shallow->matches("a"));
}

// `*` accepts any valid text without a slash, even an empty one, so the stray byte alone is what
// makes this subject fail.
TEST(GlobMatch, InvalidUtf8SubjectDoesNotMatch) {
  auto glob = Glob::compile("*");
  ASSERT_TRUE(glob.ok());
  EXPECT_FALSE(glob->matches("a\xff"));
}

// ---------------------------------------------------------------------------
// Back-references

TEST(ExpandBackreferences, TemplatesAgainstCaptures) {
  // Index 0 is the whole match and index n is group n. Group 2 is present but unset, which lets
  // the table tell a group that took no part from index 9, which lies beyond the list; both expand
  // to nothing.
  const tessellon::inventory::regex::Captures captures = {"www12", "www", std::nullopt, "12"};
  struct Case {
    std::string name_template;
    std::string expanded;
  };
  // A backslash takes exactly one following character: a digit selects a group, and anything else
  // stands for itself. So `\12` is group 1 followed by a literal "2", giving "www2", and `\é`
  // keeps both bytes of the letter.
  const Case cases[] = {
      {"plain", "plain"}, {"\\0", "www12"}, {"\\1-\\3", "www-12"},
      {"\\2", ""},                       // group that took no part
      {"x\\9y", "xy"},                   // group the expression does not have
      {"\\12", "www2"},                  // one digit only
      {"\\\\1", "\\1"},                  // two backslashes give one
      {"a\\.b", "a.b"},   {"a\\", "a"},  // trailing backslash dropped
      {"\\", ""},         {"\\é", "é"},     {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("template '" + c.name_template + "'");
    EXPECT_EQ(cm::expand_backreferences(c.name_template, captures), c.expanded);
  }
  // With no captures at all, even `\0` expands to nothing instead of reading past the empty list.
  EXPECT_EQ(cm::expand_backreferences("\\0\\1", {}), "");
}

// ---------------------------------------------------------------------------
// Resolving the mappings of one node

TEST(ResolveClassMappings, OrderAndDeduplication) {
  // For "web1" the first mapping gives "default"; the second adds "web" and "1", its own "default"
  // being a repeat; the third adds nothing new. The last keeps `\x` as written because names of a
  // glob mapping are not expanded. "db1" matches only the two `*` mappings.
  const auto mappings =
      parse_all({"* default", "/^web(\\d)/ web default \\1", "web* default web", "* \\x"});
  EXPECT_EQ(cm::resolve_class_mappings(mappings, "web1", std::nullopt, false),
            (Names{"default", "web", "1", "\\x"}));
  EXPECT_EQ(cm::resolve_class_mappings(mappings, "db1", std::nullopt, false),
            (Names{"default", "\\x"}));
  EXPECT_TRUE(cm::resolve_class_mappings({}, "web1", std::nullopt, false).empty());
}

TEST(ResolveClassMappings, DuplicateWithinOneMappingKeptOnce) {
  // Repeats are judged after expansion: the templates `\1` and `\2` differ, but both give "a", so
  // the list a, a, x, a shrinks to a, x.
  const auto mappings = parse_all({"/^(a)(a)/ \\1 \\2 x \\1"});
  EXPECT_EQ(cm::resolve_class_mappings(mappings, "aa", std::nullopt, false), (Names{"a", "x"}));
}

TEST(ResolveClassMappings, ManyNamesKeepFirstOccurrence) {
  std::string first = "*";
  std::string second = "*";
  Names expected;
  for (int i = 0; i < 40; ++i) {
    first += " c" + std::to_string(i);
    expected.push_back("c" + std::to_string(i));
  }
  // The second mapping lists c45, c42, c39 and so on down to c0. Only c45 and c42 are missing from
  // the first mapping's c0 to c39, so they alone are appended, in this descending order: names are
  // neither sorted nor moved when they repeat.
  for (int i = 45; i >= 0; i -= 3) {
    second += " c" + std::to_string(i);
    if (i >= 40) expected.push_back("c" + std::to_string(i));
  }
  const auto mappings = parse_all({first, second});
  auto resolved = cm::resolve_class_mappings(mappings, "n", std::nullopt, false);
  EXPECT_EQ(resolved, expected);
}

TEST(ResolveClassMappings, SubjectIsPathOnlyWhenAskedAndPresent) {
  const auto mappings = parse_all({"*web* by-name", "*/web* by-path", "/^dc1\\x2f/ dc1"});
  struct Case {
    std::optional<std::string> path;
    bool match_path;
    Names classes;
  };
  const Case cases[] = {
      {std::string("dc1/web01"), false, {"by-name"}},
      {std::string("dc1/web01"), true, {"by-path", "dc1"}},
      {std::nullopt, true, {"by-name"}},  // single-file nodes have no path: matched by name
      {std::nullopt, false, {"by-name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path ? *c.path : "(no path)") + (c.match_path ? " match path" : ""));
    // The view points into the string held by the case, which outlives the call below.
    std::optional<std::string_view> path;
    if (c.path) path = *c.path;
    EXPECT_EQ(cm::resolve_class_mappings(mappings, "web01", path, c.match_path), c.classes);
  }
}
