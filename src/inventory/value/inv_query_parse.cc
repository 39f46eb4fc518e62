/*
 * Turns the text of an inventory query into an InvQueryData in two passes. tokenize cuts the text
 * into tokens, and parse_inv_query then reads them left to right: leading options, then either a
 * condition or a value path with an optional condition. The parse functions share one position by
 * reference, each leaving it on the first token it did not use, so the order of calls is the
 * grammar. The first error ends the parse and is passed up as text.
 */
#include "inventory/value/inv_query_parse.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "inventory/value/render.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace tessellon::inventory::inv_query {
namespace {

namespace utf8 = text::utf8;

// Query texts come from YAML and are valid UTF-8; of other bytes, whatever
// code point they decode to counts.
using text::loose_white_space_length;

using text::is_ascii_digit;

// Whether a word of the query reads as a word of the query vocabulary
// (written in lower case), in any letter case.
bool reads(std::string_view word, std::string_view lower_word) {
  return text::equals_ignoring_ascii_case(word, lower_word);
}

// The kind is checked as well as the text, so a word held in a Path token does not count as a
// keyword.
bool is_keyword(const Token& t, std::string_view lower_word) {
  return t.kind == Token::Kind::Keyword && reads(t.text, lower_word);
}

Token text_token(Token::Kind kind, std::string text) {
  Token t{kind, {}, std::move(text), 0};
  return t;
}

// Empty pieces are kept: "a::b" gives "a", "" and "b". The result has at least one piece, even for
// an empty word, which is what lets parse_operand read the front of a path unchecked.
std::vector<std::string> split_at_colons(std::string_view word) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = word.find(':', start);
    if (colon == std::string_view::npos) {
      pieces.emplace_back(word.substr(start));
      return pieces;
    }
    pieces.emplace_back(word.substr(start, colon - start));
    start = colon + 1;
  }
}

// A number from text[start]: an optional '-', digits, and at most one '.'
// with the digits after it. Leaves `end` on the first byte not taken.
Result<Token, std::string> read_number(std::string_view text, std::size_t start, std::size_t& end) {
  std::size_t i = start;
  if (text[i] == '-') ++i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  bool real = false;
  if (i < text.size() && text[i] == '.') {
    // The point alone makes the number real, so "5." is a Real. A second point is not taken:
    // "1.2.3" yields the Real "1.2" and leaves ".3" to be read as a word.
    real = true;
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
  }
  end = i;
  std::string_view number = text.substr(start, i - start);
  // A real stays text, so its digits are kept as written and no range applies.
  if (real) return text_token(Token::Kind::Real, std::string(number));
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // Only the 64-bit range can fail here, as the caller has made sure of a digit:
  // 9223372036854775808 is too large, -9223372036854775809 too small.
  if (ec == std::errc::result_out_of_range) {
    const char* reason = number[0] == '-' ? "number too small to fit in target type"
                                          : "number too large to fit in target type";
    return err("invalid integer '" + std::string(number) + "': " + reason);
  }
  Token t{Token::Kind::Integer, {}, {}, n};
  return t;
}

}  // namespace

// Used in the parser's error texts, e.g. Keyword("and") or Integer(7). An integer shows its parsed
// value, so "007" also prints as 7.
std::string Token::debug() const {
  std::string out;
  switch (kind) {
    case Kind::Path:
      out += "Path(";
      append_debug_path(out, path);
      break;
    case Kind::Operator:
      out += "Operator(";
      value::append_debug_string(out, text);
      break;
    case Kind::Keyword:
      out += "Keyword(";
      value::append_debug_string(out, text);
      break;
    case Kind::Option:
      out += "Option(";
      value::append_debug_string(out, text);
      break;
    case Kind::Integer:
      out += "Integer(";
      out += std::to_string(integer);
      break;
    case Kind::Real:
      out += "Real(";
      value::append_debug_string(out, text);
      break;
  }
  out += ')';
  return out;
}

