// Text renderings shared by values, keys, reference parts and queries: the
// debug form of strings (double quotes, backslash escapes, \u{..} for other
// non-printable characters) and of lists.
#pragma once

#include <string>
#include <string_view>

#include "inventory/value/value.h"

namespace tessellon::inventory::value {

// Appends s in double quotes with the debug escapes.
void append_debug_string(std::string& out, std::string_view s);
void append_debug(std::string& out, const Value& v);
void append_debug(std::string& out, const ReferencePathSegment& s);
void append_debug(std::string& out, const ReferencePart& p);
void append_debug(std::string& out, const QueryPart& p);

// "[a, b]" with each element rendered by append_debug.
template <class List>
void append_debug_list(std::string& out, const List& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_debug(out, item);
  }
  out += ']';
}

}  // namespace tessellon::inventory::value

namespace tessellon::inventory::inv_query {
// Debug form of a parsed query record (defined with the query language).
void append_debug(std::string& out, const InvQueryData& q);
}  // namespace tessellon::inventory::inv_query
