// Core work run with the interpreter lock released, so that other Python
// threads go on meanwhile. The work must touch no Python object and must
// run under a logging::Gathered of this thread (its log events wait there
// for the lock). Its result or exception comes back once the lock is held
// again.
#pragma once

#include <Python.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessellon::python {

template <class Work>
std::invoke_result_t<Work&> released(Work&& work) {
  std::optional<std::invoke_result_t<Work&>> result;
  std::exception_ptr failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    result.emplace(work());
  } catch (...) {
    failure = std::current_exception();
  }
  Py_END_ALLOW_THREADS
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace tessellon::python