// Positions in the errors are byte offsets, not character counts: in "é !x" the '!' is at position
// 3, because é takes two bytes.
Result<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (std::size_t ws = loose_white_space_length(text, i)) {
      i += ws;
      continue;
    }
    const char c = text[i];
    const bool next_is_eq = i + 1 < n && text[i + 1] == '=';
    switch (c) {
      case '!':
        if (!next_is_eq) return err("unexpected character '!' at position " + std::to_string(i));
        tokens.push_back(text_token(Token::Kind::Operator, "!="));
        i += 2;
        continue;
      case '=':
        if (!next_is_eq) {
          return err("unexpected character '=' at position " + std::to_string(i) +
                     " (expected '==')");
        }
        tokens.push_back(text_token(Token::Kind::Operator, "=="));
        i += 2;
        continue;
      case '+': {
        std::size_t j = i + 1;
        // An option runs up to white space or ']', so "+a==b" is a single token. Its name is not
        // checked until parse_inv_query.
        while (j < n && text[j] != ']' && loose_white_space_length(text, j) == 0)
          j += utf8::char_length(text, j);
        tokens.push_back(text_token(Token::Kind::Option, std::string(text.substr(i, j - i))));
        i = j;
        continue;
      }
      case '-':
        // This applies only where a token starts; a '-' further into a word, as in "web-1", is
        // part of that word.
        if (i + 1 >= n || !is_ascii_digit(text[i + 1])) {
          return err("unexpected character '-' at position " + std::to_string(i));
        }
        break;  // a negative number
      case ']': return err("unexpected character at position " + std::to_string(i) + ": ']'");
      default: break;
    }
    if (c == '-' || is_ascii_digit(c)) {
      // A number ends at the first byte it cannot take, even without white space: "12ab" gives the
      // Integer 12 and then the Path "ab".
      std::size_t end;
      auto number = read_number(text, i, end);
      if (!number) return err(std::move(number).error());
      tokens.push_back(std::move(number).value());
      i = end;
      continue;
    }
    // A word: up to white space, '!', '=', ']' or the end.
    std::size_t j = i;
    // The checks above have ruled out every stopping character at i, so the word has at least one
    // character and the outer loop moves on. Stepping by whole characters keeps a multi-byte one
    // from being split.
    while (j < n) {
      char d = text[j];
      if (d == '!' || d == '=' || d == ']' || loose_white_space_length(text, j) != 0) break;
      j += utf8::char_length(text, j);
    }
    std::string_view word = text.substr(i, j - i);
    // The whole word has to match, so "if:a" is a path. The keyword keeps its letter case, which
    // is why later checks go through is_keyword.
    if (reads(word, "if") || reads(word, "and") || reads(word, "or")) {
      tokens.push_back(text_token(Token::Kind::Keyword, std::string(word)));
    } else {
      tokens.push_back(Token{Token::Kind::Path, split_at_colons(word), {}, 0});
    }
    i = j;
  }
  return tokens;
}

// Drops one leading piece only: exports:exports:a becomes exports:a, and "exports" alone becomes
// an empty path.
std::vector<std::string> strip_exports_prefix(std::vector<std::string> path) {
  if (!path.empty() && reads(path.front(), "exports")) path.erase(path.begin());
  return path;
}

// Moves pos on only when an operand was read; on an error it still points at the refused token.
Result<Operand, std::string> parse_operand(const std::vector<Token>& tokens, std::size_t& pos) {
  if (pos >= tokens.size()) return err(std::string("expected operand, got end of expression"));
  const Token& t = tokens[pos];
  Operand o;
  switch (t.kind) {
    case Token::Kind::Path: {
      const std::string& head = t.path.front();
      if (reads(head, "exports") || reads(head, "self")) {
        o.kind = reads(head, "self") ? Operand::Kind::SelfPath : Operand::Kind::ExportPath;
        // The prefix now lives in the kind, so self:a:b becomes a SelfPath of a and b.
        o.path.assign(t.path.begin() + 1, t.path.end());
      } else if (reads(head, "true") || reads(head, "false")) {
        o.literal = value::Value::boolean(reads(head, "true"));
      } else {
        // Other words are string literals. The colons taken out by split_at_colons are put back,
        // so a:b compares as the text "a:b".
        std::string joined;
        for (std::size_t k = 0; k < t.path.size(); ++k) {
          if (k) joined += ':';
          joined += t.path[k];
        }
        o.literal = value::Value::string(std::move(joined));
      }
      break;
    }
    case Token::Kind::Integer: o.literal = value::Value::integer(t.integer); break;
    case Token::Kind::Real: o.literal = value::Value::real(t.text); break;
    case Token::Kind::Operator:
    case Token::Kind::Keyword:
    case Token::Kind::Option: return err("expected operand, got " + t.debug());
  }
  ++pos;
  return o;
}

