/*
 * Checks the inventory query language from raw text to parsed record: first how text splits into
 * tokens, then how tokens become a query with options, a value path and a condition. Most tests
 * are tables of input and expected text. Two helpers flatten a success to its debug form and a
 * failure to "error: " plus its message, so one string comparison covers both outcomes. These
 * tables therefore also pin the exact debug format and error wording, and a change to either shows
 * up here. The last tests call the partial parsers and the prefix stripping directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/value/inv_query_parse.h"

namespace q = tessellon::inventory::inv_query;

namespace {

// Tokens joined by ", ", or "error: <text>".
std::string tokens_of(const std::string& text) {
  auto tokens = q::tokenize(text);
  // The error must be tested before value() is read; the "error: " prefix keeps a failure from
  // passing for a token list.
  if (!tokens) return "error: " + tokens.error();
  std::string out;
  for (const q::Token& t : tokens.value()) {
    // The separator goes in only once something has been written, so input without tokens gives ""
    // and a single token gives no stray comma.
    if (!out.empty()) out += ", ";
    out += t.debug();
  }
  return out;
}

// The parsed record's debug form, or "error: <text>".
std::string parsed(const std::string& text) {
  // Tokenizing errors also arrive through this result, so the parse tables can expect them with
  // the same prefix.
  auto query = q::parse_inv_query(text);
  if (!query) return "error: " + query.error();
  return q::debug(query.value());
}

// Both fields are std::string because some expectations are joined at run time from shared
// fragments.
struct Case {
  std::string input;
  std::string expected;
};

}  // namespace

// A token's first byte picks its kind, and the same byte later in a word may be ordinary: "-5" is
// an integer while "a-5" is one path. Quotes have no special meaning and stay in the path text.
// "1.2.3" reads Real "1.2", stops at the second dot and starts a new path ".3". Reals keep their
// source text, so "1.50" is not shortened, whereas "007" becomes the integer 7. Keywords match in
// any case but keep their spelling, and only as whole words, so "iff" is a path.
TEST(InvQueryTokenize, Tokens) {
  // Some literals are split after a hex escape because such an escape takes in every hex digit
  // that follows: "\xa0" directly before "b" would be read as one oversized escape.
  const Case cases[] = {
      {"exports:a == 1", R"(Path(["exports", "a"]), Operator("=="), Integer(1))"},
      {"a!=b", R"(Path(["a"]), Operator("!="), Path(["b"]))"},
      {"a==b", R"(Path(["a"]), Operator("=="), Path(["b"]))"},
      {"a::b", R"(Path(["a", "", "b"]))"},
      {":a:", R"(Path(["", "a", ""]))"},
      {"IF And oR iff", R"(Keyword("IF"), Keyword("And"), Keyword("oR"), Path(["iff"]))"},
      {"'web'", R"(Path(["'web'"]))"},
      {"a\"b", R"(Path(["a\"b"]))"},
      {"a-5 a+b a[b", R"(Path(["a-5"]), Path(["a+b"]), Path(["a[b"]))"},
      // numbers end at the first byte that is not a digit or the first '.'
      {"5abc", R"(Integer(5), Path(["abc"]))"},
      {"1.2.3", R"(Real("1.2"), Path([".3"]))"},
      {"1. -0.25 1.50", R"(Real("1."), Real("-0.25"), Real("1.50"))"},
      {"-5 007", R"(Integer(-5), Integer(7))"},
      {"9223372036854775807 -9223372036854775808",
       "Integer(9223372036854775807), Integer(-9223372036854775808)"},
      // options run to white space or ']' and keep '!' and '='
      {"+", R"(Option("+"))"},
      {"+foo=bar!x c", R"(Option("+foo=bar!x"), Path(["c"]))"},
      {"+AllEnvs\ta", R"(Option("+AllEnvs"), Path(["a"]))"},
      // Unicode white space separates; other invisible characters do not
      {"a\xc2\xa0"
       "b\xe2\x80\x83"
       "c\xe3\x80\x80"
       "d\xc2\x85"
       "e\vf\fg\r\nh",
       R"(Path(["a"]), Path(["b"]), Path(["c"]), Path(["d"]), Path(["e"]), Path(["f"]), Path(["g"]), Path(["h"]))"},
      {"+x\xe2\x80\xa8y", R"(Option("+x"), Path(["y"]))"},
      {"a\xe2\x80\x8b"
       "b",
       R"(Path(["a\u{200b}b"]))"},
      {"\xc3\xa9t\xc3\xa9", "Path([\"\xc3\xa9t\xc3\xa9\"])"},
      {"", ""},
      {" \t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.input), c.expected) << "input: " << c.input;
}

// Offsets are zero-based and point at the offending byte. In the case with the three-byte space,
// "a" fills byte 0 and the space bytes 1 to 3, so '!' is at 4. A '-' needs a digit right after it
// to start a number, hence "-.5" fails at the minus. Integers must fit 64 signed bits, and one
// past either end is an error that quotes the digits instead of an offset.
TEST(InvQueryTokenize, ErrorsNameTheByteOffset) {
  const Case cases[] = {
      {"!", "unexpected character '!' at position 0"},
      {"a ! b", "unexpected character '!' at position 2"},
      {"a !", "unexpected character '!' at position 2"},
      {"a = b", "unexpected character '=' at position 2 (expected '==')"},
      {"a=", "unexpected character '=' at position 1 (expected '==')"},
      {"-", "unexpected character '-' at position 0"},
      {"a -b", "unexpected character '-' at position 2"},
      {"-.5", "unexpected character '-' at position 0"},
      {"]", "unexpected character at position 0: ']'"},
      {"a]", "unexpected character at position 1: ']'"},
      {"+x]", "unexpected character at position 2: ']'"},
      {"5]", "unexpected character at position 1: ']'"},
      // positions count bytes, not characters
      {"\xc3\xa9]", "unexpected character at position 2: ']'"},
      {"a\xe3\x80\x80!", "unexpected character '!' at position 4"},
      {"9223372036854775808",
       "invalid integer '9223372036854775808': number too large to fit in target type"},
      {"a == 123456789012345678901234567890",
       "invalid integer '123456789012345678901234567890': number too large to fit in target type"},
      {"-9223372036854775809",
       "invalid integer '-9223372036854775809': number too small to fit in target type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokens_of(c.input), "error: " + c.expected) << "input: " << c.input;
}

// The query type follows from which parts are present: a path alone is Value, a path with a
// condition is Test, a condition alone is ListTest. Options may repeat and come in any order or
// case. Only one leading "exports" is dropped from a value path, and "self" stays in it as a plain
// element. Operators are listed in source order, one fewer than the tests they join.
TEST(InvQueryParse, Queries) {
  const std::string plain_a =
      R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, value_path: Some(["a"]), condition: None })";
  // Spliced into three expectations below. There the raw string ends at the first )" so its text
  // stops at "Some(" with the parenthesis still open, and the appended ") }" closes both the
  // option and the record.
  const std::string role_is_web =
      R"(LogicTest { tests: [EqualityTest { left: ExportPath(["role"]), operator: Equal, right: Literal(String("web")) }], operators: [] })";
  const Case cases[] = {
      {"exports:a", plain_a},
      {"a", plain_a},
      {"EXPORTS:a", plain_a},
      {"  exports:a  ", plain_a},
      {"exports",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, value_path: Some([]), condition: None })"},
      {"self:a:b",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, value_path: Some(["self", "a", "b"]), condition: None })"},
      {"exports:exports:a",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, value_path: Some(["exports", "a"]), condition: None })"},
      {"+allenvs exports:a",
       R"(InvQueryData { needs_all_envs: true, ignore_failed_render: false, query_type: Value, value_path: Some(["a"]), condition: None })"},
      {"+ALLENVS +ignoreerrors exports:a",
       R"(InvQueryData { needs_all_envs: true, ignore_failed_render: true, query_type: Value, value_path: Some(["a"]), condition: None })"},
      {"+IgnoreErrors +ignoreerrors a",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: true, query_type: Value, value_path: Some(["a"]), condition: None })"},
      {"exports:ip if exports:role == web",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Test, value_path: Some(["ip"]), condition: Some()" +
           role_is_web + ") }"},
      {"if exports:role == web",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: ListTest, value_path: None, condition: Some()" +
           role_is_web + ") }"},
      {"IF exports:role==web",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: ListTest, value_path: None, condition: Some()" +
           role_is_web + ") }"},
      {"+allenvs if exports:a == 1 and exports:b != 2 or self:c == true",
       R"(InvQueryData { needs_all_envs: true, ignore_failed_render: false, query_type: ListTest, value_path: None, condition: Some(LogicTest { tests: [)"
       R"(EqualityTest { left: ExportPath(["a"]), operator: Equal, right: Literal(Integer(1)) }, )"
       R"(EqualityTest { left: ExportPath(["b"]), operator: NotEqual, right: Literal(Integer(2)) }, )"
       R"(EqualityTest { left: SelfPath(["c"]), operator: Equal, right: Literal(Boolean(true)) }], operators: [And, Or] }) })"},
      {"x If a == 1 OR b == 2 AND c == 3",
       R"(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Test, value_path: Some(["x"]), condition: Some(LogicTest { tests: [)"
       R"(EqualityTest { left: Literal(String("a")), operator: Equal, right: Literal(Integer(1)) }, )"
       R"(EqualityTest { left: Literal(String("b")), operator: Equal, right: Literal(Integer(2)) }, )"
       R"(EqualityTest { left: Literal(String("c")), operator: Equal, right: Literal(Integer(3)) }], operators: [Or, And] }) })"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.input), c.expected) << "input: " << c.input;
}

// The first path element decides the operand's kind, ignoring case: "self" and "exports" give
// paths without that element, and "true" or "false" give a boolean that drops whatever follows, as
// in "false:x:y". Any other path is joined back with ':' into one string, so "a::b" survives
// unchanged. The match is on the whole element, which leaves "truely" a string.
TEST(InvQueryParse, Operands) {
  // The right-hand operand of "if exports:a == <operand>".
  const Case cases[] = {
      {"-5", "Literal(Integer(-5))"},
      {"'web'", R"(Literal(String("'web'")))"},
      {"1.50", R"(Literal(Real("1.50")))"},
      {"-0.5", R"(Literal(Real("-0.5")))"},
      {"TRUE", "Literal(Boolean(true))"},
      {"false:x:y", "Literal(Boolean(false))"},
      {"a::b", R"(Literal(String("a::b")))"},
      {"web:x", R"(Literal(String("web:x")))"},
      {"truely", R"(Literal(String("truely")))"},
      {"Self:x:y", R"(SelfPath(["x", "y"]))"},
      {"self", "SelfPath([])"},
      {"ExPorts:a", R"(ExportPath(["a"]))"},
      {"exports::a", R"(ExportPath(["", "a"]))"},
  };
  for (const Case& c : cases) {
    const std::string text = "if exports:a == " + c.input;
    auto query = q::parse_inv_query(text);
    // A fatal check, since value() below needs a successful parse; the message names the query
    // that failed.
    ASSERT_TRUE(query) << text << ": " << query.error();
    const std::string debug = q::debug(query.value());
    // The "right: " label matters because the left operand is printed in the same form: for
    // "ExPorts:a" both sides are ExportPath(["a"]), and the bare text would be found on the left.
    const std::string right = "right: " + c.expected + " }";
    EXPECT_NE(debug.find(right), std::string::npos) << text << " -> " << debug;
  }
}

// Which message appears depends on how far parsing got. The whole text is tokenized first, then
// options are read, then the path or condition, and leftover tokens are reported last. So "5abc"
// as an operand fails on the leftover path "abc", not on the number. Numbers are valid operands
// but not value paths, and "a and b" fails on "and" because no "if" opened a condition.
TEST(InvQueryParse, Errors) {
  const Case cases[] = {
      {"", "empty expression"},
      {" \t ", "empty expression"},
      {"+allenvs", "empty expression"},
      {"+allenvs +ignoreerrors", "empty expression"},
      {"+foo a", "unknown option: +foo"},
      {"+allenvs +Foo", "unknown option: +Foo"},
      {"+ a", "unknown option: +"},
      {"exports:a == 1", R"(unexpected token after expression: Operator("=="))"},
      {"a b", R"(unexpected token after expression: Path(["b"]))"},
      {"a +allenvs", R"(unexpected token after expression: Option("+allenvs"))"},
      {"a and b", R"(unexpected token after expression: Keyword("and"))"},
      {"if a == 1 if", R"(unexpected token after expression: Keyword("if"))"},
      {"if a == 1 b == 2", R"(unexpected token after expression: Path(["b"]))"},
      {"if exports:a == 5abc", R"(unexpected token after expression: Path(["abc"]))"},
      {"== a", R"(expected path, got Operator("=="))"},
      {"and a", R"(expected path, got Keyword("and"))"},
      {"5", "expected path, got Integer(5)"},
      {"1.5", R"(expected path, got Real("1.5"))"},
      {"if exports:a = 1", "unexpected character '=' at position 13 (expected '==')"},
      {"if exports:a", "expected comparison operator (== or !=), got end of expression"},
      {"x if exports:a", "expected comparison operator (== or !=), got end of expression"},
      {"if a b", R"(expected comparison operator, got Path(["b"]))"},
      {"if a and", R"(expected comparison operator, got Keyword("and"))"},
      {"if", "expected operand, got end of expression"},
      {"x if", "expected operand, got end of expression"},
      {"if a ==", "expected operand, got end of expression"},
      {"if a == 1 and", "expected operand, got end of expression"},
      {"if == 1", R"(expected operand, got Operator("=="))"},
      {"if a == and", R"(expected operand, got Keyword("and"))"},
      {"if a == +x", R"(expected operand, got Option("+x"))"},
      {"if if == 1", R"(expected operand, got Keyword("if"))"},
      // tokenizing errors come first, even after an unknown option
      {"+foo ]", "unexpected character at position 5: ']'"},
      {"a ! b", "unexpected character '!' at position 2"},
      {"if a == 99999999999999999999",
       "invalid integer '99999999999999999999': number too large to fit in target type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parsed(c.input), "error: " + c.expected) << "input: " << c.input;
}

TEST(InvQueryParse, PartialParsersAdvanceThePosition) {
  auto tokens = q::tokenize("a == 1 or b != c x");
  ASSERT_TRUE(tokens);
  // An index into the token list, not a byte offset; each parser moves it past what it consumed.
  // The eight tokens are a, ==, 1, or, b, !=, c, x.
  std::size_t pos = 0;
  auto test = q::parse_test(tokens.value(), pos);
  ASSERT_TRUE(test);
  EXPECT_EQ(test->tests.size(), 2u);
  ASSERT_EQ(test->operators.size(), 1u);
  EXPECT_EQ(test->operators[0], q::LogicalOp::Or);
  EXPECT_EQ(test->tests[1].op, q::ComparisonOp::NotEqual);
  EXPECT_EQ(pos, 7u);  // stops before the trailing path, which it leaves unconsumed

  // Set again so the operand checks start at "x" even if the non-fatal check above failed.
  pos = 7;
  auto operand = q::parse_operand(tokens.value(), pos);
  ASSERT_TRUE(operand);
  EXPECT_EQ(pos, 8u);
  // The position now equals the token count, which must produce an error rather than a read past
  // the end.
  auto missing = q::parse_operand(tokens.value(), pos);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "expected operand, got end of expression");
}

// Only the first element is examined, ignoring case and as a whole word, and an empty path stays
// empty. Expected values with commas are wrapped in parentheses because braces do not stop the
// preprocessor from splitting macro arguments.
TEST(InvQueryParse, StripExportsPrefix) {
  using Path = std::vector<std::string>;
  EXPECT_EQ(q::strip_exports_prefix({"Exports", "a"}), (Path{"a"}));
  EXPECT_EQ(q::strip_exports_prefix({"exports"}), Path{});
  EXPECT_EQ(q::strip_exports_prefix({}), Path{});
  EXPECT_EQ(q::strip_exports_prefix({"self", "exports"}), (Path{"self", "exports"}));
  EXPECT_EQ(q::strip_exports_prefix({"exportsx"}), (Path{"exportsx"}));
}
