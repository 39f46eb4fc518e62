// Reads the text of one YAML document into a Value tree (libyaml events).
// Scalars are typed by the inventory's rules (plain scalars by their text or
// standard tag; quoted and block scalars are always strings); aliases are
// replaced by copies of their anchored node; mappings keep document order
// with a repeated key taking the later value and position. Input problems,
// including keys that cannot be hash keys and tags that do not fit their
// text, are returned as errors with a position; reading never aborts.
// Documents nested deeper than kMaxDepth levels are refused, so no later
// walk over an accepted tree can exhaust the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::parser::yaml {

// Deepest nesting of sequences and mappings a document may have.
inline constexpr std::size_t kMaxDepth = 1000;

struct Position {
  std::size_t index = 0;   // character offset from the start of the text
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based
};

struct Error {
  enum class Kind {
    Syntax,             // the YAML reader rejected the text
    MultipleDocuments,  // more than one document
    Conversion,         // "cannot use {} as hash key", "cannot convert bad value to value", ...
    TooDeep,            // nested deeper than kMaxDepth
  };
  Kind kind = Kind::Syntax;
  std::string message;  // empty for MultipleDocuments
  Position position;

  // One line for people: the message with its line and column.
  std::string describe() const;
};

class Parser {
 public:
  virtual ~Parser() = default;
  virtual Result<inventory::value::Value, Error> parse(std::string_view text) const = 0;
};

class YamlParser final : public Parser {
 public:
  Result<inventory::value::Value, Error> parse(std::string_view text) const override;
};

}  // namespace tessellon::parser::yaml