// Reads exactly three tokens: operand, operator, operand. A lone operand is an error, so "if a"
// does not pass as a test.
Result<EqualityTest, std::string> parse_equality_test(const std::vector<Token>& tokens,
                                                      std::size_t& pos) {
  auto left = parse_operand(tokens, pos);
  if (!left) return err(std::move(left).error());
  if (pos >= tokens.size()) {
    return err(std::string("expected comparison operator (== or !=), got end of expression"));
  }
  const Token& t = tokens[pos];
  if (t.kind != Token::Kind::Operator) return err("expected comparison operator, got " + t.debug());
  EqualityTest test;
  if (t.text == "==") {
    test.op = ComparisonOp::Equal;
  } else if (t.text == "!=") {
    test.op = ComparisonOp::NotEqual;
  } else {
    // tokenize makes only the two texts above, so this guards against tokens from elsewhere.
    return err("unknown comparison operator: " + t.text);
  }
  ++pos;
  auto right = parse_operand(tokens, pos);
  if (!right) return err(std::move(right).error());
  test.left = std::move(left).value();
  test.right = std::move(right).value();
  return test;
}

// Adds one operator and one test per round, which keeps operators one shorter than tests. There is
// no precedence: "a == 1 or b == 2 and c == 3" is stored as three tests with Or, And. The loop
// stops at the first token that is not and/or and leaves it to the caller.
Result<LogicTest, std::string> parse_test(const std::vector<Token>& tokens, std::size_t& pos) {
  LogicTest logic;
  auto first = parse_equality_test(tokens, pos);
  if (!first) return err(std::move(first).error());
  logic.tests.push_back(std::move(first).value());
  while (pos < tokens.size() && (is_keyword(tokens[pos], "and") || is_keyword(tokens[pos], "or"))) {
    logic.operators.push_back(is_keyword(tokens[pos], "and") ? LogicalOp::And : LogicalOp::Or);
    ++pos;
    auto next = parse_equality_test(tokens, pos);
    // A trailing "and" or "or" ends up here, with the error for a missing operand.
    if (!next) return err(std::move(next).error());
    logic.tests.push_back(std::move(next).value());
  }
  return logic;
}

Result<InvQueryData, std::string> parse_inv_query(std::string_view text) {
  auto tokenized = tokenize(text);
  if (!tokenized) return err(std::move(tokenized).error());
  const std::vector<Token>& tokens = tokenized.value();

  InvQueryData query;
  std::size_t pos = 0;
  // Options count only at the front; one after the expression is refused by the last check below.
  for (; pos < tokens.size() && tokens[pos].kind == Token::Kind::Option; ++pos) {
    const std::string& option = tokens[pos].text;
    if (reads(option, "+allenvs")) {
      query.needs_all_envs = true;
    } else if (reads(option, "+ignoreerrors")) {
      query.ignore_failed_render = true;
    } else {
      return err("unknown option: " + option);
    }
  }
  // Reached for blank text and for options with nothing after them; the next line relies on a
  // token being there.
  if (pos >= tokens.size()) return err(std::string("empty expression"));

  const Token& head = tokens[pos++];
  if (is_keyword(head, "if")) {
    auto condition = parse_test(tokens, pos);
    if (!condition) return err(std::move(condition).error());
    query.query_type = QueryType::ListTest;
    query.condition = std::move(condition).value();
  } else if (head.kind == Token::Kind::Path) {
    // With or without the prefix the path is the same: exports:a:b and a:b both give a and b.
    query.value_path = strip_exports_prefix(head.path);
    if (pos < tokens.size() && is_keyword(tokens[pos], "if")) {
      ++pos;
      auto condition = parse_test(tokens, pos);
      if (!condition) return err(std::move(condition).error());
      query.query_type = QueryType::Test;
      query.condition = std::move(condition).value();
    } else {
      query.query_type = QueryType::Value;
    }
  } else {
    return err("expected path, got " + head.debug());
  }
  // Whatever the grammar did not use is an error rather than ignored: "a b" fails on Path(["b"]).
  if (pos < tokens.size()) return err("unexpected token after expression: " + tokens[pos].debug());
  return query;
}

}  // namespace tessellon::inventory::inv_query
