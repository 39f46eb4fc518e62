// Shared<T>: a reference-counted handle with copy on write.
// Copying a handle is one increment; the payload is never changed while more
// than one handle points at it: `make_unique` copies it first when shared.
// Each payload carries a memo word for its holders to remember a fact
// derived from it; the memo reads 0 again whenever the payload may change
// (`make_unique`, `take`), and a copy starts at 0.
// Counts and memo words are kept as reference_count.h says: plainly,
// unless a section that shares values across threads is open.
// CountedHandle is the counting every such handle shares; a payload type
// with a layout of its own specialises Shared (a map's block carries the
// count and memo itself, ordered_map.h).
#pragma once

#include <cassert>
#include <cstdint>
#include <utility>

#include "inventory/value/block_memory.h"
#include "inventory/value/reference_count.h"

namespace tessellon::inventory::value {

// A handle to a Holder with `refs`, a mutable `memo` and the payload in
// `value`; the last handle to go hands the holder to Holder::destroy.
template <class Holder>
class CountedHandle {
 public:
  CountedHandle(const CountedHandle& other) : h_(other.h_) {
    if (h_) count_up(h_->refs);
  }
  CountedHandle(CountedHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  CountedHandle& operator=(const CountedHandle& other) {
    if (other.h_) count_up(other.h_->refs);
    release();
    h_ = other.h_;
    return *this;
  }
  CountedHandle& operator=(CountedHandle&& other) noexcept {
    if (this != &other) {
      release();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  ~CountedHandle() { release(); }

  const auto& operator*() const { return h_->value; }
  const auto* operator->() const { return &h_->value; }
  const auto& get() const { return h_->value; }

  // The memo word (0 until set, and after any edit).
  std::uint32_t memo() const { return h_ ? memo_of(h_->memo) : 0; }
  void set_memo(std::uint32_t m) const {
    if (h_) set_memo_word(h_->memo, m);
  }

  bool is_unique() const { return h_ && count_of(h_->refs) == 1; }
  std::uint32_t use_count() const { return h_ ? count_of(h_->refs) : 0; }
  bool same_as(const CountedHandle& other) const { return h_ == other.h_; }
  // Whether the payload was cut for a short-lived merge (block_memory.h).
  bool in_short_lived_block() const { return h_ && short_lived_word(h_->refs); }

 protected:
  explicit CountedHandle(Holder* h) : h_(h) {}
  void release() {
    if (h_ && count_down(h_->refs)) Holder::destroy(h_);
    h_ = nullptr;
  }

  Holder* h_;
};

template <class T>
struct SharedNode {
  T value;
  std::uint32_t refs;
  mutable std::uint32_t memo = 0;
  static_assert(alignof(T) <= 8, "blocks are 8-aligned");
  template <class... Args>
  static SharedNode* make(Args&&... args) {
    std::uint32_t refs;
    void* raw = allocate_block(sizeof(SharedNode), refs);
    try {
      return new (raw) SharedNode{T(std::forward<Args>(args)...), refs};
    } catch (...) {
      release_block(raw, refs);
      throw;
    }
  }
  static void destroy(SharedNode* node) {
    const std::uint32_t refs = node->refs;
    node->~SharedNode();
    release_block(node, refs);
  }
};

template <class T>
class Shared : public CountedHandle<SharedNode<T>> {
  using Node = SharedNode<T>;
  using Base = CountedHandle<Node>;

 public:
  template <class... Args>
  static Shared make(Args&&... args) {
    return Shared(Node::make(std::forward<Args>(args)...));
  }
  // A handle to nothing (use_count() == 0); only for holders that treat it
  // as an empty payload themselves.
  static Shared null() { return Shared(nullptr); }

  // The payload for editing: copied first if anyone else holds it.
  T& make_unique() {
    assert(this->h_);
    if (count_of(this->h_->refs) != 1) {
      Node* copy = Node::make(this->h_->value);
      this->release();
      this->h_ = copy;
    }
    this->h_->memo = 0;
    return this->h_->value;
  }

  // Moves the payload out when this is the only handle, copies it otherwise.
  T take() {
    if (count_of(this->h_->refs) == 1) {
      this->h_->memo = 0;
      return std::move(this->h_->value);
    }
    return this->h_->value;
  }

 private:
  explicit Shared(Node* node) : Base(node) {}
};

}  // namespace tessellon::inventory::value
