// Shared<T>: a reference-counted handle with copy on write.
// Copying a handle is one increment; the payload is never changed while more
// than one handle points at it: `make_unique` copies it first when shared.
// Each payload carries a memo word for its holders to remember a fact
// derived from it; the memo reads 0 again whenever the payload may change
// (`make_unique`, `take`), and a copy starts at 0.
// The count is not atomic: a Shared payload must stay on one thread.
#pragma once

#include <cassert>
#include <cstdint>
#include <utility>

namespace tessellon::inventory::value {

template <class T>
class Shared {
 public:
  template <class... Args>
  static Shared make(Args&&... args) {
    return Shared(new Node{T(std::forward<Args>(args)...), 1});
  }
  // A handle to nothing (use_count() == 0); only for holders that treat it
  // as an empty payload themselves.
  static Shared null() { return Shared(nullptr); }

  Shared(const Shared& other) : node_(other.node_) {
    if (node_) ++node_->refs;
  }
  Shared(Shared&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  Shared& operator=(const Shared& other) {
    if (other.node_) ++other.node_->refs;
    release();
    node_ = other.node_;
    return *this;
  }
  Shared& operator=(Shared&& other) noexcept {
    if (this != &other) {
      release();
      node_ = other.node_;
      other.node_ = nullptr;
    }
    return *this;
  }
  ~Shared() { release(); }

  const T& operator*() const { return node_->value; }
  const T* operator->() const { return &node_->value; }
  const T& get() const { return node_->value; }

  // The payload for editing: copied first if anyone else holds it.
  T& make_unique() {
    assert(node_);
    if (node_->refs != 1) {
      Node* copy = new Node{node_->value, 1};
      release();
      node_ = copy;
    }
    node_->memo = 0;
    return node_->value;
  }

  // Moves the payload out when this is the only handle, copies it otherwise.
  T take() {
    if (node_->refs == 1) {
      node_->memo = 0;
      return std::move(node_->value);
    }
    return node_->value;
  }

  // The memo word (0 until set, and after any edit).
  std::uint64_t memo() const { return node_ ? node_->memo : 0; }
  void set_memo(std::uint64_t m) const {
    if (node_) node_->memo = m;
  }

  bool is_unique() const { return node_ && node_->refs == 1; }
  std::uint32_t use_count() const { return node_ ? node_->refs : 0; }
  bool same_as(const Shared& other) const { return node_ == other.node_; }

 private:
  struct Node {
    T value;
    std::uint32_t refs;
    mutable std::uint64_t memo = 0;
  };
  explicit Shared(Node* node) : node_(node) {}
  void release() {
    if (node_ && --node_->refs == 0) delete node_;
    node_ = nullptr;
  }

  Node* node_;
};

}  // namespace tessellon::inventory::value
