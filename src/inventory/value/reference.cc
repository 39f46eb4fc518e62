#include "inventory/value/reference.h"

#include <cassert>
#include <optional>
#include <utility>

#include "inventory/value/inv_query_parse.h"
#include "inventory/value/text_sharing.h"
#include "text/utf8.h"

namespace tessellon::inventory::value {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The two delimiter pairs that string scans match: "${" with "}" for
// references and "[" with "]" for queries (the "$" before a query's "[" is
// an ordinary byte to the bracket scan). Both scans skip a backslash pair
// "\\" or "\$" as a whole and a backslash before anything else on its own,
// so a backslash never protects a closing delimiter.
enum class Delimiter { Brace, Bracket };

// Size of the opener starting at text[i], or 0 when none starts there.
std::size_t opener_at(std::string_view text, std::size_t i, Delimiter d) {
  if (d == Delimiter::Bracket) return text[i] == '[' ? 1 : 0;
  return text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{' ? 2 : 0;
}

char closer_of(Delimiter d) { return d == Delimiter::Brace ? '}' : ']'; }

// Bytes taken by a scan step that is neither an opener nor a closer.
std::size_t plain_step(std::string_view text, std::size_t i) {
  if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '$'))
    return 2;
  return 1;
}

// The closer matching an opener whose contents start at `from`, or npos.
std::size_t scan_closer(std::string_view text, std::size_t from, Delimiter d) {
  const char closer = closer_of(d);
  std::size_t depth = 1;
  std::size_t i = from;
  while (i < text.size()) {
    if (std::size_t open = opener_at(text, i, d)) {
      ++depth;
      i += open;
    } else if (text[i] == closer) {
      if (depth == 1) return i;
      --depth;
      ++i;
    } else {
      i += plain_step(text, i);
    }
  }
  return npos;
}

// Matches of every opener from a start position, computed in one pass with a
// stack. An opener's match is the same as scan_closer from just after it:
// both count openers and closers from the same step boundaries. Lookups come
// in increasing position order, so a cursor walks the table.
class MatchTable {
 public:
  struct Match {
    std::size_t open;
    std::size_t close = npos;
    bool holds_closer = false;  // a nested pair closes before `close`
  };

  MatchTable(std::string_view text, std::size_t start, Delimiter d) {
    const char closer = closer_of(d);
    std::vector<std::size_t> open_stack;
    std::size_t i = start;
    while (i < text.size()) {
      if (std::size_t open = opener_at(text, i, d)) {
        open_stack.push_back(matches_.size());
        matches_.push_back(Match{i});
        i += open;
      } else if (text[i] == closer) {
        if (!open_stack.empty()) {
          matches_[open_stack.back()].close = i;
          open_stack.pop_back();
          if (!open_stack.empty()) matches_[open_stack.back()].holds_closer = true;
        }
        ++i;
      } else {
        i += plain_step(text, i);
      }
    }
  }

  // The entry of the opener at `open`, or null when the table has none
  // (which step alignment rules out; callers then scan directly).
  const Match* find(std::size_t open) {
    while (cursor_ < matches_.size() && matches_[cursor_].open < open) ++cursor_;
    if (cursor_ < matches_.size() && matches_[cursor_].open == open) return &matches_[cursor_];
    return nullptr;
  }

 private:
  std::vector<Match> matches_;
  std::size_t cursor_ = 0;
};

// Closing braces of the "${" openers of one string. Each lookup scans
// directly until one opener stays unclosed; from then on the matches of all
// later openers come from one table, so that a text full of unclosed
// openers costs linear time instead of a rescan per opener.
class BraceMatcher {
 public:
  explicit BraceMatcher(std::string_view text) : text_(text) {}

  std::size_t close_of(std::size_t open) {
    if (!table_) {
      std::size_t close = scan_closer(text_, open + 2, Delimiter::Brace);
      if (close != npos) return close;
      table_.emplace(text_, open, Delimiter::Brace);
    }
    const MatchTable::Match* m = table_->find(open);
    assert(m);
    return m ? m->close : scan_closer(text_, open + 2, Delimiter::Brace);
  }

