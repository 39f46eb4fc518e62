// Text: an immutable string in a 16-byte handle. Texts of up to 14 bytes
// are stored inline (no allocation; a copy copies the handle); longer ones
// live in one reference-counted allocation (header and characters together)
// whose hash is computed at most once and kept, so copying them is one count
// increment. The form depends only on the length, so equal texts always have
// the same form. Characters never change once made and are NUL-terminated in
// both forms. The handle's last byte belongs to its holder: a Text zeroes it
// when made and never reads or writes it again, so a holder may keep a tag
// of its own there (a value keeps its kind so). The count is not atomic: a
// Text stays on one thread, like the values that hold it.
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

#include "inventory/value/block_memory.h"
#include "inventory/value/reference_count.h"

namespace tessellon::inventory::value {

class Text {
 public:
  // The longest text stored inside the handle.
  static constexpr std::size_t kInlineCapacity = 14;

  Text() {
    bytes_[kHolderByte] = 0;
    set_empty();
  }
  Text(std::string_view s) {
    bytes_[kHolderByte] = 0;
    if (s.size() <= kInlineCapacity) {
      set_inline(s);
    } else {
      set_block(make(s));
    }
  }
  Text(const std::string& s) : Text(std::string_view(s)) {}
  Text(const char* s) : Text(std::string_view(s)) {}

