// Key: the key of a Hash entry: Null, Boolean, Integer or String.
// Two keys are equal only with the same variant and payload, so the integer
// 1, the string "1" and the boolean true are three different keys; hashing
// agrees with that. String keys can be looked up by std::string_view. A
// string key holds its text as a shared Text: copying a key never copies
// the characters, and the hash is computed once per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inventory/value/ordered_map.h"
#include "inventory/value/text.h"

namespace tessellon::inventory::value {

class Key {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, String };

  Key() = default;
  static Key null() { return Key(); }
  static Key boolean(bool b) { return Key(Kind::Boolean, b ? 1 : 0, {}); }
  static Key integer(std::int64_t i) { return Key(Kind::Integer, i, {}); }
  static Key string(Text s) { return Key(Kind::String, 0, std::move(s)); }
  Key(const char* s) : text_(s), kind_(Kind::String) {}
  Key(std::string s) : text_(std::move(s)), kind_(Kind::String) {}
  Key(std::string_view s) : text_(s), kind_(Kind::String) {}
  Key(Text s) : text_(std::move(s)), kind_(Kind::String) {}

  Kind kind() const { return kind_; }
  bool is_string() const { return kind_ == Kind::String; }
  bool as_bool() const { return number_ != 0; }
  std::int64_t as_int() const { return number_; }
  // The text of a string key, shared (reads as std::string_view; converts to
  // std::string where one is needed).
  const Text& as_string() const { return text_; }
  const Text& text() const { return text_; }

  // The key as it stands in a path: its string, decimal digits, "true" or
  // "false", or "null".
  std::string path_text() const;
  // Debug form: Null, Boolean(false), Integer(3), String("k").
  std::string debug() const;

  bool operator==(const Key& o) const {
    return kind_ == o.kind_ && number_ == o.number_ && text_ == o.text_;
  }
  bool operator!=(const Key& o) const { return !(*this == o); }
  bool operator==(std::string_view s) const { return kind_ == Kind::String && text_.view() == s; }

  std::size_t hash() const;

 private:
  Key(Kind k, std::int64_t n, Text t) : text_(std::move(t)), number_(n), kind_(k) {}
  // The kind last: a map slot keeps its own flag in the bytes after it.
  Text text_;
  std::int64_t number_ = 0;
  Kind kind_ = Kind::Null;
};

template <>
struct MapTraits<Key> {
  static std::size_t hash(const Key& k) { return k.hash(); }
  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  static std::size_t hash(const char* s) { return hash(std::string_view(s)); }
  static std::size_t hash(const std::string& s) { return hash(std::string_view(s)); }
  static bool equal(const Key& a, const Key& b) { return a == b; }
  static bool equal(const Key& a, std::string_view b) { return a == b; }
  static bool equal(const Key& a, const char* b) { return a == std::string_view(b); }
  static bool equal(const Key& a, const std::string& b) { return a == std::string_view(b); }
};

}  // namespace tessellon::inventory::value
