// Key: the key of a Hash entry: Null, Boolean, Integer or String.
// Two keys are equal only with the same variant and payload, so the integer
// 1, the string "1" and the boolean true are three different keys; hashing
// agrees with that. String keys can be looked up by std::string_view. A
// string key holds its text as a shared Text: copying a key never copies
// the characters, and the hash is computed once per text. A key is 16
// bytes: its kind and number ride in the text handle.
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

  Key() : text_(Text::marked(kNullMark)) {}
  static Key null() { return Key(); }
  static Key boolean(bool b) { return Key(kBooleanMark, b ? 1 : 0); }
  static Key integer(std::int64_t i) { return Key(kIntegerMark, i); }
  static Key string(Text s) { return Key(std::move(s)); }
  Key(const char* s) : text_(s) {}
  Key(std::string s) : text_(std::move(s)) {}
  Key(std::string_view s) : text_(s) {}
  Key(Text s) : text_(std::move(s)) {}
  // A moved-from key is the empty string key (a moved-from text is empty).
  Key(const Key&) = default;
  Key(Key&&) noexcept = default;
  Key& operator=(const Key&) = default;
  Key& operator=(Key&&) noexcept = default;

  // The key no map entry can hold: what a removed slot of a map keeps.
  static Key vacant() { return Key(kVacantMark, 0); }
  bool is_vacant() const { return text_.mark() == kVacantMark; }

  Kind kind() const {
    switch (text_.mark()) {
      case 0: return Kind::String;
      case kBooleanMark: return Kind::Boolean;
      case kIntegerMark: return Kind::Integer;
      default: return Kind::Null;
    }
  }
  bool is_string() const { return text_.mark() == 0; }
  bool as_bool() const { return number() != 0; }
  std::int64_t as_int() const { return number(); }
  // The text of a string key, shared (reads as std::string_view; converts to
  // std::string where one is needed); empty for the other kinds.
  const Text& as_string() const { return is_string() ? text_ : no_text(); }
  const Text& text() const { return as_string(); }

  // The key as it stands in a path: its string, decimal digits, "true" or
  // "false", or "null".
  std::string path_text() const;
  // Debug form: Null, Boolean(false), Integer(3), String("k").
  std::string debug() const;

  // The kind and number live in the text handle (marked for the kinds
  // without text): handles compare equal exactly when the keys are.
  bool operator==(const Key& o) const { return text_ == o.text_; }
  bool operator!=(const Key& o) const { return !(*this == o); }
  bool operator==(std::string_view s) const { return is_string() && text_.view() == s; }

  std::size_t hash() const;

 private:
  static constexpr unsigned char kNullMark = 1;
  static constexpr unsigned char kBooleanMark = 2;
  static constexpr unsigned char kIntegerMark = 3;
  static constexpr unsigned char kVacantMark = 4;
  static const Text& no_text();

  Key(unsigned char mark, std::int64_t n)
      : text_(Text::marked(mark, static_cast<std::uint64_t>(n))) {}
  std::int64_t number() const {
    return is_string() ? 0 : static_cast<std::int64_t>(text_.marked_word());
  }
  // A string key: its text. The other kinds: a marked handle naming the
  // kind, with the boolean or integer as its word.
  Text text_;
};

template <>
struct MapTraits<Key> {
  static std::size_t hash(const Key& k) { return k.hash(); }
  static std::size_t hash(std::string_view s) { return Text::hash_of(s); }
  static std::size_t hash(const char* s) { return hash(std::string_view(s)); }
  static std::size_t hash(const std::string& s) { return hash(std::string_view(s)); }
  static bool equal(const Key& a, const Key& b) { return a == b; }
  static bool equal(const Key& a, std::string_view b) { return a == b; }
  static bool equal(const Key& a, const char* b) { return a == std::string_view(b); }
  static bool equal(const Key& a, const std::string& b) { return a == std::string_view(b); }
  // A text looks up the string key of its characters; its hash is the
  // text's own (kept by a shared text), and equal shared texts are often
  // the same allocation, which compares without reading the characters.
  static std::size_t hash(const Text& t) { return t.hash(); }
  static bool equal(const Key& a, const Text& b) { return a.is_string() && a.as_string() == b; }
  static Key vacant() { return Key::vacant(); }
  static bool is_vacant(const Key& k) { return k.is_vacant(); }
};

}  // namespace tessellon::inventory::value