  Text(const Text& other) {
    bytes_[kHolderByte] = 0;
    std::memcpy(bytes_, other.bytes_, kHandleBytes);
    if (Block* b = block()) count_up(b->refs);
  }
  Text(Text&& other) noexcept {
    bytes_[kHolderByte] = 0;
    std::memcpy(bytes_, other.bytes_, kHandleBytes);
    other.set_empty();
  }
  Text& operator=(const Text& other) {
    if (this != &other) {
      if (Block* b = other.block()) count_up(b->refs);
      release();
      std::memcpy(bytes_, other.bytes_, kHandleBytes);
    }
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, kHandleBytes);
      other.set_empty();
    }
    return *this;
  }
  ~Text() {
    if (Block* b = block()) {
      if (count_down(b->refs)) release_block(b, b->refs);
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
  // Whether the characters live in a block cut for a short-lived merge
  // (block_memory.h); never for a text held inline.
  bool in_short_lived_block() const {
    const Block* b = block();
    return b && short_lived_word(b->refs);
  }
  // The first character ('\0' for the empty text), read from the handle in
  // both forms: testing a text's first byte never touches its allocation.
  char front() const {
    return static_cast<char>(bytes_[kTag] == kShared ? bytes_[kFirstByte] : bytes_[0]);
  }
  // The bytes of the allocation a longer text lives in (0 inline).
  std::size_t heap_bytes() const {
    if (const Block* b = block()) return offsetof(Block, chars) + b->size + 1;
    return 0;
  }
  char operator[](std::size_t i) const { return data()[i]; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }

  // The hash of the characters, the same as hash_of(view()): computed once
  // for a shared text; for an inline one (at most 14 bytes) a few
  // multiplications over the handle's bytes, which hold exactly what
  // hash_of lays out for so short a text.
  std::size_t hash() const {
    Block* b = block();
    if (!b) {
      unsigned char bytes[16];
      std::memcpy(bytes, bytes_, sizeof bytes);
      bytes[kHolderByte] = 0;
      return short_hash(bytes);
    }
    if (!b->hashed) {
      b->hash = std::hash<std::string_view>{}(std::string_view(b->chars, b->size));
      b->hashed = true;
    }
    return b->hash;
  }
  // The hash of any characters, as a text of them would give it: lookups
  // by borrowed strings use it.
  static std::size_t hash_of(std::string_view s) {
    if (s.size() > kInlineCapacity) return std::hash<std::string_view>{}(s);
    unsigned char bytes[16] = {};
    if (!s.empty()) std::memcpy(bytes, s.data(), s.size());
    bytes[kTag] = static_cast<unsigned char>(kInlineCapacity - s.size());
    return short_hash(bytes);
  }

  // A handle that holds no text but a small mark (1 to kMaxMark) and a
  // 64-bit word, for a holder that keeps data of its own in the handle's
  // room (a map key keeps its kind and number so). A marked handle equals
  // only a handle with the same mark and word, owns nothing, and must never
  // be read as text; mark() is 0 for every handle that holds text.
  static constexpr unsigned char kMaxMark = 8;
  static Text marked(unsigned char mark, std::uint64_t word = 0) {
    Text t;
    std::memcpy(t.bytes_, &word, sizeof word);
    t.bytes_[kTag] = static_cast<unsigned char>(kMarkBase + mark);
    return t;
  }
  // The word of a marked handle.
  std::uint64_t marked_word() const {
    std::uint64_t word;
    std::memcpy(&word, bytes_, sizeof word);
    return word;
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
    return std::memcmp(bytes_, other.bytes_, kHandleBytes) == 0;
  }

  bool operator==(const Text& o) const {
    // Identical handles: the same inline text or the same allocation. An
    // inline text never equals a shared one (the form follows the length).
    if (std::memcmp(bytes_, o.bytes_, kHandleBytes) == 0) return true;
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
  // The handle's first kHandleBytes bytes are the text's; the last one is
  // its holder's. The tag byte, last of the text's, tells the form. Inline:
  // 14 minus the length, so a text of exactly 14 bytes is terminated by the
  // tag itself (0); the bytes between the characters and the tag are zero,
  // which makes equal inline texts byte-identical handles. Shared: kShared,
  // the pointer in the first bytes, then the first character, and zeros up
  // to the tag. Marked:
  // kMarkBase plus the mark, the word in the first bytes.
  static constexpr std::size_t kHandleBytes = 15;
  static constexpr std::size_t kHolderByte = 15;
  static constexpr std::size_t kTag = kInlineCapacity;
  static constexpr unsigned char kShared = 0xff;
  static constexpr std::size_t kFirstByte = sizeof(void*);  // of a shared text
  // Marked handles: kMarkBase + mark in the tag, zeros elsewhere.
  static constexpr unsigned char kMarkBase = 0x10;

  // Two words mixed and avalanched, so that the low bits an index takes
  // depend on every byte.
  static std::size_t short_hash(const unsigned char* bytes) {
    std::uint64_t a, b;
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    const std::uint64_t mixed = b * 0xc2b2ae3d27d4eb4full;
    std::uint64_t h = a * 0x9e3779b97f4a7c15ull ^ (mixed >> 7 | mixed << 57);
    h ^= h >> 31;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  }

  // One allocation: the header, then the characters and a NUL.
  struct Block {
    std::uint32_t refs;
    bool hashed;
    std::size_t size;
    std::size_t hash;
    char chars[1];
  };
  static Block* make(std::string_view s) {
    std::uint32_t refs;
    void* raw = allocate_block(offsetof(Block, chars) + s.size() + 1, refs);
    Block* b = static_cast<Block*>(raw);
    b->refs = refs;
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
    std::memset(bytes_, 0, kHandleBytes);
    bytes_[kTag] = static_cast<unsigned char>(kInlineCapacity);
  }
  void set_inline(std::string_view s) {
    std::memset(bytes_, 0, kHandleBytes);
    if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
    bytes_[kTag] = static_cast<unsigned char>(kInlineCapacity - s.size());
  }
  void set_block(Block* b) {
    std::memset(bytes_, 0, kHandleBytes);
    std::memcpy(bytes_, &b, sizeof b);
    bytes_[kFirstByte] = static_cast<unsigned char>(b->chars[0]);
    bytes_[kTag] = kShared;
  }
  void release() {
    if (Block* b = block()) {
      if (count_down(b->refs)) release_block(b, b->refs);
    }
    set_empty();
  }

  alignas(8) unsigned char bytes_[16];
};

static_assert(sizeof(Text) == 16);

}  // namespace tessellon::inventory::value

template <>
struct std::hash<tessellon::inventory::value::Text> {
  std::size_t operator()(const tessellon::inventory::value::Text& t) const { return t.hash(); }
};
