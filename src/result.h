// Result<T, E>: the product of an operation or its error, never both.
// Errors are values throughout the core; only the Python boundary turns them
// into exceptions. Result<void, E> carries only the error case.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessellon {

template <class E>
struct Err {
  E error;
};

// Takes its argument by forwarding reference and stores a decayed copy: an lvalue is copied, an
// rvalue moved, and err("text") gives an Err<const char*>, from which a Result with a std::string
// error can be built.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  // The index, not the type, picks the alternative, so a Result whose T and E are the same type
  // still tells value from error.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    // With NDEBUG the assert is gone, and std::get then throws std::bad_variant_access when the
    // Result holds an error.
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&>>>
  Result(Err<E2> e) : has_error_(true), error_(E(std::move(e.error))) {}

  bool ok() const { return !has_error_; }
  explicit operator bool() const { return ok(); }

  E& error() & {
    assert(!ok());
    return error_;
  }
  const E& error() const& {
    assert(!ok());
    return error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(error_);
  }

 private:
  bool has_error_ = false;
  // Exists on success too, so E must be default-constructible here; the primary template does not
  // ask that.
  E error_{};
};

}  // namespace tessellon