 private:
  std::string_view text_;
  std::optional<MatchTable> table_;
};

// Applies the escape at text[i] (a backslash) to `out`; returns the bytes
// taken. "\$" gives "$", "\\" gives one backslash, a backslash before any
// other character keeps both, and a final backslash stays.
std::size_t take_escape(std::string_view text, std::size_t i, std::string& out) {
  if (i + 1 >= text.size()) {
    out += '\\';
    return 1;
  }
  char next = text[i + 1];
  if (next != '$' && next != '\\') out += '\\';
  out += next;
  return 2;
}

// Skips a nested reference that would exceed kMaxReferenceNesting, from its
// "${" to just after its closing brace (or to the end), with the segment
// parser's own rules: a backslash takes the next character with it.
void skip_nested_reference(ParseState& state) {
  std::string_view text = state.text;
  std::size_t depth = 0;
  while (state.pos < text.size()) {
    char c = text[state.pos];
    if (c == '$' && state.pos + 1 < text.size() && text[state.pos + 1] == '{') {
      ++depth;
      state.pos += 2;
    } else if (c == '}') {
      ++state.pos;
      if (--depth == 0) return;
    } else {
      state.pos += c == '\\' && state.pos + 1 < text.size() ? 2 : 1;
    }
  }
}

bool is_segment_special(char c) { return c == '\\' || c == '$' || c == ':' || c == '}'; }

// Parses path segments from state.pos. `depth` 0 is the top level, where the
// end of the text ends the path and '}' is ordinary text; a nested reference
// (depth >= 1) ends at its unescaped '}', or at the end of the text, where an
// unfinished buffer is dropped. Recursion is bounded by kMaxReferenceNesting.
Segments parse_segments(ParseState& state, std::size_t depth);

// The segments go to `segments` (empty on entry).
void parse_segments_into(ParseState& state, std::size_t depth, Segments& segments) {
  std::string_view text = state.text;
  std::string buffer;
  auto end_segment = [&] {
    if (!buffer.empty()) {
      segments.push_back(ReferencePathSegment::literal(shared_text(buffer)));
      buffer.clear();
    }
  };
  auto finish = [&] {
    if (segments.empty()) segments.push_back(ReferencePathSegment::literal(std::string()));
  };

  while (state.pos < text.size()) {
    char c = text[state.pos];
    switch (c) {
      case '\\':
        if (state.pos + 1 < text.size() && text[state.pos + 1] != '$' &&
            text[state.pos + 1] != '\\') {
          // Backslash and the character after it, both literal.
          std::size_t start = state.pos++;
          state.advance_one_char();
          buffer.append(text.substr(start, state.pos - start));
        } else {
          state.pos += take_escape(text, state.pos, buffer);
        }
        break;
      case '$':
        if (state.pos + 1 < text.size() && text[state.pos + 1] == '{') {
          if (depth >= kMaxReferenceNesting) {
            std::size_t start = state.pos;
            skip_nested_reference(state);
            buffer.append(text.substr(start, state.pos - start));
          } else {
            end_segment();
            state.pos += 2;
            segments.push_back(ReferencePathSegment::nested(parse_segments(state, depth + 1)));
          }
        } else {
          buffer += '$';
          ++state.pos;
        }
        break;
      case ':':
        end_segment();
        ++state.pos;
        break;
      case '}':
        ++state.pos;
        if (depth > 0) {
          end_segment();
          finish();
          return;
        }
        buffer += '}';
        break;
      default: {
        std::size_t start = state.pos;
        while (state.pos < text.size() && !is_segment_special(text[state.pos])) ++state.pos;
        buffer.append(text.substr(start, state.pos - start));
        break;
      }
    }
  }
  if (depth == 0) end_segment();
  finish();
}

