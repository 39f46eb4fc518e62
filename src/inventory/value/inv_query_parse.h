// Parsing the query text between "$[" and "]" into an InvQueryData record,
// or into one of the parser's exact error texts. Parsing never aborts; any
// text holding a ']' is rejected (no token may contain or start with one).
// Error positions are byte offsets into the query text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/value/inv_query.h"
#include "result.h"

namespace tessellon::inventory::inv_query {

struct Token {
  enum class Kind : std::uint8_t { Path, Operator, Keyword, Option, Integer, Real };
  Kind kind;
  std::vector<std::string> path;  // Path
  std::string text;               // Operator, Keyword, Option, Real
  std::int64_t integer = 0;       // Integer
  std::string debug() const;      // Path(["a", "b"]), Operator("=="), Integer(5), ...
};

// Splits the text at Unicode white space into tokens.
Result<std::vector<Token>, std::string> tokenize(std::string_view text);
Result<InvQueryData, std::string> parse_inv_query(std::string_view text);
// The parsers below read tokens from `pos` and leave it after what they took.
Result<LogicTest, std::string> parse_test(const std::vector<Token>& tokens, std::size_t& pos);
Result<EqualityTest, std::string> parse_equality_test(const std::vector<Token>& tokens,
                                                      std::size_t& pos);
Result<Operand, std::string> parse_operand(const std::vector<Token>& tokens, std::size_t& pos);
// The path without a first element that reads "exports" in any letter case.
std::vector<std::string> strip_exports_prefix(std::vector<std::string> path);

}  // namespace tessellon::inventory::inv_query
