// SharedVector<T>: an immutable vector behind one reference-counted handle.
// Copying it is one count increment; the elements never change once made,
// so every copy reads the same elements. It reads like a const std::vector
// (and converts to one by reference). A default-made one is empty and holds
// no allocation. The count is not atomic, as with Shared.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "inventory/value/shared.h"

namespace tessellon::inventory::value {

template <class T>
class SharedVector {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SharedVector() = default;
  SharedVector(std::vector<T> items) {
    if (!items.empty()) items_ = Shared<std::vector<T>>::make(std::move(items));
  }
  SharedVector(std::initializer_list<T> items) : SharedVector(std::vector<T>(items)) {}

  const std::vector<T>& get() const { return items_.use_count() ? *items_ : none(); }
  operator const std::vector<T>&() const { return get(); }

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return size() == 0; }
  const T& operator[](std::size_t i) const { return get()[i]; }
  const T& front() const { return get().front(); }
  const T& back() const { return get().back(); }

  bool operator==(const SharedVector& o) const {
    return (items_.use_count() && items_.same_as(o.items_)) || get() == o.get();
  }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> none;
    return none;
  }
  Shared<std::vector<T>> items_ = Shared<std::vector<T>>::null();
};

}  // namespace tessellon::inventory::value