// Every caller moves the segments into a shared list of exactly their
// number: the vector itself is not kept.
Segments parse_segments(ParseState& state, std::size_t depth) {
  Segments segments;
  segments.reserve(4);
  parse_segments_into(state, depth, segments);
  return segments;
}

void append_reference_text(std::string& out, SegmentView segments) {
  out += "${";
  out += format_segments(segments);
  out += '}';
}

// Splits a string that contains "$[" into literal runs and queries. Literal
// runs are classified again by parse_string_references (so escapes apply
// twice) and kept as text. Brackets whose contents hold a nested pair are
// skipped without parsing: a query text containing ']' never parses.
Value scan_queries(std::string_view text) {
  MatchTable brackets(text, 0, Delimiter::Bracket);
  std::vector<QueryPart> parts;
  std::string buffer;
  bool whole_text = false;
  auto flush = [&] {
    if (!buffer.empty()) {
      push_literal_as_query_part(parse_string_references(buffer), parts);
      buffer.clear();
    }
  };

  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t special = text.find_first_of("$\\", i);
    if (special == npos) {
      buffer.append(text.substr(i));
      break;
    }
    buffer.append(text.substr(i, special - i));
    i = special;
    if (text[i] == '\\') {
      i += take_escape(text, i, buffer);
      continue;
    }
    if (i + 1 < n && text[i + 1] == '[') {
      const MatchTable::Match* m = brackets.find(i + 1);
      std::size_t close = m ? m->close : scan_closer(text, i + 2, Delimiter::Bracket);
      bool may_parse = close != npos && !(m && m->holds_closer);
      if (may_parse) {
        auto query = inv_query::parse_inv_query(text.substr(i + 2, close - (i + 2)));
        if (query) {
          if (i == 0 && buffer.empty() && close == n - 1) whole_text = true;
          flush();
          parts.push_back(QueryPart::inv_query(std::move(query).value()));
          i = close + 1;
          continue;
        }
      }
    }
    buffer += '$';
    ++i;
  }

  if (whole_text) {
    assert(parts.size() == 1 && parts.front().kind() == QueryPart::Kind::InvQuery);
    return Value(InvQuery{parts.front().query()});
  }
  flush();
  if (parts.empty()) return Value::string(std::string(text));
  if (parts.size() == 1 && parts.front().kind() == QueryPart::Kind::Literal) {
    return Value::string(parts.front().text());
  }
  return Value(StringWithInvQuery{std::move(parts)});
}

bool contains_query_opener(std::string_view text) { return text.find("$[") != npos; }

bool query_part_ignores_failure(const QueryPart& p) {
  return p.kind() == QueryPart::Kind::InvQuery && p.query()->ignore_failed_render;
}

// Calls `f` with each value directly inside a container or marker, in
// order, until it answers false; false when `f` stopped the visit.
template <class F>
bool for_each_child(const Value& v, F&& f) {
  switch (v.kind()) {
    case Kind::Array:
      for (const Value& item : *v.get<Array>().items)
        if (!f(item)) return false;
      return true;
    case Kind::DeferredMerge:
      for (const Value& item : *v.get<DeferredMerge>().items)
        if (!f(item)) return false;
      return true;
    case Kind::Hash:
      for (auto entry : *v.get<Hash>().map)
        if (!f(entry.value)) return false;
      return true;
    case Kind::OverrideMarker: return f(*v.get<OverrideMarker>().inner);
    case Kind::ConstantMarker: return f(*v.get<ConstantMarker>().inner);
    default: return true;
  }
}

// Pushes the values directly inside a container or marker.
void push_children(const Value& v, std::vector<const Value*>& stack) {
  for_each_child(v, [&](const Value& child) {
    stack.push_back(&child);
    return true;
  });
}

}  // namespace

