// Reference and query strings: how a string value is split into literal
// text, `${...}` references and `$[ ... ]` inventory queries, and how a
// reference path prints back as text. Detection never fails: anything that
// is not a well-formed reference or query stays literal text. Segment trees
// never nest deeper than kMaxReferenceNesting. (The Value methods
// detect_references, has_inv_query and ignore_failed_render are implemented
// with these functions.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/value/value.h"

namespace tessellon::inventory::value {

// How many references may nest inside one reference path: ${a:${b}} nests
// one. A nested reference that would open one level more is kept as literal
// text of the enclosing segment, verbatim from its "${" to its closing brace,
// so that user text cannot build segment trees deep enough to exhaust the
// stack of the code that copies, prints or resolves them.
inline constexpr std::size_t kMaxReferenceNesting = 64;

// Cursor of the nested-reference parser over borrowed text.
struct ParseState {
  std::string_view text;
  std::size_t pos = 0;
  // Moves past the UTF-8 character starting at pos (nothing at the end).
  void advance_one_char();
};

// The classified form of one string, as detect_references makes it of a
// String holding that text: String, Reference, StringWithReference, InvQuery
// or StringWithInvQuery; nothing when the string stays as it is.
std::optional<Value> classify_string(std::string_view text);

// Classifies a string that contains no "$[": String, Reference or
// StringWithReference.
Value parse_string_references(std::string_view text);

// Parses a nested reference from just after its "${"; leaves the cursor just
// after the closing brace (or at the end of the text when there is none).
Segments parse_inner_reference(ParseState& state);

// a:${b:c} — segments joined with ":", nested references as "${...}".
std::string format_segments(SegmentView segments);

// Appends the classified form of a literal run as one QueryPart::Literal.
void push_literal_as_query_part(const Value& value, std::vector<QueryPart>& parts);

}  // namespace tessellon::inventory::value
