// Core work run with the interpreter lock released, so that other Python
// threads go on meanwhile. The work must touch no Python object and must
// run under a logging::Gathered of this thread (its log events wait there
// for the lock). Its result or exception comes back once the lock is held
// again. A thread the interpreter ends while it shuts down (a daemon thread
// asking for the lock back) unwinds from here without the lock: nothing on
// its way out may catch that unwinding for good or touch Python.
#pragma once

#include <Python.h>
#include <cxxabi.h>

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
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread is being ended
  } catch (...) {
    failure = std::current_exception();
  }
  Py_END_ALLOW_THREADS
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Whether work may be run released from a destructor, which must never be
// left by an unwinding: only on the interpreter's main thread (the one a
// shutdown runs on, never ended by it), and not while the interpreter shuts
// down. With the lock held.
bool may_release_in_destructor();

// Reads which thread is the interpreter's main thread (threading's
// main_thread); called once as the module is made, with the lock held.
// Until then, and should it fail, no destructor releases the lock.
void remember_main_thread();

}  // namespace tessellon::python