// No '$' and no backslash: no reference, query or escape can occur. Most
// strings are such; a plain loop finds out faster than find_first_of, which
// searches the set once per character.
std::optional<Value> classify_string(std::string_view text) {
  bool special = false;
  for (char c : text) {
    if (c == '$' || c == '\\') {
      special = true;
      break;
    }
  }
  if (!special) return std::nullopt;
  if (contains_query_opener(text)) return scan_queries(text);
  return parse_string_references(text);
}

void ParseState::advance_one_char() { pos += text::utf8::char_length(text, pos); }

Segments parse_inner_reference(ParseState& state) { return parse_segments(state, 1); }

Value parse_string_references(std::string_view text) {
  if (text.find_first_of("$\\") == npos) return Value::string(std::string(text));

  BraceMatcher braces(text);
  // The parts and a reference's segments are gathered in lists the thread
  // keeps from one string to the next, and moved into shared lists of
  // exactly their number.
  struct Scratch {
    std::vector<ReferencePart> parts;
    Segments segments;
  };
  thread_local Scratch scratch;
  // Emptied however the parse ends (an allocation may fail half-way), so
  // that no value stays behind in the thread's lists.
  struct Emptied {
    Scratch& s;
    ~Emptied() {
      s.parts.clear();
      s.segments.clear();
    }
  } emptied{scratch};
  std::vector<ReferencePart>& parts = scratch.parts;
  std::string buffer;
  bool whole_text = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t special = text.find_first_of("$\\", i);
    if (special == npos) {
      buffer.append(text.substr(i));
      break;
    }
    buffer.append(text.substr(i, special - i));
    i = special;
    if (text[i] == '\\') {
      i += take_escape(text, i, buffer);
      continue;
    }
    if (i + 1 < n && text[i + 1] == '{') {
      std::size_t close = braces.close_of(i);
      if (close != npos) {
        ParseState inner{text.substr(i + 2, close - (i + 2)), 0};
        parse_segments_into(inner, 0, scratch.segments);
        if (i == 0 && buffer.empty() && close == n - 1) whole_text = true;
        if (!buffer.empty()) {
          parts.push_back(ReferencePart::literal(std::move(buffer)));
          buffer.clear();
        }
        parts.push_back(
            ReferencePart::reference_sharing(SharedVector<ReferencePathSegment>::taking(scratch.segments)));
        i = close + 1;
        continue;
      }
    }
    buffer += '$';
    ++i;
  }

  if (whole_text) {
    assert(parts.size() == 1 && parts.front().kind() == ReferencePart::Kind::Reference);
    return Value(Reference{parts.front().segments()});
  }
  if (!buffer.empty()) parts.push_back(ReferencePart::literal(std::move(buffer)));
  if (parts.empty()) return Value::string(std::string(text));
  if (parts.size() == 1 && parts.front().kind() == ReferencePart::Kind::Literal) {
    return Value::string(parts.front().text());
  }
  return Value(StringWithReference{SharedVector<ReferencePart>::taking(parts)});
}

std::string format_segments(SegmentView segments) {
  // An explicit stack: segment lists may come from anywhere, not only from
  // the bounded parser.
  struct Frame {
    SegmentView list;
    std::size_t next;
  };
  std::string out;
  std::vector<Frame> stack{{segments, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.list.size()) {
      stack.pop_back();
      if (!stack.empty()) out += '}';
      continue;
    }
    const ReferencePathSegment& s = top.list[top.next];
    if (top.next++ > 0) out += ':';
    if (s.kind() == ReferencePathSegment::Kind::Literal) {
      out += s.text();
    } else {
      out += "${";
      stack.push_back(Frame{s.inner().span(), 0});
    }
  }
  return out;
}

