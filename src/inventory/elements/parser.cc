/*
 * Walks the top-level entries of a definition document once and moves each value into its field.
 * parse_definition picks a helper by the lower-cased key: class and application items become text
 * through parse_string_item, while parameter and export maps go through parse_parameters. Errors
 * are returned as values and the first one ends the walk, so a partly filled Definition never
 * reaches the caller.
 */
#include "inventory/elements/parser.h"

#include <algorithm>
#include <string_view>

#include "inventory/value/reference.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace tessellon::inventory::elements::parser {
namespace {

using value::Value;

Error failure(Error::Kind kind, std::string detail = {}) { return Error{kind, std::move(detail)}; }

// UTF-8 decoding for the key check; keys come from validated text, but a
// sequence that does not complete (a stray byte, a truncated character)
// simply fails the check.
bool next_char(std::string_view s, std::size_t& pos, char32_t& out) {
  const text::utf8::Char c = text::utf8::decode_char(s, pos);
  // On failure pos and out are unchanged, so a caller must stop here; looping on would decode the
  // same bytes again.
  if (c.form == text::utf8::Form::Broken) return false;
  pos += c.length;
  out = c.code_point;
  return true;
}

Result<std::vector<std::string>, Error> parse_class_list(Value value) {
  if (value.is_null()) return std::vector<std::string>{};
  const auto* array = value.get_if<value::Array>();
  if (!array) return err(failure(Error::Kind::InvalidList, "classes"));
  std::vector<std::string> out;
  out.reserve(array->items->size());
  for (const Value& item : *array->items) {
    auto text = parse_string_item(item);
    if (!text) return err(failure(Error::Kind::InvalidList, "classes"));
    // Items are kept in document order with repeats and leading dots intact; nothing is resolved
    // at this stage.
    out.push_back(std::move(text).value());
  }
  return out;
}

Result<Applications, Error> parse_applications(Value value) {
  Applications out;
  if (value.is_null()) return out;
  const auto* array = value.get_if<value::Array>();
  if (!array) return err(failure(Error::Kind::InvalidList, "applications"));
  for (const Value& item : *array->items) {
    auto text = parse_string_item(item);
    if (!text) return err(failure(Error::Kind::InvalidList, "applications"));
    // Unlike classes, names go through append_if_new, so repeats and "~" names are settled in item
    // order while the list is read.
    out.append_if_new(text.value());
  }
  return out;
}

}  // namespace

std::string Error::describe() const {
  switch (kind) {
    case Kind::InvalidList: return "'" + detail + "' must be a list of strings";
    case Kind::InvalidMapping: return "'" + detail + "' must be a mapping";
    case Kind::InvalidEnvironment: return "'environment' must be a string, not a " + detail;
    case Kind::UnknownKey: return "unknown key '" + detail + "'";
    case Kind::NotMapping: return "the document is not a mapping";
    case Kind::InvalidKey:
      return "invalid key '" + detail + "' (key checking allows letters, digits and '_')";
  }
  // Each enumerator returns above; this covers only a kind outside the enum.
  return {};
}

bool key_is_valid(std::string_view key) {
  std::size_t pos = 0;
  while (pos < key.size()) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass the ASCII test below.
    auto b = static_cast<unsigned char>(key[pos]);
    if (b < 0x80) {
      if (!(text::unicode::is_alphanumeric(b) || b == '_')) return false;
      ++pos;
      continue;
    }
    char32_t c = 0;
    // Non-ASCII characters are judged whole, after decoding, and pos moves by the full sequence
    // length. In "é-b" the first character passes as a letter and the "-" then fails in the ASCII
    // branch.
    if (!next_char(key, pos, c) || !text::unicode::is_alphanumeric(c)) return false;
  }
  return true;
}

Result<std::string, Error> parse_string_item(const Value& value) {
  if (const auto* s = value.get_if<value::String>()) return s->text.str();
  if (const auto* r = value.get_if<value::Reference>()) {
    return "${" + value::format_segments(r->segments) + "}";
  }
  if (const auto* sr = value.get_if<value::StringWithReference>()) {
    std::string out;
    for (const value::ReferencePart& part : sr->parts) {
      if (part.kind() == value::ReferencePart::Kind::Literal) {
        out += part.text();
      } else {
        out += "${";
        out += value::format_segments(part.segments());
        out += '}';
      }
    }
    return out;
  }
  // Carries no detail, since this function cannot tell which list the item came from; the two list
  // parsers replace it with an error naming theirs.
  return err(failure(Error::Kind::InvalidList));
}

Result<value::Map, Error> parse_parameters(Value value, bool check_keys) {
  if (value.is_null()) return value::Map{};
  auto* hash = value.get_if<value::Hash>();
  // The detail stays empty because the map's key is unknown here; parse_definition fills it in.
  if (!hash) return err(failure(Error::Kind::InvalidMapping));
  if (check_keys) {
    // Only this level is checked: keys of nested maps and keys that are not strings pass
    // unchecked.
    for (const auto& entry : *hash->map) {
      if (entry.key.is_string() && !key_is_valid(entry.key.as_string())) {
        return err(failure(Error::Kind::InvalidKey, entry.key.as_string()));
      }
    }
  }
  return hash->map.take();
}

Result<Definition, Error> parse_definition(Value document, bool check_keys) {
  Definition def;
  // A null document is a valid definition with nothing in it, not an error.
  if (document.is_null()) return def;
  auto* hash = document.get_if<value::Hash>();
  if (!hash) return err(failure(Error::Kind::NotMapping));
  // The document is this function's own: its top-level map is read in
  // place (copied first only if shared), its values moved out one by one.
  value::Map& top = hash->map.make_unique();

  for (auto entry : top) {
    // A key that is not a string cannot name a field: it is reported by its
    // text like any other unknown key.
    if (!entry.key.is_string()) return err(failure(Error::Kind::UnknownKey, entry.key.path_text()));
    // Keys differing only in case land on the same field. With both "Classes" and "classes"
    // present, the one met later replaces the earlier list; the two are not joined.
    std::string key = text::unicode::to_lower(entry.key.as_string());
    Value& v = entry.value;
    if (key == "classes") {
      auto classes = parse_class_list(std::move(v));
      if (!classes) return err(std::move(classes).error());
      def.classes = std::move(classes).value();
    } else if (key == "applications") {
      auto apps = parse_applications(std::move(v));
      if (!apps) return err(std::move(apps).error());
      def.applications = std::move(apps).value();
    } else if (std::find(kKeptMapKeys.begin(), kKeptMapKeys.end(), key) != kKeptMapKeys.end()) {
      auto map = parse_parameters(std::move(v), check_keys);
      if (!map) {
        Error e = std::move(map).error();
        // Only InvalidMapping arrives without a detail. An InvalidKey already names the offending
        // key, which must not be overwritten.
        if (e.kind == Error::Kind::InvalidMapping) e.detail = key;
        return err(std::move(e));
      }
      (key == "parameters" ? def.parameters : def.exports) = std::move(map).value();
    } else if (key == "environment") {
      auto env = types::Environment::try_from(std::move(v));
      if (!env) return err(failure(Error::Kind::InvalidEnvironment, std::move(env).error()));
      // Set only when the key is present; parse_named_definition uses its default while this is
      // empty.
      def.environment = std::move(env).value();
    } else {
      return err(failure(Error::Kind::UnknownKey, std::move(key)));
    }
  }
  return def;
}

}  // namespace tessellon::inventory::elements::parser
