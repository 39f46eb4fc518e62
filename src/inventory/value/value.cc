/*
 * Does the kind-dependent work of a value: copying and destroying its payload, and rendering it as
 * text. Copying and destroying go through one switch that turns the runtime kind into a payload
 * type. Rendering is a recursive descent in which the append_debug overloads and append_debug_list
 * call one another, all appending to a single string. The plain form, to_string, handles simple
 * kinds itself and falls back to the debug form for the rest.
 */
#include "inventory/value/value.h"

#include <cstdio>
#include <type_traits>
#include <variant>

#include "inventory/value/non_printable.h"
#include "inventory/value/render.h"
#include "text/utf8.h"

namespace tessellon::inventory::value {
namespace {

void append_name_paren(std::string& out, const char* name) {
  out += name;
  out += '(';
}

// Calls f with a std::type_identity of the payload type of `kind`.
template <class F>
void with_payload_type(Kind kind, F&& f) {
  // There is no default case: a kind missing here would leave f uncalled, so copy_from would build
  // no payload and destroy_payload would skip the destructor.
  switch (kind) {
    case Kind::Array: return f(std::type_identity<Array>{});
    case Kind::Boolean: return f(std::type_identity<Boolean>{});
    case Kind::Hash: return f(std::type_identity<Hash>{});
    case Kind::Integer: return f(std::type_identity<Integer>{});
    case Kind::Null: return f(std::type_identity<Null>{});
    case Kind::Real: return f(std::type_identity<Real>{});
    case Kind::String: return f(std::type_identity<String>{});
    case Kind::Reference: return f(std::type_identity<Reference>{});
    case Kind::StringWithReference: return f(std::type_identity<StringWithReference>{});
    case Kind::InvQuery: return f(std::type_identity<InvQuery>{});
    case Kind::StringWithInvQuery: return f(std::type_identity<StringWithInvQuery>{});
    case Kind::DeferredMerge: return f(std::type_identity<DeferredMerge>{});
    case Kind::OverrideMarker: return f(std::type_identity<OverrideMarker>{});
    case Kind::ConstantMarker: return f(std::type_identity<ConstantMarker>{});
  }
}

}  // namespace

void Value::copy_from(const Value& other) {
  with_payload_type(other.kind(), [&](auto type) {
    using P = typename decltype(type)::type;
    // The payload is read as the type that other's own kind names; reading it as another type
    // would misinterpret its storage.
    emplace(other.payload<P>());
  });
}

void Value::destroy_payload() {
  with_payload_type(kind(), [&](auto type) {
    using P = typename decltype(type)::type;
    // This only ends the payload's lifetime and builds no replacement, so the payload must not be
    // read again until a new one is in place.
    payload<P>().~P();
  });
}

// The same exception std::get throws when a variant holds another alternative.
void Value::throw_wrong_kind() { throw std::bad_variant_access(); }

void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    std::size_t len;
    char32_t cp = text::utf8::decode(s, i, len);
    if (is_non_printable(cp)) {
      // The longest result is 12 characters plus the NUL (three for the opening, up to eight hex
      // digits, one brace), so 16 bytes suffice.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.data() + i, len);
    }
    // Stepping by the decoded length keeps a multi-byte character whole, whether copied or
    // escaped.
    i += len;
  }
  out += '"';
}

void append_debug(std::string& out, const ReferencePathSegment& s) {
  if (s.kind() == ReferencePathSegment::Kind::Literal) {
    out += "Literal(";
    append_debug_string(out, s.text());
  } else {
    // The list calls this overload again for each nested segment, so one literal a inside gives
    // Inner([Literal("a")]).
    out += "Inner(";
    append_debug_list(out, s.inner());
  }
  out += ')';
}

void append_debug(std::string& out, const ReferencePart& p) {
  if (p.kind() == ReferencePart::Kind::Literal) {
    out += "Literal(";
    append_debug_string(out, p.text());
  } else {
    out += "Reference(";
    append_debug_list(out, p.segments());
  }
  out += ')';
}

