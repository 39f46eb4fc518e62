// SharedVector<T>: an immutable list behind one reference-counted handle.
// Copying it is one count increment; the elements never change once made,
// so every copy reads the same elements. The count, the length and the
// elements share one allocation. It reads like a const array (begin/end
// pointers, size, indexing); a default-made one is empty and holds no
// allocation. The element type may be incomplete where the list is declared
// (a path segment holds a list of segments). The count is not atomic, as
// with Shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "inventory/value/block_memory.h"
#include "inventory/value/reference_count.h"

namespace tessellon::inventory::value {

template <class T>
class SharedVector {
 public:
  using value_type = T;
  using const_iterator = const T*;

  SharedVector() = default;
  // Takes the elements over, moved into a block of exactly their number.
  SharedVector(std::vector<T> items) { adopt(items); }
  // Moves the elements of `items` into a block of exactly their number and
  // empties `items`, which keeps its room for reuse.
  static SharedVector taking(std::vector<T>& items) {
    SharedVector taken;
    taken.adopt(items);
    items.clear();
    return taken;
  }
  SharedVector(std::initializer_list<T> items) : SharedVector(std::vector<T>(items)) {}

  SharedVector(const SharedVector& other) : b_(other.b_) {
    if (b_) count_up(b_->refs);
  }
  SharedVector(SharedVector&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  SharedVector& operator=(const SharedVector& other) {
    if (other.b_) count_up(other.b_->refs);
    release();
    b_ = other.b_;
    return *this;
  }
  SharedVector& operator=(SharedVector&& other) noexcept {
    if (this != &other) {
      release();
      b_ = std::exchange(other.b_, nullptr);
    }
    return *this;
  }
  ~SharedVector() { release(); }

  const T* begin() const { return b_ ? b_->items() : nullptr; }
  const T* end() const { return b_ ? b_->items() + b_->size : nullptr; }
  std::size_t size() const { return b_ ? b_->size : 0; }
  bool empty() const { return b_ == nullptr; }
  const T& operator[](std::size_t i) const { return b_->items()[i]; }
  const T& front() const { return b_->items()[0]; }
  const T& back() const { return b_->items()[b_->size - 1]; }
  std::span<const T> span() const { return {begin(), size()}; }
  operator std::span<const T>() const { return span(); }

  std::uint32_t use_count() const { return b_ ? count_of(b_->refs) : 0; }
  bool same_as(const SharedVector& other) const { return b_ == other.b_; }

  bool operator==(const SharedVector& o) const {
    if (b_ == o.b_) return true;
    if (size() != o.size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
      if (!((*this)[i] == o[i])) return false;
    return true;
  }

 private:
  struct Block {
    std::uint32_t refs;
    std::uint32_t size;
    T* items() { return reinterpret_cast<T*>(this + 1); }
  };

  void adopt(std::vector<T>& items) {
    static_assert(sizeof(Block) % alignof(T) == 0, "elements start right behind the header");
    if (items.empty()) return;
    static_assert(alignof(T) <= 8, "blocks are 8-aligned");
    std::uint32_t refs;
    b_ = new (allocate_block(sizeof(Block) + items.size() * sizeof(T), refs)) Block{refs, 0};
    for (T& item : items) {
      new (b_->items() + b_->size) T(std::move(item));
      ++b_->size;
    }
  }

  void release() {
    if (b_ && count_down(b_->refs)) {
      for (std::uint32_t i = 0; i < b_->size; ++i) b_->items()[i].~T();
      release_block(b_, b_->refs);
    }
    b_ = nullptr;
  }

  Block* b_ = nullptr;
};

}  // namespace tessellon::inventory::value
