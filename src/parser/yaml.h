// Reads the text of one YAML document into a Value tree (libyaml events).
// Scalars are typed by the inventory's rules (plain scalars by their text or
// standard tag; quoted and block scalars are always strings); aliases are
// replaced by copies of their anchored node; mappings keep document order
// with a repeated key taking the later value and position. Input problems,
// including keys that cannot be hash keys and tags that do not fit their
// text, are returned as errors with a position; reading never aborts.
// Documents nested deeper than kMaxDepth levels are refused, so no later
// walk over an accepted tree can exhaust the stack. An alias shares its
// anchored node (no copy is made), but every walk that expands the tree
// (conversion, output) pays for it again: a document whose aliases stand for
// more values than alias_budget allows for its text is refused, so an
// accepted tree expands to at most a fixed multiple of its text's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::parser::yaml {

// Deepest nesting of sequences and mappings a document may have, counting
// the levels that aliases bring in with their anchored nodes.
inline constexpr std::size_t kMaxDepth = 1000;

// How many values the aliases of one document may stand for in all (an
// alias stands for every value of its anchored node, counting the aliases
// inside that node by what they stand for): kAliasValuesFloor plus
// kAliasValuesPerByte for every byte of the text. Hand-written files with
// anchors stay far below; a few hundred bytes of aliases nested twenty
// levels deep, which would expand to millions of values, are refused at
// once (reading them costs nothing: aliases share, and the count is kept
// per anchor).
inline constexpr std::uint64_t kAliasValuesFloor = 1'000'000;
inline constexpr std::uint64_t kAliasValuesPerByte = 1'024;
constexpr std::uint64_t alias_budget(std::size_t text_bytes) {
  return kAliasValuesFloor + kAliasValuesPerByte * static_cast<std::uint64_t>(text_bytes);
}

struct Position {
  std::size_t index = 0;   // character offset from the start of the text
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based
};

struct Error {
  enum class Kind {
    Syntax,             // the YAML reader rejected the text (also: alias to an undefined anchor)
    MultipleDocuments,  // more than one document; position: the second document's start
    Conversion,         // "cannot use {} as hash key", "cannot convert bad value to value", ...
    TooDeep,            // nested deeper than kMaxDepth
    TooLarge,           // excessive aliasing: aliases stand for more than alias_budget values
  };
  Kind kind = Kind::Syntax;
  std::string message;  // empty for MultipleDocuments
  Position position;

  // One line for people: the message with its line and column, e.g.
  // "did not find expected key while parsing a block mapping at line 7, column 3".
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

  // parse followed by detect_references, in one pass: each string value is
  // classified as it is built (keys stay plain), so the tree is not walked a
  // second time. The result is the same as the two steps'. The values under
  // the top-level keys named in `kept` (written exactly so) are those the
  // caller keeps for long: they are cut from the thread's slabs (see
  // block_memory.h), while the rest of the document, which the caller takes
  // apart, comes from the heap.
  Result<inventory::value::Value, Error> parse_with_references(
      std::string_view text, std::span<const std::string_view> kept = {}) const;

 private:
  Result<inventory::value::Value, Error> read(std::string_view text, bool detect_references,
                                              std::span<const std::string_view> kept) const;
};

}  // namespace tessellon::parser::yaml
