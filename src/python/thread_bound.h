// ThreadBound: remembers the thread that created a wrapper object. Value
// trees count their references without atomics, so a wrapper may only be
// used, and its contents released, on that thread. `check` raises the
// internal-fault exception elsewhere; `may_release` reports the misuse as
// unraisable and answers false, so the owner leaks its contents instead.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <thread>

#include "python/error.h"

namespace tessellon::python {

class ThreadBound {
 public:
  ThreadBound() : owner_(std::this_thread::get_id()) {}

  bool on_owner_thread() const { return std::this_thread::get_id() == owner_; }

  // Throws nanobind::python_error (InternalFault set) off the owner thread.
  void check(const char* type_path) const {
    if (on_owner_thread()) return;
    error::raise_internal_fault(std::string("assertion failed: ") + type_path +
                                " is unsendable, but sent to another thread");
    throw nanobind::python_error();
  }

  bool may_release(const char* type_path) const {
    if (on_owner_thread()) return true;
    error::report_unraisable(std::string(type_path) +
                             " is unsendable, but is being dropped on another thread");
    return false;
  }

 private:
  std::thread::id owner_;
};

}  // namespace tessellon::python
