/*
 * Renders and hashes a key by switching on its kind, read from the mark in the text handle; a
 * vacant key counts as Null here.
 */
#include "inventory/value/key.h"

#include "inventory/value/render.h"

namespace tessellon::inventory::value {

// Not unique across kinds: integer 1 and string "1" both give 1, while debug() keeps them apart.
std::string Key::path_text() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return number() ? "true" : "false";
    case Kind::Integer: return std::to_string(number());
    case Kind::String: return text_;
  }
  return {};
}

std::string Key::debug() const {
  switch (kind()) {
    case Kind::Null: return "Null";
    case Kind::Boolean: return number() ? "Boolean(true)" : "Boolean(false)";
    case Kind::Integer: return "Integer(" + std::to_string(number()) + ")";
    case Kind::String: {
      std::string out = "String(";
      append_debug_string(out, text_);
      out += ')';
      return out;
    }
  }
  return {};
}

const Text& Key::no_text() {
  static const Text empty;
  return empty;
}

std::size_t Key::hash() const {
  switch (kind()) {
    case Kind::Null: return 0x9e3779b97f4a7c15ull;
    case Kind::Boolean: return number() ? 0x51ed270b27a9c1b3ull : 0x2545f4914f6cdd1dull;
    case Kind::Integer: {
      std::uint64_t x = static_cast<std::uint64_t>(number()) * 0x9e3779b97f4a7c15ull;
      // Folds high bits into the low ones, which are what a map's index mask keeps; integer 0
      // gives 0xabcdef.
      return static_cast<std::size_t>(x ^ (x >> 29) ^ 0xabcdefull);
    }
    // Has to agree with Text::hash_of, which hashes std::string_view lookups of string keys.
    case Kind::String: return text_.hash();
  }
  return 0;
}

}  // namespace tessellon::inventory::value
