// Text: an immutable string in a 16-byte handle. Texts of up to 15 bytes
// are stored inline (no allocation; a copy copies the handle); longer ones
// live in one reference-counted allocation (header and characters together)
// whose hash is computed at most once and kept, so copying them is one count
// increment. The form depends only on the length, so equal texts always have
// the same form. Characters never change once made and are NUL-terminated in
// both forms. The count is not atomic: a Text stays on one thread, like the
// values that hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tessellon::inventory::value {

class Text {
 public:
  // The longest text stored inside the handle.
  static constexpr std::size_t kInlineCapacity = 15;

  Text() { set_empty(); }
  Text(std::string_view s) {
    if (s.size() <= kInlineCapacity) {
      set_inline(s);
    } else {
      set_block(make(s));
    }
  }
  Text(const std::string& s) : Text(std::string_view(s)) {}
  Text(const char* s) : Text(std::string_view(s)) {}

  Text(const Text& other) {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    if (Block* b = block()) ++b->refs;
  }
  Text(Text&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_empty();
  }
  Text& operator=(const Text& other) {
    if (this != &other) {
      if (Block* b = other.block()) ++b->refs;
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.set_empty();
    }
    return *this;
  }
  ~Text() {
    if (Block* b = block()) {
      if (--b->refs == 0) ::operator delete(b);
    }
  }

  // The empty text's view points at "" (never null), as std::string's does.
  std::string_view view() const {
    if (const Block* b = block()) return std::string_view(b->chars, b->size);
    return std::string_view(inline_chars(), kInlineCapacity - bytes_[kTag]);
  }
  operator std::string_view() const { return view(); }
  // A std::string copy of the characters, for code that needs one.
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }
  const char* data() const {
    if (const Block* b = block()) return b->chars;
    return inline_chars();
  }
  const char* c_str() const { return data(); }
  std::size_t size() const {
    if (const Block* b = block()) return b->size;
    return kInlineCapacity - bytes_[kTag];
  }
  bool empty() const { return bytes_[kTag] == kInlineCapacity; }
  char operator[](std::size_t i) const { return data()[i]; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }

  // The hash of the characters (that of std::string_view); computed once for
  // a shared text, and on each call for an inline one (at most 15 bytes).
  std::size_t hash() const {
    Block* b = block();
    if (!b) return std::hash<std::string_view>{}(view());
    if (!b->hashed) {
      b->hash = std::hash<std::string_view>{}(std::string_view(b->chars, b->size));
      b->hashed = true;
    }
    return b->hash;
  }

  // A handle that holds no text but a small mark (1 to kMaxMark), for a
  // holder that keeps a tag of its own in the handle's room (a map key keeps
  // its kind so). A marked handle equals only a handle with the same mark,
  // owns nothing, and must never be read as text; mark() is 0 for every
  // handle that holds text.
  static constexpr unsigned char kMaxMark = 8;
  static Text marked(unsigned char mark) {
    Text t;
    t.bytes_[kTag] = static_cast<unsigned char>(kMarkBase + mark);
    return t;
  }
  unsigned char mark() const {
    const unsigned char tag = bytes_[kTag];
    return tag > kMarkBase && tag <= kMarkBase + kMaxMark
               ? static_cast<unsigned char>(tag - kMarkBase)
               : 0;
  }

  // Whether both hold the very same characters: one shared allocation, or
  // identical inline handles.
  bool same_as(const Text& other) const {
    return std::memcmp(bytes_, other.bytes_, sizeof bytes_) == 0;
  }

  bool operator==(const Text& o) const {
    // Identical handles: the same inline text or the same allocation. An
    // inline text never equals a shared one (the form follows the length).
    if (std::memcmp(bytes_, o.bytes_, sizeof bytes_) == 0) return true;
    const Block* a = block();
    const Block* b = o.block();
    if (!a || !b) return false;
    if (a->size != b->size) return false;
    if (a->hashed && b->hashed && a->hash != b->hash) return false;
    return std::memcmp(a->chars, b->chars, a->size) == 0;
  }
  bool operator!=(const Text& o) const { return !(*this == o); }
  bool operator<(const Text& o) const { return view() < o.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend bool operator!=(const Text& a, std::string_view b) { return a.view() != b; }
  friend bool operator!=(const Text& a, const std::string& b) { return a.view() != b; }
  friend bool operator!=(const Text& a, const char* b) { return a.view() != b; }
  friend std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }
  friend std::string operator+(const Text& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const Text& b) {
    std::string out = a;
    out += b.view();
    return out;
  }
  friend std::string operator+(const Text& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const Text& b) {
    std::string out = a;
    out += b.view();
    return out;
  }

 private:
  // The handle's last byte tells the form. Inline: 15 minus the length, so a
  // text of exactly 15 bytes is terminated by the tag itself (0); the bytes
  // between the characters and the tag are zero, which makes equal inline
  // texts byte-identical handles. Shared: kShared, the pointer in the first
  // bytes and zeros up to the tag. Marked: kMarkBase plus the mark.
  static constexpr std::size_t kTag = kInlineCapacity;
  static constexpr unsigned char kShared = 0xff;
  // Marked handles: kMarkBase + mark in the tag, zeros elsewhere.
  static constexpr unsigned char kMarkBase = 0x10;

  // One allocation: the header, then the characters and a NUL.
  struct Block {
    std::uint32_t refs;
    bool hashed;
    std::size_t size;
    std::size_t hash;
    char chars[1];
  };
  static Block* make(std::string_view s) {
    void* raw = ::operator new(offsetof(Block, chars) + s.size() + 1);
    Block* b = static_cast<Block*>(raw);
    b->refs = 1;
    b->hashed = false;
    b->size = s.size();
    b->hash = 0;
    std::memcpy(b->chars, s.data(), s.size());
    b->chars[s.size()] = '\0';
    return b;
  }

  const char* inline_chars() const { return reinterpret_cast<const char*>(bytes_); }
  Block* block() const {
    if (bytes_[kTag] != kShared) return nullptr;
    Block* b;
    std::memcpy(&b, bytes_, sizeof b);
    return b;
  }
  void set_empty() {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[kTag] = static_cast<unsigned char>(kInlineCapacity);
  }
  void set_inline(std::string_view s) {
    std::memset(bytes_, 0, sizeof bytes_);
    if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
    bytes_[kTag] = static_cast<unsigned char>(kInlineCapacity - s.size());
  }
  void set_block(Block* b) {
    std::memset(bytes_, 0, sizeof bytes_);
    std::memcpy(bytes_, &b, sizeof b);
    bytes_[kTag] = kShared;
  }
  void release() {
    if (Block* b = block()) {
      if (--b->refs == 0) ::operator delete(b);
    }
    set_empty();
  }

  alignas(8) unsigned char bytes_[16];
};

}  // namespace tessellon::inventory::value

template <>
struct std::hash<tessellon::inventory::value::Text> {
  std::size_t operator()(const tessellon::inventory::value::Text& t) const { return t.hash(); }
};
