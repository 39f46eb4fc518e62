// Text: an immutable, reference-counted string. Copying a Text is one count
// increment, never a copy of the characters; the characters never change
// once made, and the hash is computed at most once (on first use) and kept.
// The empty text holds no allocation, any other one allocation (header and
// characters together). Reads go through `view()` (also an implicit
// conversion to std::string_view) or, where a std::string is needed, an
// implicit conversion that copies. The count is not atomic: a
// Text stays on one thread, like the values that hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tessellon::inventory::value {

class Text {
 public:
  Text() = default;
  Text(std::string_view s) : block_(s.empty() ? nullptr : make(s)) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}
  Text(const char* s) : Text(std::string_view(s)) {}

  Text(const Text& other) : block_(other.block_) {
    if (block_) ++block_->refs;
  }
  Text(Text&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  Text& operator=(const Text& other) {
    if (other.block_) ++other.block_->refs;
    release();
    block_ = other.block_;
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      release();
      block_ = other.block_;
      other.block_ = nullptr;
    }
    return *this;
  }
  ~Text() { release(); }

  // The empty text's view points at "" (never null), as std::string's does.
  std::string_view view() const { return block_ ? std::string_view(block_->chars, block_->size) : std::string_view(""); }
  operator std::string_view() const { return view(); }
  // A std::string copy of the characters, for code that needs one.
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }
  const char* data() const { return block_ ? block_->chars : ""; }
  const char* c_str() const { return data(); }
  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return block_ == nullptr; }
  char operator[](std::size_t i) const { return block_->chars[i]; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }

  // The hash of the characters (that of std::string_view), computed once.
  std::size_t hash() const {
    if (!block_) return std::hash<std::string_view>{}(std::string_view());
    if (!block_->hashed) {
      block_->hash = std::hash<std::string_view>{}(view());
      block_->hashed = true;
    }
    return block_->hash;
  }

  // Whether both hold the very same characters (one allocation).
  bool same_as(const Text& other) const { return block_ == other.block_; }

  bool operator==(const Text& o) const {
    if (block_ == o.block_) return true;
    if (size() != o.size()) return false;
    if (block_->hashed && o.block_->hashed && block_->hash != o.block_->hash) return false;
    return view() == o.view();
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
  void release() {
    if (block_ && --block_->refs == 0) ::operator delete(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace tessellon::inventory::value

template <>
struct std::hash<tessellon::inventory::value::Text> {
  std::size_t operator()(const tessellon::inventory::value::Text& t) const { return t.hash(); }
};
