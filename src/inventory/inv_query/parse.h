// Parsing the query text between "$[" and "]" into an InvQueryData record,
// or into one of the parser's exact error texts. Parsing never aborts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inv_query/query.h"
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

Result<std::vector<Token>, std::string> tokenize(std::string_view text);
Result<InvQueryData, std::string> parse_inv_query(std::string_view text);
Result<LogicTest, std::string> parse_test(const std::vector<Token>& tokens, std::size_t& pos);
Result<EqualityTest, std::string> parse_equality_test(const std::vector<Token>& tokens, std::size_t& pos);
Result<Operand, std::string> parse_operand(const std::vector<Token>& tokens, std::size_t& pos);
std::vector<std::string> strip_exports_prefix(std::vector<std::string> path);

}  // namespace tessellon::inventory::inv_query
