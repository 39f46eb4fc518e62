// TextOr<H>: either a literal Text or a handle H of at most one pointer, in
// the 16 bytes of a Text. Which one it holds rides in the byte a Text leaves
// to its holder (0: the text), so the pieces of reference and query strings
// cost 16 bytes each instead of a text, a handle and a flag side by side.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "inventory/value/text.h"

namespace tessellon::inventory::value {

template <class H>
class TextOr {
  static_assert(sizeof(H) <= 8 && alignof(H) <= alignof(Text), "the handle fits before the tag");

 public:
  TextOr() : TextOr(Text()) {}
  explicit TextOr(Text text) { make_text(std::move(text)); }
  explicit TextOr(H handle) { make_handle(std::move(handle)); }
  TextOr(const TextOr& other) {
    if (other.holds_text()) {
      make_text(other.text());
    } else {
      make_handle(other.handle());
    }
  }
  TextOr(TextOr&& other) noexcept {
    if (other.holds_text()) {
      make_text(std::move(other.text_slot()));
    } else {
      make_handle(std::move(other.handle_slot()));
    }
  }
  TextOr& operator=(const TextOr& other) {
    if (this != &other) {
      TextOr copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  TextOr& operator=(TextOr&& other) noexcept {
    if (this != &other) {
      destroy();
      new (this) TextOr(std::move(other));
    }
    return *this;
  }
  ~TextOr() { destroy(); }

  bool holds_text() const { return bytes_[kTagByte] == 0; }
  // The text; only when holds_text().
  const Text& text() const { return *std::launder(reinterpret_cast<const Text*>(bytes_)); }
  // The handle; only when !holds_text().
  const H& handle() const { return *std::launder(reinterpret_cast<const H*>(bytes_)); }

  bool operator==(const TextOr& o) const {
    if (holds_text() != o.holds_text()) return false;
    return holds_text() ? text() == o.text() : handle() == o.handle();
  }

 private:
  static constexpr std::size_t kTagByte = 15;

  Text& text_slot() { return *std::launder(reinterpret_cast<Text*>(bytes_)); }
  H& handle_slot() { return *std::launder(reinterpret_cast<H*>(bytes_)); }
  // The text's constructor clears the tag byte itself.
  void make_text(Text&& text) { new (bytes_) Text(std::move(text)); }
  void make_text(const Text& text) { new (bytes_) Text(text); }
  void make_handle(H&& handle) {
    new (bytes_) H(std::move(handle));
    bytes_[kTagByte] = 1;
  }
  void make_handle(const H& handle) {
    new (bytes_) H(handle);
    bytes_[kTagByte] = 1;
  }
  void destroy() {
    if (holds_text()) {
      text_slot().~Text();
    } else {
      handle_slot().~H();
    }
  }

  alignas(8) unsigned char bytes_[16];
};

}  // namespace tessellon::inventory::value
