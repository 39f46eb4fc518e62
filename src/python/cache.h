// The opt-in cache as Python sees it: the `cache` and `cache_validation`
// keywords that ext_pillar and top take through **kwargs, and the module
// functions cache_clear(), cache_info() and cache_budget() (outside
// __all__). A call does its core work with the interpreter lock released.
// A cached call holds the cache's lock from the request to the last
// converted object, so value trees kept by the cache are only ever touched
// under it; no thread waits for the cache's lock holding the interpreter's.
#pragma once

#include <Python.h>

#include <functional>
#include <memory>
#include <utility>

#include "cache/inventory_cache.h"
#include "python/error.h"
#include "request/request.h"

namespace tessellon::python::cache {

// `cache` (bool) and `cache_validation` ("stat" or "watch") from the extra
// keywords (null when none) into the settings; a keyword not given leaves
// its setting at the default. TypeError for a wrong type, ValueError
// "cache_validation must be 'stat' or 'watch', not '{}'" for another text;
// false with the error set.
bool choice_from_kwargs(PyObject* kwargs, tessellon::request::RequestSettings& settings);

// What a call makes of a request: its core work, run with the interpreter
// lock released (and, for a cached call, the cache's lock held), returning
// what builds the Python answer once the interpreter lock is back.
using Convert = std::function<PyObject*()>;
using Answer = std::function<Convert(tessellon::request::Request&)>;

// A Convert that raises `error` (a request's error with its notes).
template <class Error>
Convert raising(Error error) {
  return [kept = std::make_shared<Error>(std::move(error))] { return error::raise(*kept); };
}

// `answer` applied to the request the settings select: read afresh, or
// through the process's cache when settings.cache is set. The log events
// of the work reach `logging` after the answer is built (and the cache's
// lock let go, so a handler may call again). Null with the Python error set
// on failure.
PyObject* answer(const tessellon::request::RequestSettings& settings, const Answer& answer);

// cache_clear, cache_info, cache_budget and the tests' watch limit hook.
PyMethodDef* function_defs();
inline constexpr int kFunctionCount = 4;

}  // namespace tessellon::python::cache