void push_literal_as_query_part(const Value& value, std::vector<QueryPart>& parts) {
  switch (value.kind()) {
    case Kind::String: {
      std::string_view s = value.get<String>().text;
      if (!s.empty()) parts.push_back(QueryPart::literal(s));
      return;
    }
    case Kind::Reference: {
      std::string text;
      append_reference_text(text, value.get<Reference>().segments);
      parts.push_back(QueryPart::literal(std::move(text)));
      return;
    }
    case Kind::StringWithReference: {
      std::string text;
      for (const ReferencePart& p : value.get<StringWithReference>().parts) {
        if (p.kind() == ReferencePart::Kind::Literal) {
          text += p.text();
        } else {
          append_reference_text(text, p.segments());
        }
      }
      if (!text.empty()) parts.push_back(QueryPart::literal(std::move(text)));
      return;
    }
    default: parts.push_back(QueryPart::literal(value.to_string())); return;
  }
}

// The three tree walks below use explicit stacks: merged and resolved trees
// are not bounded by the reader's nesting limit.

void Value::detect_references() {
  std::vector<Value*> stack{this};
  while (!stack.empty()) {
    Value* v = stack.back();
    stack.pop_back();
    switch (v->kind()) {
      case Kind::Array:
        for (Value& item : v->get<Array>().items.make_unique()) stack.push_back(&item);
        break;
      case Kind::DeferredMerge:
        for (Value& item : v->get<DeferredMerge>().items.make_unique()) stack.push_back(&item);
        break;
      case Kind::Hash:
        for (auto entry : v->get<Hash>().map.make_unique()) stack.push_back(&entry.value);
        break;
      case Kind::OverrideMarker:
        stack.push_back(&v->get<OverrideMarker>().inner.make_unique());
        break;
      case Kind::ConstantMarker:
        stack.push_back(&v->get<ConstantMarker>().inner.make_unique());
        break;
      case Kind::String:
        if (std::optional<Value> classified = classify_string(v->get<String>().text))
          *v = std::move(*classified);
        break;
      default: break;
    }
  }
}

bool Value::has_inv_query(bool (*known_without)(const Value&)) const {
  // Leaves answer by their kind alone: most calls are for leaves, and they
  // need no stack.
  switch (kind()) {
    case Kind::InvQuery:
    case Kind::StringWithInvQuery: return true;
    case Kind::Array:
    case Kind::Hash:
    case Kind::DeferredMerge:
    case Kind::OverrideMarker:
    case Kind::ConstantMarker: break;
    default: return false;
  }
  if (known_without && known_without(*this)) return false;
  // Only containers and markers go on the stack: a leaf is answered by its
  // kind where its container lists it. The thread's stack is kept from one
  // call to the next (it holds no value, only pointers into this tree, and
  // is emptied before returning).
  thread_local std::vector<const Value*> stack;
  stack.assign(1, this);
  // False when `v` holds a query itself; pushes it when it may hold one.
  auto visit = [&](const Value& v) {
    switch (v.kind()) {
      case Kind::InvQuery:
      case Kind::StringWithInvQuery: return false;
      case Kind::Array:
      case Kind::Hash:
        if (!(known_without && known_without(v))) stack.push_back(&v);
        return true;
      case Kind::DeferredMerge:
      case Kind::OverrideMarker:
      case Kind::ConstantMarker: stack.push_back(&v); return true;
      default: return true;
    }
  };
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (!for_each_child(*v, visit)) {
      stack.clear();
      return true;
    }
  }
  return false;
}

// A container answers true when it holds a query and every element holding
// one answers true; unrolled over the tree that is: at least one query
// carrier below, and every carrier answers true by its own rule.
bool Value::ignore_failed_render() const {
  bool found = false;
  std::vector<const Value*> stack{this};
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (const auto* q = v->get_if<InvQuery>()) {
      found = true;
      if (!q->query->ignore_failed_render) return false;
    } else if (const auto* s = v->get_if<StringWithInvQuery>()) {
      found = true;
      bool any = false;
      for (const QueryPart& p : s->parts) {
        if (p.kind() != QueryPart::Kind::InvQuery) continue;
        any = true;
        if (!query_part_ignores_failure(p)) return false;
      }
      if (!any) return false;
    } else {
      push_children(*v, stack);
    }
  }
  return found;
}

}  // namespace tessellon::inventory::value