void append_debug(std::string& out, const QueryPart& p) {
  if (p.kind() == QueryPart::Kind::Literal) {
    out += "Literal(";
    append_debug_string(out, p.text());
  } else {
    out += "InvQuery(";
    inv_query::append_debug(out, p.query().get());
  }
  out += ')';
}

void append_debug(std::string& out, const Value& v) {
  // Cases that break leave their parenthesis open for the shared close at the end; Boolean and
  // Null are complete already and return instead.
  switch (v.kind()) {
    case Kind::Array:
      append_name_paren(out, "Array");
      append_debug_list(out, *v.get<Array>().items);
      break;
    case Kind::Boolean: out += v.get<Boolean>().value ? "Boolean(true)" : "Boolean(false)"; return;
    case Kind::Hash: {
      append_name_paren(out, "Hash");
      out += '{';
      bool first = true;
      // Entries appear in the map's iteration order, so the output is only as stable as that
      // order.
      for (auto e : *v.get<Hash>().map) {
        if (!first) out += ", ";
        first = false;
        out += e.key.debug();
        out += ": ";
        append_debug(out, e.value);
      }
      out += '}';
      break;
    }
    case Kind::Integer:
      out += "Integer(";
      out += std::to_string(v.get<Integer>().value);
      break;
    case Kind::Null: out += "Null"; return;
    case Kind::Real:
      out += "Real(";
      // A real is rendered from its stored text, not from a number, so 1.50 keeps its trailing
      // zero: Real("1.50").
      append_debug_string(out, v.get<Real>().text);
      break;
    case Kind::String:
      out += "String(";
      append_debug_string(out, v.get<String>().text);
      break;
    case Kind::Reference:
      out += "Reference(";
      append_debug_list(out, v.get<Reference>().segments);
      break;
    case Kind::StringWithReference:
      out += "StringWithReference(";
      append_debug_list(out, v.get<StringWithReference>().parts);
      break;
    case Kind::InvQuery:
      out += "InvQuery(";
      inv_query::append_debug(out, v.get<InvQuery>().query.get());
      break;
    case Kind::StringWithInvQuery:
      out += "StringWithInvQuery(";
      append_debug_list(out, v.get<StringWithInvQuery>().parts);
      break;
    case Kind::DeferredMerge:
      out += "DeferredMerge(";
      append_debug_list(out, *v.get<DeferredMerge>().items);
      break;
    case Kind::OverrideMarker:
      out += "OverrideMarker(";
      // The wrapped value is rendered in full inside the marker, as in OverrideMarker(Integer(5)).
      append_debug(out, *v.get<OverrideMarker>().inner);
      break;
    case Kind::ConstantMarker:
      out += "ConstantMarker(";
      append_debug(out, *v.get<ConstantMarker>().inner);
      break;
  }
  out += ')';
}

std::string Value::debug() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

std::string Value::to_string() const {
  switch (kind()) {
    case Kind::Boolean: return get<Boolean>().value ? "true" : "false";
    case Kind::Integer: return std::to_string(get<Integer>().value);
    // Null becomes the empty string, so the result can't be told apart from that of an empty
    // String.
    case Kind::Null: return {};
    case Kind::Real: return get<Real>().text;
    case Kind::String: return get<String>().text;
    // Containers, references, queries and markers use the debug form: a list holding 1 gives
    // Array([Integer(1)]).
    default: return debug();
  }
}

const char* merge_kind_name(const Value& v) {
  switch (v.kind()) {
    case Kind::Array: return "list";
    case Kind::Hash: return "dictionary";
    // Whatever is not an array or hash counts as scalar, including references and a DeferredMerge,
    // even though the latter holds a list of items.
    default: return "scalar";
  }
}

}  // namespace tessellon::inventory::value
